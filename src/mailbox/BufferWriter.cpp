#include "mailbox/BufferWriter.h"

#include "mailbox/MimeText.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {
// Small enough that what the thread puts together is still in its cache when the system copies it
// into the file.
constexpr size_t STAGING = size_t{1} << 18;
} // namespace

t_BufferWriter::t_BufferWriter(size_t capacity_)
    : capacity(capacity_), stagingSize(std::max(std::min(capacity_, STAGING), 2 * QP_ROOM)),
      filling(new char[capacity_]), handed(new char[capacity_]) {}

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
    std::unique_lock<std::mutex> guard(lock);
    WaitIdle(guard);
    if (failed)
        return false;
    if (!thread.joinable())
        thread = std::thread([this] { Run(); });
    std::swap(filling, handed);
    std::swap(fillingMarks, handedMarks);
    fillingMarks.clear();
    file = &target;
    size = bytes;
    messages = count;
    busy = true;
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
        const char *data = handed.get();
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
        changed.notify_all();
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
    for (const t_Mark &mark : handedMarks) {
        put(data + at, mark.offset - at);
        const std::string_view body(data + mark.bodyOffset, mark.bodyLength);
        formatted.clear();
        const bool encode =
            formatter(std::string_view(data + mark.offset, mark.length), body, formatted);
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
        at = mark.bodyOffset + mark.bodyLength;
    }
    put(data + at, bytes - at);
    flush();
    return ok;
}
