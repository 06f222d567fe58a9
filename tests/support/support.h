// What the tests need from the operating system, the same on Linux and on
// Windows: a temporary folder, whole files in binary, a child process with
// its standard streams captured, and bytes printed so they can be pasted
// back into a test.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

// "\xNN" for every byte outside printable ASCII (and for the backslash), so
// a failing input can be pasted back into a test: escaped("a\\\xCF") ==
// "a\\x5C\\xCF".
std::string escaped(std::string_view bytes);

// A new empty folder under the system's temporary folder, removed with all
// it holds when the object goes; entries left read-only are removed too.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "velmora-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

private:
    std::filesystem::path path_;
};

// The file's bytes exactly, with no line-end translation; throws
// std::runtime_error naming the file when it cannot be opened.
std::string readFile(const std::filesystem::path& path);
// Creates or truncates the file and writes `bytes` as they are; throws
// std::runtime_error naming the file on failure.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

#ifdef _WIN32
using NativeHandle = void*;  // a HANDLE
#else
using NativeHandle = int;  // a file descriptor
#endif

struct ProcessOptions {
    std::string input{};  // the child's standard input, then end of file
    // Set in the child's environment on top of the inherited one.
    std::vector<std::pair<std::string, std::string>> env{};
    // Standard output goes here (a device, a pipe) instead of being captured.
    std::optional<NativeHandle> stdoutTo{};
#ifndef _WIN32
    // When the tests run as root, the child runs as "nobody", for whom a
    // file's or folder's permissions count.
    bool unprivileged = false;
#endif
};

struct ProcessResult {
    int exitCode = -1;  // -1 when a signal ended the child
    int signal = 0;     // the signal that ended it, else 0
    std::string out;
    std::string err;
};

// Runs `program` with `args` (argv[1]... as UTF-8) and waits for it. On
// Windows the arguments reach the child as its wide command line, quoted so
// that CommandLineToArgvW gives them back. Throws std::runtime_error when the
// program cannot be started.
ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

#ifndef _WIN32
// Runs `body` in a forked copy of this process, as "nobody" when the tests
// run as root, and returns its result as the child's exit code (100 when the
// privileges cannot be dropped, 101 when the child did not exit).
int runUnprivileged(const std::function<int()>& body);
#endif

}  // namespace support
