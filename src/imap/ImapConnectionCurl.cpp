#include "imap/ImapConnection.h"

#include "imap/CurlLibrary.h"
#include "platform/System.h"

#include <curl/curl.h>

#include <fstream>
#include <iterator>
#include <mutex>

// libcurl's own IMAP commands cannot be used for the upload: its APPEND sends a fixed flag and no
// INTERNALDATE, one transfer at a time. With CURLOPT_CONNECT_ONLY it still does everything before
// the first command (TLS or STARTTLS, the certificate, the capabilities, the login), then hands
// over the logged-in connection for curl_easy_send and curl_easy_recv.

namespace quillmor {

namespace {

bool ReadWholeFile(const std::string &name, std::string &text) {
    std::ifstream in(PathFromUTF8(name), std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

struct t_ImapConnection::t_State {
    const t_CurlLibrary *library = nullptr;
    CURL *curl = nullptr;
    curl_socket_t socket = CURL_SOCKET_BAD;
};

t_ImapConnection::t_ImapConnection() : state(std::make_unique<t_State>()) {}

t_ImapConnection::~t_ImapConnection() {
    Close();
}

ImapOpenResult t_ImapConnection::Open(const t_ImapAddress &address, const std::string &user,
                                      const std::string &password, const std::string &caCertFile,
                                      std::string &error) {
    Close();
    state->library = Curl(error);
    if (!state->library)
        return ImapOpenResult::Failed;
    const t_CurlLibrary &lib = *state->library;
    state->curl = lib.easyInit();
    if (state->curl == nullptr) {
        error = "libcurl could not be started";
        return ImapOpenResult::Failed;
    }
    CURL *curl = state->curl;
    char curlError[CURL_ERROR_SIZE] = "";
    const std::string url = ServerUrlOf(address);
    lib.easySetopt(curl, CURLOPT_ERRORBUFFER, curlError);
    lib.easySetopt(curl, CURLOPT_URL, url.c_str());
    lib.easySetopt(curl, CURLOPT_USERNAME, user.c_str());
    lib.easySetopt(curl, CURLOPT_PASSWORD, password.c_str());
    // TLS or nothing: STARTTLS on imap://, and the certificate always checked.
    lib.easySetopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    lib.easySetopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easySetopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    lib.easySetopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    lib.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib.easySetopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    if (!caCertFile.empty()) {
        // The authorities of the system's bundle and the user's file together: CURLOPT_CAINFO
        // alone would replace the system's.
        std::string authorities, extra;
        if (!ReadWholeFile(caCertFile, extra) ||
            extra.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
            error = "the certificate authority file '" + caCertFile +
                    "' cannot be read as PEM certificates";
            Close();
            return ImapOpenResult::Failed;
        }
        char *systemBundle = nullptr;
        if (lib.easyGetinfo(curl, CURLINFO_CAINFO, &systemBundle) == CURLE_OK &&
            systemBundle != nullptr && ReadWholeFile(systemBundle, authorities))
            authorities += "\n";
        authorities += extra;
        curl_blob blob{authorities.data(), authorities.size(), CURL_BLOB_COPY};
        lib.easySetopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }
    const CURLcode code = lib.easyPerform(curl);
    // The password is libcurl's to forget: it is not needed again.
    lib.easySetopt(curl, CURLOPT_PASSWORD, "");
    const std::string where = address.host + ":" + std::to_string(address.port);
    const std::string detail = curlError[0] != 0 ? curlError : lib.easyStrerror(code);
    switch (code) {
    case CURLE_OK:
        break;
    case CURLE_LOGIN_DENIED:
        error = "the IMAP server " + where + " refused the login of '" + user +
                "': the user name or password is wrong";
        Close();
        return ImapOpenResult::LoginRefused;
    case CURLE_PEER_FAILED_VERIFICATION:
        error =
            "the IMAP server " + where +
            " has a certificate that is not trusted (give its authority with a CA file): " + detail;
        Close();
        return ImapOpenResult::Failed;
    case CURLE_USE_SSL_FAILED:
        error = "the IMAP server " + where + " offers no STARTTLS, and mail is sent over TLS only";
        Close();
        return ImapOpenResult::Failed;
    default:
        error = "cannot connect to the IMAP server " + where + ": " + detail;
        Close();
        return ImapOpenResult::Failed;
    }
    if (lib.easyGetinfo(curl, CURLINFO_ACTIVESOCKET, &state->socket) != CURLE_OK ||
        state->socket == CURL_SOCKET_BAD) {
        error = "the connection to the IMAP server " + where + " was closed after the login";
        Close();
        return ImapOpenResult::Failed;
    }
    return ImapOpenResult::Open;
}

namespace {

// What a send or receive of `count` bytes came to: the count, 0 where the socket would wait, -1
// with the reason where the connection is gone.
int64_t Transferred(const t_CurlLibrary &library, CURLcode code, size_t count,
                    std::string &error) {
    if (code == CURLE_AGAIN)
        return 0;
    if (code != CURLE_OK) {
        error = std::string("the connection to the IMAP server was lost: ") +
                library.easyStrerror(code);
        return -1;
    }
    return static_cast<int64_t>(count);
}

} // namespace

int64_t t_ImapConnection::SendSome(const char *data, size_t size, std::string &error) {
    if (state->curl == nullptr) {
        error = "the connection is closed";
        return -1;
    }
    size_t sent = 0;
    const CURLcode code = state->library->easySend(state->curl, data, size, &sent);
    return Transferred(*state->library, code, sent, error);
}

int64_t t_ImapConnection::ReceiveSome(char *data, size_t size, std::string &error) {
    if (state->curl == nullptr) {
        error = "the connection is closed";
        return -1;
    }
    size_t received = 0;
    const CURLcode code = state->library->easyRecv(state->curl, data, size, &received);
    if (code != CURLE_OK)
        return Transferred(*state->library, code, received, error);
    if (received == 0) {
        error = "the IMAP server closed the connection";
        return -1;
    }
    return static_cast<int64_t>(received);
}

bool t_ImapConnection::Wait(bool sending, int milliseconds) {
    if (state->curl == nullptr)
        return true;
    return WaitForSocket(static_cast<uint64_t>(state->socket), sending, milliseconds);
}

void t_ImapConnection::Close() {
    if (state->curl != nullptr)
        state->library->easyCleanup(state->curl);
    state->curl = nullptr;
    state->socket = CURL_SOCKET_BAD;
}

} // namespace quillmor
