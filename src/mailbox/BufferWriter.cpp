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
// part of a buffer's worth of work. Only bodies up to HELP_BODY are taken, whose text is sure to
// fit in what is left of the area (HelpRoom).
constexpr size_t DONE_SIZE = size_t{1} << 19;
constexpr size_t HELP_BODY = size_t{1} << 15;
// The most a mark's text can take besides the header lines: its body quoted-printable (at most 3
// bytes a byte, and a soft break for every 73 bytes or more) and the room the encoder asks for.
constexpr size_t HelpRoom(size_t between, size_t body) {
    return between + 4 * body + 2 * QP_ROOM;
}
} // namespace

// Every byte of the buffers is written again for each buffer's worth of mail, so all of their
// memory is in use within the first few milliseconds. As huge pages, the system gives it in a
// fault or two instead of one for every 4 KB, each of which costs a microsecond or more (ten on
// some virtual machines).
t_BufferWriter::t_BufferWriter(size_t capacity_)
    : capacity(capacity_), stagingSize(std::max(std::min(capacity_, STAGING), 2 * QP_ROOM)),
      block(static_cast<char *>(::operator new[](2 * capacity_, HUGE_PAGE))), filling(block.get()),
      handed(block.get() + capacity_) {
    AdviseHugePages(block.get(), 2 * capacity_);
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

void t_BufferWriter::WaitIdle(std::unique_lock<std::mutex> &guard) {
    changed.wait(guard, [this] { return !busy; });
}

bool t_BufferWriter::Hand(t_MailboxFile &target, size_t bytes, int64_t count) {
    HelpWhileBusy();
    std::unique_lock<std::mutex> guard(lock);
    WaitIdle(guard);
    if (failed)
        return false;
    if (!thread.joinable())
        thread = std::thread([this] { Run(); });
    std::swap(filling, handed);
    std::swap(fillingMarks, handedMarks);
    fillingMarks.clear();
    std::swap(fillingArea, handedArea);
    handedDone = fillingDone;
    fillingDone = 0;
    areaUsed = 0;
    helpedEnd = 0;
    file = &target;
    size = bytes;
    messages = count;
    busy = true;
    working.store(true, std::memory_order_relaxed);
    guard.unlock();
    changed.notify_all();
    return true;
}

bool t_BufferWriter::Wait() {
    std::unique_lock<std::mutex> guard(lock);
    WaitIdle(guard);
    return !failed;
}

int64_t t_BufferWriter::MessagesWritten() const {
    std::unique_lock<std::mutex> guard(lock);
    return written;
}

void t_BufferWriter::Reset() {
    std::unique_lock<std::mutex> guard(lock);
    WaitIdle(guard);
    failed = false;
    written = 0;
    fillingMarks.clear();
    fillingDone = 0;
    areaUsed = 0;
    helpedEnd = 0;
    error.clear();
}

void t_BufferWriter::Run() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        changed.wait(guard, [this] { return busy || stopping; });
        if (!busy)
            return;
        // The buffer and its file are the thread's until busy is cleared: nobody else touches
        // them meanwhile, so the write needs no lock.
        t_MailboxFile &target = *file;
        const char *data = handed;
        const size_t bytes = size;
        guard.unlock();
        const bool ok =
            handedMarks.empty() ? target.Write(data, bytes) : WriteMarked(target, data, bytes);
        guard.lock();
        if (ok) {
            written += messages;
        } else {
            failed = true;
            error = target.LastError();
        }
        busy = false;
        working.store(false, std::memory_order_relaxed);
        changed.notify_all();
    }
}

void t_BufferWriter::HelpWhileBusy() {
    while (fillingDone < fillingMarks.size() && Busy()) {
        t_Mark &mark = fillingMarks[fillingDone];
        // The bytes before the mark, since the one before it, go in the area too: the marks made
        // here and all around them are one text, which the thread writes as it stands.
        const size_t before = mark.offset - helpedEnd;
        const size_t between = mark.bodyOffset - (mark.offset + mark.length);
        if (mark.bodyLength > HELP_BODY || HelpRoom(before + between, mark.bodyLength) > DONE_SIZE)
            return;
        if (!fillingArea)
            fillingArea.reset(new char[DONE_SIZE]);
        char *const area = fillingArea.get();
        const char *const data = filling;
        const std::string_view body(data + mark.bodyOffset, mark.bodyLength);
        helperFormatted.clear();
        const bool encode = formatter(std::string_view(data + mark.offset, mark.length), body,
                                      helperFormatted, false);
        if (helperFormatted.size() + HelpRoom(before + between, body.size()) > DONE_SIZE - areaUsed)
            return; // the next Hand starts with an empty area, and the thread makes this one
        size_t at = areaUsed;
        std::memcpy(area + at, data + helpedEnd, before);
        at += before;
        std::memcpy(area + at, helperFormatted.data(), helperFormatted.size());
        at += helperFormatted.size();
        std::memcpy(area + at, data + mark.offset + mark.length, between);
        at += between;
        if (encode) {
            // The room reserved holds the whole encoded body, so the first room is the last.
            EncodeQuotedPrintable(body, [&](char *filled) {
                if (filled)
                    at = static_cast<size_t>(filled - area);
                return t_Room{area + at, area + DONE_SIZE};
            });
        } else {
            std::memcpy(area + at, body.data(), body.size());
            at += body.size();
        }
        areaUsed = at;
        mark.doneEnd = at;
        helpedEnd = mark.bodyOffset + mark.bodyLength;
        ++fillingDone;
    }
}

bool t_BufferWriter::WriteMarked(t_MailboxFile &target, const char *data, size_t bytes) {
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
    if (handedDone > 0) {
        const t_Mark &last = handedMarks[handedDone - 1];
        ok = target.Write(handedArea.get(), last.doneEnd);
        at = last.bodyOffset + last.bodyLength;
    }
    for (size_t i = handedDone; i < handedMarks.size(); ++i) {
        const t_Mark &mark = handedMarks[i];
        // The next mark's texts, which the other thread wrote, are asked for now: they come from
        // its cache, slowly, and are needed once this mark is done.
        if (i + 1 < handedMarks.size()) {
            const t_Mark &next = handedMarks[i + 1];
            for (size_t line = 0; line < next.length + 64; line += 64)
                __builtin_prefetch(data + next.offset + line);
        }
        put(data + at, mark.offset - at);
        at = mark.bodyOffset + mark.bodyLength;
        const std::string_view body(data + mark.bodyOffset, mark.bodyLength);
        formatted.clear();
        const bool encode =
            formatter(std::string_view(data + mark.offset, mark.length), body, formatted, true);
        put(formatted.data(), formatted.size());
        const size_t between = mark.offset + mark.length;
        put(data + between, mark.bodyOffset - between);
        if (encode)
            EncodeQuotedPrintable(body, [&](char *filled) {
                if (filled)
                    used = static_cast<size_t>(filled - out);
                if (stagingSize - used < QP_ROOM)
                    flush();
                return t_Room{out + used, out + stagingSize};
            });
        else
            put(body.data(), body.size());
    }
    put(data + at, bytes - at);
    flush();
    return ok;
}
