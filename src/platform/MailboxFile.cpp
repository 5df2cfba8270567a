// What the mailbox file does alike on every system; MailboxFilePosix.cpp and
// MailboxFileWindows.cpp hold the rest.
#include "platform/MailboxFile.h"

#include <cstring>

t_MailboxFile::~t_MailboxFile() {
    Rollback();
}

bool t_MailboxFile::Fail(const std::string &what, int error) {
    lastError = what.empty() ? std::strerror(error) : what + ": " + std::strerror(error);
    return false;
}
