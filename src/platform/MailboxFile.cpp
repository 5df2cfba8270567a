// What the mailbox file does alike on every system; FilePrimitivesPosix.cpp and
// FilePrimitivesWindows.cpp hold the rest.
#include "platform/MailboxFile.h"
#include "platform/System.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

namespace quillmor {

namespace {

// How often the toucher touches our lock file: LOCK_TOUCH, or more often where the tests ask
// for it, so that they see several touches in a moment.
std::chrono::milliseconds TouchInterval(std::chrono::milliseconds longest) {
    const char *wanted = std::getenv("QUILLMOR_LOCK_TOUCH_MS");
    if (!wanted)
        return longest;
    char *end = nullptr;
    const long long milliseconds = std::strtoll(wanted, &end, 10);
    if (end == wanted || *end != '\0' || milliseconds <= 0)
        return longest;
    return std::min(longest, std::chrono::milliseconds(milliseconds));
}

} // namespace

t_MailboxFile::~t_MailboxFile() {
    Rollback();
    StopTouching();
}

bool t_MailboxFile::StartTouching() {
    if (toucher.thread.joinable())
        return true;
    const auto every = TouchInterval(LOCK_TOUCH);
    toucher.stop = false;
    toucher.descriptor = -1;
    try {
        toucher.thread = std::thread([this, every] {
            std::unique_lock<std::mutex> held(toucher.lock);
            toucher.wake.wait(held, [this] { return toucher.stop || toucher.descriptor >= 0; });
            // The lock is held while touching, so that nothing is touched once StopTouching has
            // taken it.
            while (!toucher.wake.wait_for(held, every, [this] { return toucher.stop; }))
                TouchDotLock(toucher.descriptor);
        });
    } catch (const std::exception &problem) {
        // Without it a slow append would let the lock look stale: no append then.
        lastError = std::string("the thread that keeps the lock file fresh cannot be started: ") +
                    problem.what();
        return false;
    }
    return true;
}

void t_MailboxFile::HandToToucher(int descriptor) {
    {
        const std::lock_guard<std::mutex> held(toucher.lock);
        toucher.descriptor = descriptor;
    }
    toucher.wake.notify_one();
}

void t_MailboxFile::StopTouching() {
    if (!toucher.thread.joinable())
        return;
    {
        const std::lock_guard<std::mutex> held(toucher.lock);
        toucher.stop = true;
    }
    toucher.wake.notify_one();
    toucher.thread.join();
    toucher.descriptor = -1;
}

bool t_MailboxFile::Fail(const std::string &what, int error) {
    lastError = what.empty() ? std::strerror(error) : what + ": " + std::strerror(error);
    return false;
}

bool t_MailboxFile::WaitForLock(std::chrono::steady_clock::time_point deadline) {
    if (!StopRequested() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(LOCK_POLL);
    if (StopRequested())
        lastError = "interrupted";
    else if (std::chrono::steady_clock::now() >= deadline)
        lastError = "the mailbox is locked by another program (" + target + ".lock)";
    else
        return true;
    return false;
}

} // namespace quillmor
