// A seam for the tests: loaded with LD_PRELOAD, it makes calls fail that no test can make fail
// from outside. pthread_create fails with EAGAIN while QUILLMOR_FAIL_THREAD is set, as when the
// system has no thread to give; ftruncate fails with EPERM while QUILLMOR_FAIL_TRUNCATE is set,
// as on an append-only file.

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                              void *(*start)(void *), void *argument) {
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto realCreate = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (std::getenv("QUILLMOR_FAIL_THREAD"))
        return EAGAIN;
    return realCreate(thread, attributes, start, argument);
}

extern "C" int ftruncate(int fd, off_t length) {
    using Truncate = int (*)(int, off_t);
    static const auto realTruncate = reinterpret_cast<Truncate>(dlsym(RTLD_NEXT, "ftruncate"));
    if (std::getenv("QUILLMOR_FAIL_TRUNCATE")) {
        errno = EPERM;
        return -1;
    }
    return realTruncate(fd, length);
}
