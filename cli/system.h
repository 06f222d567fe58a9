// The filter's calls to the operating system, behind one small class with
// one body per platform (system_posix.cpp, system_windows.cpp), so that the
// filter above them reads the same everywhere and a test can derive from
// System and make any call fail or watch the order of the calls. File names
// are bytes as the command line gave them on POSIX systems and UTF-8 on
// Windows. A call that fails returns false or -1 and leaves the cause in
// errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace velmora::filter::sys {

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// The arguments after the program's name. On Windows they are taken from
// the wide command line, so a Cyrillic file name survives whatever the
// code page.
std::vector<std::string> commandLine(int argc, char** argv);

// Puts the standard streams in binary mode, so that no byte is translated
// and 0x1A ends nothing. A standard stream that is closed is opened on the
// null device the wrong way round, so that using it fails as it would have,
// and no file the filter opens can take its place.
void prepareStandardStreams();

// Whether the user's locale has UTF-8 as its character set.
bool localeIsUtf8();

// A thread that starts work of its own beside its creator's: on Linux a
// new thread may be queued on its creator's processor, and one that goes
// straight into a long system call there (mapping pages) holds the creator
// back for milliseconds. So the creator notes its processor
// (processorNow(), -1 where that is not known), the new thread calls
// keepOff() with it first thing, which moves it to another one where the
// process may run on more than one, and the creator calls letAnywhere()
// before it waits for the thread, which may then take the processor the
// creator leaves.
int processorNow();
void keepOff(int processor);
void letAnywhere(std::thread& thread);

// Where the next allocations of about `bytes` in all will be, in whole
// pages, so that another thread may map them (mapPages) while the caller
// goes on and the caller does not stop at each page it first writes. With
// glibc the heap is grown by that much (32 MB at most) at once and kept as
// blocks are freed, and large blocks are taken from it too, from then on.
// Empty elsewhere.
std::span<char> heapAhead(std::size_t bytes);

// Threads started from here on get stacks of `bytes` where they would get
// more. glibc gives each the stack's limit (8 MB, say) and keeps 40 MB of
// the stacks of threads that ended for new ones, unmapping the rest as they
// are joined: a handful of 8 MB ones are over it. Nothing elsewhere.
void capThreadStacks(std::size_t bytes);

// Maps the pages in `memory` for writing, leaving what they hold as it is;
// nothing where the system cannot (Linux before 5.14, other systems).
void mapPages(std::span<char> memory);

// The message for an errno value.
inline std::string describe(int error) {
    return std::strerror(error);
}

// What makes a file the same file under two names.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool regular = false;  // a regular file, which a filter could feed on itself
    bool operator==(const FileId&) const = default;
};

class System {
public:
    virtual ~System() = default;

    // Opens `name` for reading in binary mode; a descriptor, or -1.
    virtual int openForReading(const std::string& name) const;
    // Closes `fd`; false when closing found an error (a late write error on
    // a network file system).
    virtual bool close(int fd) const;

    // Reads up to `size` bytes; the count, 0 at the end, -1 on failure.
    virtual std::ptrdiff_t read(int fd, char* buffer, std::size_t size) const;

    // Writes all `size` bytes, however many calls that takes. A write into a
    // pipe whose reader has gone ends the process by SIGPIPE on POSIX systems
    // unless the signal is ignored, as it does for cat.
    virtual bool writeAll(int fd, const char* data, std::size_t size) const;

    virtual std::optional<FileId> identify(int fd) const;
    virtual std::optional<FileId> identify(const std::string& name) const;
};

// The operating system itself.
inline const System& native() {
    static const System system;
    return system;
}

}  // namespace velmora::filter::sys
