#include "mailbox/BufferWriter.h"

#include "mailbox/MimeText.h"
#include "platform/System.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace quillmor {

namespace {
// Small enough that what the thread puts together is still in its cache when the system copies it
// into the file.
constexpr size_t STAGING = size_t{1} << 18;
constexpr std::align_val_t HUGE_PAGE{size_t{2} << 20};
} // namespace

// Every byte of the buffers is written again for each buffer's worth of mail, so all of their
// memory is in use within the first few milliseconds. As huge pages, the system gives it in a
// fault or two instead of one for every 4 KB, each of which costs a microsecond or more (ten on
// some virtual machines).
t_BufferWriter::t_BufferWriter(size_t capacity_)
    : capacity(capacity_), stagingSize(std::max(std::min(capacity_, STAGING), 2 * QP_ROOM)),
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
    std::unique_lock<std::mutex> guard(lock);
    // Once this one is handed over, a buffer must be left to fill.
    WaitQueued(guard, BUFFERS - 2);
    // The caller drops the bytes of a buffer it could not hand over; their marks go with them,
    // so that the marks of what it puts there next start afresh.
    if (failed) {
        buffers[fillingSlot].marks.clear();
        return false;
    }
    if (!thread.joinable()) {
        // A thread the system will not give us fails the write like any other failure, and the
        // caller rolls back.
        try {
            thread = std::thread([this] { Run(); });
        } catch (const std::exception &problem) {
            failed = true;
            error = std::string("the thread that writes the mailbox cannot be started: ") +
                    problem.what();
            buffers[fillingSlot].marks.clear();
            return false;
        }
    }
    t_Slot &slot = buffers[fillingSlot];
    slot.file = &target;
    slot.size = bytes;
    slot.messages = count;
    ++queued;
    SetBehind();
    fillingSlot = (fillingSlot + 1) % BUFFERS;
    buffers[fillingSlot].marks.clear();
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
    buffers[fillingSlot].marks.clear();
    error.clear();
}

void t_BufferWriter::SetIdleWork(std::function<bool()> work) {
    std::lock_guard<std::mutex> idle(idleLock);
    idleWork = std::move(work);
}

bool t_BufferWriter::WorkWhileIdle() {
    std::lock_guard<std::mutex> idle(idleLock);
    // The work is a help, never needed: work that fails is left to the caller.
    try {
        return idleWork && idleWork();
    } catch (const std::exception &) {
        return false;
    }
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
            // Nothing may leave the thread (that would end the program and leave the files as
            // they are): running out of memory here fails the write, and the run rolls back.
            bool ok = false;
            std::string why;
            try {
                ok =
                    slot.marks.empty() ? slot.file->Write(slot.data, slot.size) : WriteMarked(slot);
            } catch (const std::bad_alloc &) {
                why = "not enough memory to write the mailbox";
            } catch (const std::exception &problem) {
                why = problem.what();
            }
            guard.lock();
            if (ok) {
                written += slot.messages;
            } else {
                failed = true;
                error = failedMark    ? "a message's place in the buffer was lost"
                        : why.empty() ? slot.file->LastError()
                                      : why;
            }
        }
        head = (head + 1) % BUFFERS;
        --queued;
        SetBehind();
        changed.notify_all();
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
    for (size_t i = 0; i < marks.size(); ++i) {
        const t_Mark &mark = marks[i];
        // A mark outside what was handed over, or before the end of the last, would have
        // memory past the buffer written to the mailbox: the write fails instead.
        if (mark.offset < at || mark.offset + mark.length > mark.bodyOffset ||
            mark.bodyOffset + mark.bodyLength > bytes) {
            assert(!"a mark lies outside the buffer handed over");
            failedMark = true;
            return false;
        }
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
            formatter(std::string_view(data + mark.offset, mark.length), body, formatted);
        const size_t textEnd = mark.offset + mark.length;
        put(formatted.data(), formatted.size());
        put(data + textEnd, mark.bodyOffset - textEnd);
        if (!encode) {
            put(body.data(), body.size());
            continue;
        }
        EncodeQuotedPrintable(body, [&](char *filled) {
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

} // namespace quillmor
