#pragma once
// libcurl's functions that the IMAP connection calls, found when the first upload starts: on
// Linux the shared library is loaded then (a run that uploads nothing loads neither it nor the
// TLS libraries under it), on Windows it is linked in. One implementation per system
// (CurlLibraryPosix.cpp, CurlLibraryWindows.cpp).

#include <curl/curl.h>

#include <string>

namespace quillmor {

struct t_CurlLibrary {
    CURLcode (*globalInit)(long flags);
    CURL *(*easyInit)();
    CURLcode (*easySetopt)(CURL *curl, CURLoption option, ...);
    CURLcode (*easyGetinfo)(CURL *curl, CURLINFO info, ...);
    CURLcode (*easyPerform)(CURL *curl);
    CURLcode (*easySend)(CURL *curl, const void *buffer, size_t length, size_t *sent);
    CURLcode (*easyRecv)(CURL *curl, void *buffer, size_t length, size_t *received);
    const char *(*easyStrerror)(CURLcode code);
    void (*easyCleanup)(CURL *curl);
};

// libcurl, or null with the reason in `error` where it cannot be loaded (libcurl4 missing).
[[nodiscard]] const t_CurlLibrary *Curl(std::string &error);

} // namespace quillmor
