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
#include <optional>
#include <string>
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

// The message for an errno value.
std::string describe(int error);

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
    // Opens the existing `name` for writing in binary mode, as it is: for a
    // device or a pipe. A descriptor, or -1.
    virtual int openForWriting(const std::string& name) const;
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

    // The file that `name` leads to through symbolic links; `name` itself when
    // it leads nowhere. A link whose target does not exist yet leads to that
    // target, so that writing creates it and the link stays. A link is
    // followed only as the kernel's protected-links rule would follow it
    // wherever it stands: when this process's user owns it, or the link's
    // owner owns its folder or the file it leads to; else none (EACCES).
    virtual std::optional<std::string> followLinks(const std::string& name) const;

    // The open descriptor that `name` stands for: /dev/stdout, /dev/stderr,
    // /dev/fd/N or /proc/self/fd/N on POSIX systems. Writing there goes into
    // what the descriptor is open on, appending where it appends, as a shell's
    // redirection would.
    virtual std::optional<int> descriptorNamed(const std::string& name) const;

    // A new file in the same folder as `target`, for writing; -1 on failure.
    // Its name, written to `name`, is temporaryPrefix(target, processId())
    // and a few letters or digits. The signals removeIfInterrupted handles
    // wait from the file's creation until that next call, so that none ends
    // the process in between and leaves the file.
    virtual int createBeside(const std::string& target, std::string& name) const;

    // The names (with their folder, as `target` has it) of the files in the
    // folder that holds `target`; none when it cannot be read.
    virtual std::vector<std::string> namesBeside(const std::string& target) const;

    virtual std::uint64_t processId() const;
    // False only when no process `pid` exists.
    virtual bool processRunning(std::uint64_t pid) const;

    // Gives the file `fd` the permissions `target` has, or a new file's when
    // `target` does not exist; on POSIX systems also its owner and group, as
    // far as this process may give them (root may give any).
    virtual bool copyPermissions(int fd, const std::string& target) const;

    // Makes what was written to `fd` durable.
    virtual bool flush(int fd) const;

    // Puts the file `from` in the place of `target`, replacing it.
    virtual bool replace(const std::string& from, const std::string& target) const;
    // Makes the folder that holds `target` durable as it now is, so that a
    // power loss cannot undo a replace that was reported done (fsync on the
    // folder; FlushFileBuffers on Windows, where it can be opened so).
    virtual bool flushFolder(const std::string& target) const;
    virtual void remove(const std::string& name) const;

    // Until it is called again with "", a signal that ends the process
    // (Ctrl+C, kill, a closed terminal, SIGQUIT, a timer, SIGUSR1...) removes
    // the file `name` before it ends the process as it would have; a signal
    // that was ignored stays ignored. Meanwhile a file grown past the size
    // limit (ulimit -f) fails the write with EFBIG instead of ending the
    // process by SIGXFSZ. On Windows it does nothing.
    virtual void removeIfInterrupted(const std::string& name) const;
};

// The start of the name of every temporary file createBeside makes for
// `target` in process `pid`: "<folder>.<name>.<pid>.".
//   temporaryPrefix("out/page.wml", 42) == "out/.page.wml.42."
std::string temporaryPrefix(const std::string& target, std::uint64_t pid);

// The operating system itself.
const System& native();

}  // namespace velmora::filter::sys
