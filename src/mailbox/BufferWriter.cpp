#include "mailbox/BufferWriter.h"

#include "mailbox/MimeText.h"
#include "platform/System.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {
// Small enough that what the thread puts together is still in its cache when the system copies it
// into the file.
constexpr size_t STAGING = size_t{1} << 18;
constexpr std::align_val_t HUGE_PAGE{size_t{2} << 20};
// The caller's done area: room for the marks it makes while it would otherwise wait, which is a
// part of a buffer's worth of work.
constexpr size_t DONE_SIZE = size_t{1} << 18;
// The most a mark's text can take besides the header lines: its body quoted-printable (at most 3
// bytes a byte, and a soft break for every 73 bytes or more) with the room the encoder asks for,
// or as it stands.
constexpr size_t MostBodyText(size_t body, bool encode) {
    return encode ? 3 * body + body / 8 + 2 * QP_ROOM : body;
}
// Puts a mark's text after the formatter's: the bytes between the mark and its body, and the body
// encoded into the rooms that `rooms` gives, or as it stands.
template <typename Put>
void PutMarkText(std::string_view formatted, std::string_view between, std::string_view body,
                 bool encode, const Put &put, const NextRoom &rooms) {
    put(formatted.data(), formatted.size());
    put(between.data(), between.size());
    if (encode)
        EncodeQuotedPrintable(body, rooms);
    else
        put(body.data(), body.size());
}
} // namespace

// Every byte of the buffers is written again for each buffer's worth of mail, so all of their
// memory is in use within the first few milliseconds. As huge pages, the system gives it in a
// fault or two instead of one for every 4 KB, each of which costs a microsecond or more (ten on
// some virtual machines).
t_BufferWriter::t_BufferWriter(size_t capacity_)
    : stagingSize(std::max(std::min(capacity_, STAGING), 2 * QP_ROOM)),
      block(static_cast<char *>(::operator new[](BUFFERS *capacity_, HUGE_PAGE))) {
    AdviseHugePages(block.get(), BUFFERS * capacity_);
    for (size_t i = 0; i < BUFFERS; ++i)
        buffers[i].data = block.get() + i * capacity_;
}

void t_BufferWriter::t_FreeBlock::operator()(char *memory) const {
    ::operator delete[](memory, HUGE_PAGE);
}

t_BufferWriter::~t_BufferWriter() {
    {
        std::unique_lock<std::mutex> guard(lock);
        stopping = true;
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

void t_BufferWriter::WaitQueued(std::unique_lock<std::mutex> &guard, size_t most) {
    changed.wait(guard, [this, most] { return queued <= most; });
}

bool t_BufferWriter::Hand(t_MailboxFile &target, size_t bytes, int64_t count) {
    HelpWhileBusy();
    std::unique_lock<std::mutex> guard(lock);
    // Once this one is handed over, a buffer must be left to fill.
    WaitQueued(guard, BUFFERS - 2);
    if (failed)
        return false;
    if (!thread.joinable())
        thread = std::thread([this] { Run(); });
    t_Slot &slot = buffers[fillingSlot];
    slot.file = &target;
    slot.size = bytes;
    slot.messages = count;
    ++queued;
    SetBehind();
    fillingSlot = (fillingSlot + 1) % BUFFERS;
    t_Slot &next = buffers[fillingSlot];
    next.marks.clear();
    next.done = 0;
    areaUsed = 0;
    helpedEnd = 0;
    guard.unlock();
    changed.notify_all();
    return true;
}

bool t_BufferWriter::Wait() {
    std::unique_lock<std::mutex> guard(lock);
    WaitQueued(guard, 0);
    return !failed;
}

int64_t t_BufferWriter::MessagesWritten() const {
    std::unique_lock<std::mutex> guard(lock);
    return written;
}

void t_BufferWriter::Reset() {
    std::unique_lock<std::mutex> guard(lock);
    WaitQueued(guard, 0);
    failed = false;
    written = 0;
    t_Slot &slot = buffers[fillingSlot];
    slot.marks.clear();
    slot.done = 0;
    areaUsed = 0;
    helpedEnd = 0;
    error.clear();
}

void t_BufferWriter::SetIdleWork(std::function<bool()> work) {
    std::lock_guard<std::mutex> idle(idleLock);
    idleWork = std::move(work);
}

bool t_BufferWriter::WorkWhileIdle() {
    std::lock_guard<std::mutex> idle(idleLock);
    return idleWork && idleWork();
}

void t_BufferWriter::Run() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        if (queued == 0 && !stopping) {
            guard.unlock();
            const bool worked = WorkWhileIdle();
            guard.lock();
            if (worked)
                continue;
        }
        changed.wait(guard, [this] { return queued > 0 || stopping; });
        if (queued == 0)
            return;
        // A buffer handed over is the thread's until it is counted out of the queue: nobody
        // else touches it meanwhile, so the write needs no lock. After a failed write, the
        // buffers handed over behind it are not written.
        t_Slot &slot = buffers[head];
        if (!failed) {
            guard.unlock();
            const bool ok =
                slot.marks.empty() ? slot.file->Write(slot.data, slot.size) : WriteMarked(slot);
            guard.lock();
            if (ok) {
                written += slot.messages;
            } else {
                failed = true;
                error = slot.file->LastError();
            }
        }
        head = (head + 1) % BUFFERS;
        --queued;
        SetBehind();
        changed.notify_all();
    }
}

