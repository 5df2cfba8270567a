#pragma once
// What differs between operating systems, for the core and the command line: files read, file
// identity, the local clock and zone, terminals, interruptions and program arguments. One
// implementation file per system (SystemPosix.cpp, SystemWindows.cpp); names are UTF-8 on both.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmor {

// A file opened for reading, as a descriptor; -1 on failure, with the system's reason in
// `error` (a folder is refused too). `regularSize` is the size of a regular file, else 0.
[[nodiscard]] int OpenForReading(const std::string &path, uint64_t &regularSize,
                                 std::string &error);
// Reads up to `size` bytes (retrying interruptions); 0 at the end, -1 on failure.
[[nodiscard]] int64_t ReadSome(int descriptor, char *data, size_t size, std::string &error);
// To the byte at `offset`; false (with the reason) for a pipe.
[[nodiscard]] bool SeekTo(int descriptor, uint64_t offset, std::string &error);
[[nodiscard]] inline bool SeekToStart(int descriptor, std::string &error) {
    return SeekTo(descriptor, 0, error);
}
// Closes a descriptor opened for reading: nothing is lost if the close fails.
void CloseForReading(int descriptor);

// Whether file names are Windows' ("\" and "/" between folders, "C:" for a drive).
[[nodiscard]] bool WindowsFileNames();

// A path object for the C++ library's file functions, from a UTF-8 name.
[[nodiscard]] std::filesystem::path PathFromUTF8(const std::string &name);

// Whether both names lead to one existing file (links and other spellings included); an empty
// second name stands for standard output.
[[nodiscard]] bool IsSameFile(const std::string &first, const std::string &second);
// The folder `path` is in: "." for a bare name, a root as it is written ("/", "C:\\"); separators
// at its end are no part of its last name.
[[nodiscard]] std::string FolderOf(const std::string &path);
// Whether two open descriptors are of one file: a name opened again leads to the file being
// read, not to one that was renamed over it meanwhile.
[[nodiscard]] bool SameOpenFile(int first, int second);

// Whether we may write to `path` (a file, or a folder to make files in), as far as the system
// says before trying: a read-only file or a folder of someone else's is not ours to write.
[[nodiscard]] bool MayWrite(const std::string &path);

// Standard output ready for a mailbox's bytes (no line-end translation), as a descriptor.
[[nodiscard]] int StandardOutputForBytes();
[[nodiscard]] bool IsTerminal(int descriptor);

// Seconds east of UTC that local time is at the instant `instant`.
[[nodiscard]] int UtcOffsetAt(time_t instant);

struct t_LocalClock {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
[[nodiscard]] t_LocalClock LocalClockNow();

// Asks for huge pages for [start, start + size) where the system has them; a hint only.
void AdviseHugePages(void *start, size_t size);

// The program's arguments as UTF-8, whatever the system handed `main`.
[[nodiscard]] std::vector<std::string> ProgramArguments(int argc, char **argv);
// Makes the console show the UTF-8 text of status lines, for as long as the program runs.
void PrepareConsole();
// The one stop of a run, asked for by a signal, the console or the window's Stop, Esc and close:
// its number (a signal's, or another above 0), 0 for none (RequestStop(0) forgets one, as a
// window does before a run). Every wait and blocking call of the core, and every long loop of a
// run, looks at it, often enough that a stop is seen within a fraction of a second wherever a run
// is. A process runs one conversion at a time. Safe to set from a signal handler.
inline std::atomic<int> pendingStop{0};
inline constexpr int STOP_BY_WINDOW = 1;
inline void RequestStop(int reason) {
    pendingStop.store(reason, std::memory_order_relaxed);
}
[[nodiscard]] inline int StopRequested() {
    return pendingStop.load(std::memory_order_relaxed);
}
// Requests a stop with the signal's number when the user or the system asks the program to stop
// (Ctrl-C, termination, a closed terminal).
void CatchStopSignals();
// Waits until `descriptor` can be read (or written) without waiting for someone else, such as
// the other end of a pipe, looking at StopRequested meanwhile; false once a stop is requested.
[[nodiscard]] bool WaitUntilReady(int descriptor, bool writing);

// Waits until a connected socket (a descriptor on Linux, a SOCKET on Windows) has bytes to read
// or, with `sending`, room to write, at most `milliseconds`; true where it is ready or failed
// (the next read or write says which), false where the time ran out.
[[nodiscard]] bool WaitForSocket(uint64_t socket, bool sending, int milliseconds);

// Asks on the terminal for a secret (a password): `prompt` on standard error, then one line read
// from the console or terminal with echo off, which is put back as it was. False, with the
// reason, where standard input is no terminal or nothing was read.
[[nodiscard]] bool ReadSecretFromTerminal(const std::string &prompt, std::string &secret,
                                          std::string &error);

} // namespace quillmor
