#pragma once
// What differs between operating systems, for the core and the command line: files read, file
// identity, the local clock and zone, terminals, interruptions and program arguments. One
// implementation file per system (SystemPosix.cpp, SystemWindows.cpp); names are UTF-8 on both.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

// A file opened for reading, as a descriptor; -1 on failure, with the system's reason in
// `error` (a folder is refused too). `regularSize` is the size of a regular file, else 0.
[[nodiscard]] int OpenForReading(const std::string &path, uint64_t &regularSize,
                                 std::string &error);
// Reads up to `size` bytes (retrying interruptions); 0 at the end, -1 on failure.
[[nodiscard]] int64_t ReadSome(int descriptor, char *data, size_t size, std::string &error);
// Back to the first byte; false (with the reason) for a pipe.
[[nodiscard]] bool SeekToStart(int descriptor, std::string &error);
// Closes a descriptor opened for reading: nothing is lost if the close fails.
void CloseForReading(int descriptor);

// A path object for the C++ library's file functions, from a UTF-8 name.
[[nodiscard]] std::filesystem::path PathFromUTF8(const std::string &name);

// Whether both names lead to one existing file (links and other spellings included); an empty
// second name stands for standard output.
[[nodiscard]] bool IsSameFile(const std::string &first, const std::string &second);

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
// Calls `handler` with a signal number when the user or the system asks the program to stop
// (Ctrl-C, termination, a closed terminal). The handler may only set a flag.
void OnStopRequest(void (*handler)(int));
