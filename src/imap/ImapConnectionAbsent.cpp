/*
 * Stands in for a real connection with the same interface: opening, sending and receiving fail at
 * once with one fixed reason, so callers need no special case.
 */
#include "imap/ImapConnection.h"

// A build without libcurl: the uploader is there, its connection says it cannot be made.

namespace quillmor {

// The type must be complete here for the unique_ptr's destructor; no object of it is made, and
// `state` stays null.
struct t_ImapConnection::t_State {};

t_ImapConnection::t_ImapConnection() = default;
t_ImapConnection::~t_ImapConnection() = default;

ImapOpenResult t_ImapConnection::Open(const t_ImapAddress &, const std::string &,
                                      const std::string &, const std::string &,
                                      std::string &error) {
    error = "IMAP is not built into this program";
    return ImapOpenResult::Failed;
}

int64_t t_ImapConnection::SendSome(const char *, size_t, std::string &error) {
    error = "IMAP is not built into this program";
    return -1;
}

int64_t t_ImapConnection::ReceiveSome(char *, size_t, std::string &error) {
    error = "IMAP is not built into this program";
    return -1;
}

// Reports that the time ran out, without waiting.
bool t_ImapConnection::Wait(bool, int) {
    return false;
}

void t_ImapConnection::Close() {}

} // namespace quillmor
