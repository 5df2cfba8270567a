#include "platform/System.h"
#include "platform/WindowsText.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <winsock2.h>

#include <shellapi.h>

namespace quillmor {

std::wstring WideFromUTF8(const std::string &text) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string UTF8FromWide(const wchar_t *text, size_t length) {
    if (length == 0)
        return {};
    const int size = static_cast<int>(length);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, size, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

std::string SystemErrorText(unsigned long code) {
    wchar_t *message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&message), 0, nullptr);
    std::string text = length ? UTF8FromWide(message, length) : "error " + std::to_string(code);
    LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text;
}

int OpenForReading(const std::string &path, uint64_t &regularSize, std::string &error) {
    regularSize = 0;
    const std::wstring name = WideFromUTF8(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = std::strerror(EISDIR);
        return -1;
    }
    const int opened = _wopen(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (opened < 0) {
        error = std::strerror(errno);
        return -1;
    }
    struct _stat64 info {};
    if (_fstat64(opened, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG)
        regularSize = static_cast<uint64_t>(info.st_size);
    return opened;
}

int64_t ReadSome(int descriptor, char *data, size_t size, std::string &error) {
    if (StopRequested()) {
        error = "interrupted";
        return -1;
    }
    const auto count = static_cast<unsigned>(size < INT_MAX ? size : INT_MAX);
    const int n = _read(descriptor, data, count);
    if (n < 0)
        error = std::strerror(errno);
    return n;
}

bool SeekTo(int descriptor, uint64_t offset, std::string &error) {
    const auto at = static_cast<__int64>(offset);
    if (_lseeki64(descriptor, at, SEEK_SET) == at)
        return true;
    error = std::strerror(errno);
    return false;
}

void CloseForReading(int descriptor) {
    _close(descriptor);
}

std::filesystem::path PathFromUTF8(const std::string &name) {
    return std::filesystem::path(WideFromUTF8(name));
}

namespace {

// A file's identity: the volume's serial number and the file's index on it.
bool FileIdentity(HANDLE file, BY_HANDLE_FILE_INFORMATION &info) {
    return file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info) != 0;
}

bool NamedFileIdentity(const std::string &name, BY_HANDLE_FILE_INFORMATION &info) {
    // No access rights are needed to ask; a folder opens only with backup semantics.
    const HANDLE file = CreateFileW(WideFromUTF8(name).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool known = FileIdentity(file, info);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return known;
}

} // namespace

bool IsSameFile(const std::string &first, const std::string &second) {
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    const bool both = NamedFileIdentity(first, a) &&
                      (second.empty() ? FileIdentity(GetStdHandle(STD_OUTPUT_HANDLE), b)
                                      : NamedFileIdentity(second, b));
    return both && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool SameOpenFile(int first, int second) {
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    const auto handle = [](int descriptor) {
        return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    };
    return FileIdentity(handle(first), a) && FileIdentity(handle(second), b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

int StandardOutputForBytes() {
    // The C runtime would otherwise write every LF as CR LF.
    _setmode(1, _O_BINARY);
    return 1;
}

bool IsTerminal(int descriptor) {
    return _isatty(descriptor) != 0;
}

bool MayWrite(const std::string &path) {
    // Windows' access rights are in ACLs, which only an attempt tells: a read-only file is
    // refused here, anything else by the write itself.
    const DWORD attributes = GetFileAttributesW(WideFromUTF8(path).c_str());
    return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
           !(attributes & FILE_ATTRIBUTE_READONLY);
}

int UtcOffsetAt(time_t instant) {
    struct tm local {};
    if (localtime_s(&local, &instant) != 0)
        return 0;
    // The broken-down local time read back as if it were UTC is the offset ahead of the instant.
    return static_cast<int>(_mkgmtime(&local) - instant);
}

t_LocalClock LocalClockNow() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    t_LocalClock clock;
    clock.year = now.wYear;
    clock.month = now.wMonth;
    clock.day = now.wDay;
    clock.hour = now.wHour;
    clock.minute = now.wMinute;
    clock.second = now.wSecond;
    clock.millisecond = now.wMilliseconds;
    return clock;
}

void AdviseHugePages(void *, size_t) {
    // Large pages need a privilege that ordinary users lack; the hint is left out.
}

std::vector<std::string> ProgramArguments(int argc, char **argv) {
    // argv holds the names in the ANSI code page, which cannot spell every file name.
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(UTF8FromWide(wide[i], wcslen(wide[i])));
    LocalFree(wide);
    return arguments;
}

void PrepareConsole() {
    // Status lines are UTF-8 text; the console shows them so while the program runs. The
    // console's code page outlives the program, so the user's is put back at exit.
    static const UINT usersCodePage = GetConsoleOutputCP();
    if (usersCodePage != 0 && usersCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        std::atexit([] { SetConsoleOutputCP(usersCodePage); });
}

namespace {
BOOL WINAPI ConsoleControl(DWORD event) {
    // The numbers the command line reports as 128 + N, as on other systems.
    RequestStop(event == CTRL_C_EVENT ? SIGINT : event == CTRL_CLOSE_EVENT ? 1 : SIGTERM);
    // Once this returns from a closed console, a logoff or a shutdown, Windows ends the
    // process: waiting here gives the run its time to put the mailbox back, and the process
    // ends when the run does (or when Windows stops waiting).
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

void StopBySignal(int signal) {
    RequestStop(signal);
}
} // namespace

void CatchStopSignals() {
    SetConsoleCtrlHandler(ConsoleControl, TRUE);
    signal(SIGTERM, StopBySignal);
}

bool WaitUntilReady(int, bool) {
    return !StopRequested();
}

bool WindowsFileNames() {
    return true;
}

bool WaitForSocket(uint64_t socket, bool sending, int milliseconds) {
    WSAPOLLFD ready{};
    ready.fd = static_cast<SOCKET>(socket);
    ready.events = static_cast<short>(sending ? POLLWRNORM : POLLRDNORM);
    return WSAPoll(&ready, 1, milliseconds) != 0;
}

bool ReadSecretFromTerminal(const std::string &prompt, std::string &secret, std::string &error) {
    secret.clear();
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD oldMode = 0;
    if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &oldMode)) {
        error = "standard input is no console to ask for it on";
        return false;
    }
    const std::wstring widePrompt = WideFromUTF8(prompt);
    DWORD written = 0;
    WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), widePrompt.data(),
                  static_cast<DWORD>(widePrompt.size()), &written, nullptr);
    if (!SetConsoleMode(input,
                        (oldMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT)) {
        error = "the console's echo cannot be turned off: " + SystemErrorText(GetLastError());
        return false;
    }
    std::wstring line;
    wchar_t buffer[256];
    DWORD count = 0;
    bool read = false;
    while (ReadConsoleW(input, buffer, 256, &count, nullptr) && count > 0) {
        read = true;
        line.append(buffer, count);
        if (line.find(L'\n') != std::wstring::npos)
            break;
    }
    SetConsoleMode(input, oldMode);
    WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), L"\r\n", 2, &written, nullptr);
    const size_t end = line.find_first_of(L"\r\n");
    if (end != std::wstring::npos)
        line.resize(end);
    secret = UTF8FromWide(line.data(), line.size());
    if (!read) {
        error = "nothing was typed";
        return false;
    }
    return true;
}

} // namespace quillmor
