#pragma once
// Helpers the tests share: a scratch folder of their own, whole-file reads and writes, and
// running Python, whose csv, mailbox and email modules check our work from outside.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace testsupport {

class TempDir {
public:
    TempDir() {
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
            const auto made = std::filesystem::temp_directory_path() /
                              ("quillmor-" + std::to_string(random()));
            if (std::filesystem::create_directory(made))
                path = made;
        }
        if (path.empty())
            throw std::runtime_error("cannot make a scratch folder");
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    [[nodiscard]] std::string File(const std::string &name) const { return (path / name).string(); }

    std::filesystem::path path;
};

inline void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string DataFile(const std::string &name) {
    return std::string(TEST_DATA_DIR) + "/" + name;
}

struct CommandResult {
    int exitCode = -1;
    std::string output;
};

// Runs a shell command line and collects its standard output.
inline CommandResult RunCommand(const std::string &commandLine) {
    CommandResult result;
#if defined(_WIN32)
    FILE *pipe = _popen(commandLine.c_str(), "rb");
#else
    FILE *pipe = popen(commandLine.c_str(), "r");
#endif
    if (!pipe)
        return result;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        result.output.append(chunk, n);
#if defined(_WIN32)
    result.exitCode = _pclose(pipe);
#else
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return result;
}

inline std::string ShellQuote(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Runs one of the Python checkers of tests/python with the given arguments.
inline CommandResult RunPython(const std::string &script, const std::string &arguments) {
    return RunCommand(ShellQuote(PYTHON3_EXECUTABLE) + " " +
                      ShellQuote(std::string(PYTHON_TOOLS_DIR) + "/" + script) + " " + arguments);
}

// Sets an environment variable for the length of a test (null: removes it), and puts back
// what it was.
class ScopedVariable {
public:
    ScopedVariable(const char *name_, const char *value) : name(name_) {
        if (const char *old = std::getenv(name))
            previous = old;
        Set(value);
    }
    ~ScopedVariable() { Set(previous ? previous->c_str() : nullptr); }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    void Set(const char *value) {
#if defined(_WIN32)
        _putenv_s(name, value ? value : ""); // an empty value removes it
#else
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
#endif
    }
    const char *name;
    std::optional<std::string> previous;
};

} // namespace testsupport
