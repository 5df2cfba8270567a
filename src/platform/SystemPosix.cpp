#include "platform/System.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int OpenForReading(const std::string &path, uint64_t &regularSize, std::string &error) {
    regularSize = 0;
    const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened < 0) {
        error = std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (fstat(opened, &info) != 0 || S_ISDIR(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : std::strerror(errno);
        ::close(opened);
        return -1;
    }
    if (S_ISREG(info.st_mode))
        regularSize = static_cast<uint64_t>(info.st_size);
    return opened;
}

int64_t ReadSome(int descriptor, char *data, size_t size, std::string &error) {
    for (;;) {
        const ssize_t n = ::read(descriptor, data, size);
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            error = std::strerror(errno);
            return -1;
        }
    }
}

bool SeekToStart(int descriptor, std::string &error) {
    if (lseek(descriptor, 0, SEEK_SET) == 0)
        return true;
    error = std::strerror(errno);
    return false;
}

void CloseForReading(int descriptor) {
    ::close(descriptor);
}

std::filesystem::path PathFromUTF8(const std::string &name) {
    return std::filesystem::path(name); // names are bytes here, UTF-8 by convention
}

bool IsSameFile(const std::string &first, const std::string &second) {
    struct stat a {
    }, b{};
    const bool both = stat(first.c_str(), &a) == 0 &&
                      (second.empty() ? fstat(STDOUT_FILENO, &b) : stat(second.c_str(), &b)) == 0;
    return both && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int StandardOutputForBytes() {
    return STDOUT_FILENO;
}

bool IsTerminal(int descriptor) {
    return isatty(descriptor) != 0;
}

int UtcOffsetAt(time_t instant) {
    struct tm local {};
    if (!localtime_r(&instant, &local))
        return 0;
    return static_cast<int>(local.tm_gmtoff);
}

t_LocalClock LocalClockNow() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    t_LocalClock clock;
    clock.year = local.tm_year + 1900;
    clock.month = local.tm_mon + 1;
    clock.day = local.tm_mday;
    clock.hour = local.tm_hour;
    clock.minute = local.tm_min;
    clock.second = local.tm_sec;
    clock.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return clock;
}

void AdviseHugePages(void *start, size_t size) {
#if defined(MADV_HUGEPAGE)
    (void)madvise(start, size, MADV_HUGEPAGE);
#else
    (void)start;
    (void)size;
#endif
}

std::vector<std::string> ProgramArguments(int argc, char **argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void PrepareConsole() {
    // A terminal here shows the UTF-8 of the status lines as it stands.
}

void OnStopRequest(void (*handler)(int)) {
    struct sigaction stop {};
    stop.sa_handler = handler;
    sigemptyset(&stop.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &stop, nullptr);
}
