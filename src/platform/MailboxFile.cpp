// What the mailbox file does alike on every system; MailboxFilePosix.cpp and
// MailboxFileWindows.cpp hold the rest.
#include "platform/MailboxFile.h"
#include "platform/System.h"

#include <cstring>
#include <thread>

namespace quillmor {

t_MailboxFile::~t_MailboxFile() {
    Rollback();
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
