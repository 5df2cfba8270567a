#include "platform/System.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace quillmor {

int OpenForReading(const std::string &path, uint64_t &regularSize, std::string &error) {
    regularSize = 0;
    // Opening a FIFO waits for a writer: without waiting, the reads wait instead, where a stop is
    // seen (a FIFO shows no end before a writer has come and gone).
    struct stat named {};
    const bool fifo = stat(path.c_str(), &named) == 0 && S_ISFIFO(named.st_mode);
    const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (fifo ? O_NONBLOCK : 0));
    if (opened < 0) {
        error = std::strerror(errno);
        return -1;
    }
    if (fifo)
        (void)fcntl(opened, F_SETFL, fcntl(opened, F_GETFL) & ~O_NONBLOCK);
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

bool WaitUntilReady(int descriptor, bool writing) {
    // A regular file is always ready; a pipe may stay empty (or full) for as long as the program
    // at its other end likes, and a stop must not wait for it.
    constexpr int POLL_MILLISECONDS = 100;
    for (;;) {
        if (StopRequested())
            return false;
        struct pollfd ready {
            descriptor, static_cast<short>(writing ? POLLOUT : POLLIN), 0
        };
        const int n = poll(&ready, 1, POLL_MILLISECONDS);
        // Errors and hang-ups are for the read or write to report.
        if (n > 0 || (n < 0 && errno != EINTR))
            return true;
    }
}

int64_t ReadSome(int descriptor, char *data, size_t size, std::string &error) {
    for (;;) {
        if (!WaitUntilReady(descriptor, false)) {
            error = "interrupted";
            return -1;
        }
        const ssize_t n = ::read(descriptor, data, size);
        if (n >= 0)
            return n;
        if (errno != EINTR && errno != EAGAIN) {
            error = std::strerror(errno);
            return -1;
        }
    }
}

bool SeekTo(int descriptor, uint64_t offset, std::string &error) {
    if (lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset))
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

bool SameOpenFile(int first, int second) {
    struct stat a {
    }, b{};
    return fstat(first, &a) == 0 && fstat(second, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

int StandardOutputForBytes() {
    return STDOUT_FILENO;
}

bool IsTerminal(int descriptor) {
    return isatty(descriptor) != 0;
}

bool MayWrite(const std::string &path) {
    struct stat info {};
    const bool folder = stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    return access(path.c_str(), folder ? W_OK | X_OK : W_OK) == 0;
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

namespace {
void StopBySignal(int signal) {
    RequestStop(signal);
}
} // namespace

void CatchStopSignals() {
    // Without SA_RESTART: a blocking call that the signal interrupts returns, and looks at the
    // request at once.
    struct sigaction stop {};
    stop.sa_handler = StopBySignal;
    sigemptyset(&stop.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &stop, nullptr);
}

bool WindowsFileNames() {
    return false;
}

bool WaitForSocket(uint64_t socket, bool sending, int milliseconds) {
    struct pollfd ready {
        static_cast<int>(socket), static_cast<short>(sending ? POLLOUT : POLLIN), 0
    };
    const int n = poll(&ready, 1, milliseconds);
    return n > 0 || (n < 0 && errno != EINTR);
}

bool ReadSecretFromTerminal(const std::string &prompt, std::string &secret, std::string &error) {
    secret.clear();
    struct termios old {};
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &old) != 0) {
        error = "standard input is no terminal to ask for it on";
        return false;
    }
    struct termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON;
    if (::write(STDERR_FILENO, prompt.data(), prompt.size()) < 0) {
        // A prompt that cannot be shown still leaves the question to the terminal.
    }
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
        error = std::string("the terminal's echo cannot be turned off: ") + std::strerror(errno);
        return false;
    }
    bool read = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR && !StopRequested())
            continue;
        if (n <= 0)
            break;
        read = true;
        if (c == '\n')
            break;
        secret.push_back(c);
    }
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    if (::write(STDERR_FILENO, "\n", 1) < 0) {
        // Only the line end after the hidden input is lost.
    }
    if (!secret.empty() && secret.back() == '\r')
        secret.pop_back();
    if (!read) {
        error = "nothing was typed";
        return false;
    }
    return true;
}

} // namespace quillmor
