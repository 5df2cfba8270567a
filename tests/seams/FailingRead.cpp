// A seam for the tests: loaded with LD_PRELOAD, it makes read(2) on the file named by
// QUILLMOR_FAIL_READ_PATH fail with EIO on its QUILLMOR_FAIL_READ_CALL-th call (none when unset),
// and hands out at most QUILLMOR_READ_BYTES bytes per call, so that a small export spans many
// reads.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

using ReadFunction = ssize_t (*)(int, void *, size_t);
int calls = 0;

bool IsTarget(int fd) {
    const char *target = std::getenv("QUILLMOR_FAIL_READ_PATH");
    if (!target)
        return false;
    char link[64];
    char path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return std::strcmp(path, target) == 0;
}

} // namespace

extern "C" ssize_t read(int fd, void *buffer, size_t count) {
    static const auto realRead = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
    if (!IsTarget(fd))
        return realRead(fd, buffer, count);
    if (const char *limit = std::getenv("QUILLMOR_READ_BYTES"))
        if (const auto bytes = std::strtoull(limit, nullptr, 10); bytes > 0 && bytes < count)
            count = static_cast<size_t>(bytes);
    const char *fail = std::getenv("QUILLMOR_FAIL_READ_CALL");
    if (fail && ++calls == std::atoi(fail)) {
        errno = EIO;
        return -1;
    }
    return realRead(fd, buffer, count);
}
