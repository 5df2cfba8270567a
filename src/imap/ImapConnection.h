#pragma once
// One connection to an IMAP server, logged in, over TLS: libcurl connects, does TLS (imaps://, or
// STARTTLS for imap://, always required), checks the server's certificate and logs in; then it
// hands the connection over and the uploader speaks IMAP on it itself. On Linux libcurl is
// Debian's, over OpenSSL; on Windows the build's own, over Schannel (scripts/curl-windows.sh).
//
// Not thread-safe: one thread opens it and sends and receives on it.

#include "imap/ImapText.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quillmor {

enum class ImapOpenResult {
    Open,
    LoginRefused, // the server refused the user name or password
    Failed,       // no connection, no TLS, a certificate refused, or no IMAP built in
};

class t_ImapConnection {
public:
    t_ImapConnection();
    ~t_ImapConnection();
    t_ImapConnection(const t_ImapConnection &) = delete;
    t_ImapConnection &operator=(const t_ImapConnection &) = delete;

    // Connects and logs in. `caCertFile` (PEM), where not empty, adds its authorities to the
    // system's (on Windows, Schannel then trusts the file's alone). The password is used for the
    // login only: never kept, logged or put in `error`.
    [[nodiscard]] ImapOpenResult Open(const t_ImapAddress &address, const std::string &user,
                                      const std::string &password, const std::string &caCertFile,
                                      std::string &error);
    // Sends what can go now of the bytes: how many went (0 where none could), -1 once the
    // connection is lost (with the reason). After 0, the next call passes the same bytes again.
    [[nodiscard]] int64_t SendSome(const char *data, size_t size, std::string &error);
    // Receives what has come: how many bytes (0 where none has), -1 once the connection is lost
    // or closed (with the reason).
    [[nodiscard]] int64_t ReceiveSome(char *data, size_t size, std::string &error);
    // Waits until bytes may have come (or, with `sending`, until more can be sent), at most
    // `milliseconds`; false where the time ran out.
    [[nodiscard]] bool Wait(bool sending, int milliseconds);
    void Close();

private:
    struct t_State;
    std::unique_ptr<t_State> state;
};

} // namespace quillmor
