#include "mailbox/BufferWriter.h"

#include <utility>

t_BufferWriter::t_BufferWriter(size_t capacity_)
    : capacity(capacity_), filling(new char[capacity_]), handed(new char[capacity_]) {}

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
        const bool ok = target.Write(data, bytes);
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
