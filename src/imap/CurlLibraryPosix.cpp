/*
 * Loads libcurl at the first call and fills a table of function pointers that later calls share.
 * Success or failure is settled once per process: a failed load is not tried again, and its reason
 * is given to each caller.
 */
#include "imap/CurlLibrary.h"

#include <dlfcn.h>
#include <mutex>

namespace quillmor {

namespace {

// The pointer type is deduced from the table's field, so a field must have the exact signature of
// the function named.
template <typename Function> bool Find(void *library, const char *name, Function &function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

} // namespace

const t_CurlLibrary *Curl(std::string &error) {
    static t_CurlLibrary library{};
    static bool loaded = false;
    static std::string problem;
    static std::once_flag once;
    std::call_once(once, [] {
        // The handle is not closed, since the table's pointers lead into the library.
        void *handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *why = dlerror();
            problem = std::string("libcurl cannot be loaded (") + (why ? why : "not found") +
                      "): the Debian package libcurl4 is needed for IMAP";
            return;
        }
        // The chain stops at the first name not found, and global initialization runs after the
        // whole table is filled.
        loaded = Find(handle, "curl_global_init", library.globalInit) &&
                 Find(handle, "curl_easy_init", library.easyInit) &&
                 Find(handle, "curl_easy_setopt", library.easySetopt) &&
                 Find(handle, "curl_easy_getinfo", library.easyGetinfo) &&
                 Find(handle, "curl_easy_perform", library.easyPerform) &&
                 Find(handle, "curl_easy_send", library.easySend) &&
                 Find(handle, "curl_easy_recv", library.easyRecv) &&
                 Find(handle, "curl_easy_strerror", library.easyStrerror) &&
                 Find(handle, "curl_easy_cleanup", library.easyCleanup);
        if (!loaded)
            problem = "libcurl.so.4 lacks a function the IMAP upload needs";
        else
            library.globalInit(CURL_GLOBAL_DEFAULT);
    });
    if (!loaded) {
        error = problem;
        return nullptr;
    }
    return &library;
}

} // namespace quillmor
