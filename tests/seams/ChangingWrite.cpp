// A seam for the tests: loaded with LD_PRELOAD, it changes what write(2) puts in a file, as a
// failing disk, a driver or a bad cable might. The first write to a descriptor above 2 whose bytes
// hold QUILLMOR_CHANGE_FIND has that text's first occurrence replaced by QUILLMOR_CHANGE_TO (of
// the same length), once per process; every other write is left alone.

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

using WriteFunction = ssize_t (*)(int, const void *, size_t);
bool changed = false;

} // namespace

extern "C" ssize_t write(int fd, const void *data, size_t count) {
    static const auto realWrite = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
    const char *find = std::getenv("QUILLMOR_CHANGE_FIND");
    const char *to = std::getenv("QUILLMOR_CHANGE_TO");
    if (changed || fd <= 2 || !find || !to || std::strlen(find) != std::strlen(to) || !*find)
        return realWrite(fd, data, count);
    const auto *bytes = static_cast<const char *>(data);
    const void *at = memmem(bytes, count, find, std::strlen(find));
    if (!at)
        return realWrite(fd, data, count);
    std::string copy(bytes, count);
    std::memcpy(copy.data() + (static_cast<const char *>(at) - bytes), to, std::strlen(to));
    changed = true;
    return realWrite(fd, copy.data(), count);
}
