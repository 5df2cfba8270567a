#include "imap/CurlLibrary.h"

#include <mutex>

namespace quillmor {

const t_CurlLibrary *Curl(std::string &) {
    // Linked in, with Windows' own TLS: nothing to load.
    static const t_CurlLibrary library{curl_global_init,  curl_easy_init,     curl_easy_setopt,
                                       curl_easy_getinfo, curl_easy_perform,  curl_easy_send,
                                       curl_easy_recv,    curl_easy_strerror, curl_easy_cleanup};
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return &library;
}

} // namespace quillmor