void t_BufferWriter::HelpWhileBusy() {
    t_Slot &slot = buffers[fillingSlot];
    while (slot.done < slot.marks.size() && Busy()) {
        t_Mark &mark = slot.marks[slot.done];
        // The bytes before the mark, since the one before it, go in the area too: the marks made
        // here and all around them are one text, which the thread writes as it stands.
        const char *const data = slot.data;
        const std::string_view before(data + helpedEnd, mark.offset - helpedEnd);
        const std::string_view between(data + mark.offset + mark.length,
                                       mark.bodyOffset - (mark.offset + mark.length));
        const std::string_view body(data + mark.bodyOffset, mark.bodyLength);
        helperFormatted.clear();
        const bool encode = formatter(std::string_view(data + mark.offset, mark.length), body,
                                      helperFormatted, false);
        if (before.size() + helperFormatted.size() + between.size() +
                MostBodyText(body.size(), encode) >
            DONE_SIZE - areaUsed)
            return; // the next Hand starts with an empty area, and the thread makes this one
        if (!slot.area)
            slot.area.reset(new char[DONE_SIZE]);
        char *const area = slot.area.get();
        size_t at = areaUsed;
        const auto put = [&](const char *text, size_t count) {
            std::memcpy(area + at, text, count);
            at += count;
        };
        put(before.data(), before.size());
        // The room reserved holds the whole encoded body, so the first room is the last.
        PutMarkText(helperFormatted, between, body, encode, put, [&](char *filled) {
            if (filled)
                at = static_cast<size_t>(filled - area);
            return t_Room{area + at, area + DONE_SIZE};
        });
        areaUsed = at;
        mark.doneEnd = at;
        helpedEnd = mark.bodyOffset + mark.bodyLength;
        ++slot.done;
    }
}

bool t_BufferWriter::WriteMarked(t_Slot &slot) {
    t_MailboxFile &target = *slot.file;
    const char *const data = slot.data;
    const size_t bytes = slot.size;
    const std::vector<t_Mark> &marks = slot.marks;
    if (!staging)
        staging.reset(new char[stagingSize]);
    char *const out = staging.get();
    size_t used = 0;
    bool ok = true;
    const auto flush = [&] {
        ok = ok && target.Write(out, used);
        used = 0;
    };
    const auto put = [&](const char *text, size_t count) {
        if (used + count > stagingSize)
            flush();
        if (count >= stagingSize) {
            ok = ok && target.Write(text, count);
            return;
        }
        std::memcpy(out + used, text, count);
        used += count;
    };
    size_t at = 0;
    // The marks the caller made, and the bytes up to them, are written from its area.
    if (slot.done > 0) {
        const t_Mark &last = marks[slot.done - 1];
        ok = target.Write(slot.area.get(), last.doneEnd);
        at = last.bodyOffset + last.bodyLength;
    }
    for (size_t i = slot.done; i < marks.size(); ++i) {
        const t_Mark &mark = marks[i];
        // The next mark's texts, which the other thread wrote, are asked for now: they come from
        // its cache, slowly, and are needed once this mark is done.
        if (i + 1 < marks.size()) {
            const t_Mark &next = marks[i + 1];
            for (size_t line = 0; line < next.length + 64; line += 64)
                __builtin_prefetch(data + next.offset + line);
        }
        put(data + at, mark.offset - at);
        at = mark.bodyOffset + mark.bodyLength;
        const std::string_view body(data + mark.bodyOffset, mark.bodyLength);
        formatted.clear();
        const bool encode =
            formatter(std::string_view(data + mark.offset, mark.length), body, formatted, true);
        const size_t textEnd = mark.offset + mark.length;
        PutMarkText(formatted, std::string_view(data + textEnd, mark.bodyOffset - textEnd), body,
                    encode, put, [&](char *filled) {
                        if (filled)
                            used = static_cast<size_t>(filled - out);
                        if (stagingSize - used < QP_ROOM)
                            flush();
                        return t_Room{out + used, out + stagingSize};
                    });
    }
    put(data + at, bytes - at);
    flush();
    return ok;
}
