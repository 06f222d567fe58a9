// Every call the settings library makes to the operating system, behind one
// small class with one body per platform (os_posix.cpp, os_windows.cpp;
// CMake builds the one for the target). The logic above it reads the same
// everywhere, and a test can derive from System and make any call fail.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace velmora::os {

// A value, or the error that stopped the call that was to give it.
template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(std::error_code error) : v_(error) {}
    explicit operator bool() const { return v_.index() == 0; }
    T& operator*() { return std::get<0>(v_); }
    T* operator->() { return &std::get<0>(v_); }
    std::error_code error() const { return *this ? std::error_code() : std::get<1>(v_); }

private:
    std::variant<T, std::error_code> v_;
};

// An open file or lock, closed when it goes: a file descriptor on POSIX, a
// HANDLE on Windows (-1 is no file on both).
class File {
public:
    File() = default;
    explicit File(std::intptr_t handle) : handle_(handle) {}
    File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
    File& operator=(File&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~File();
    std::intptr_t handle() const { return handle_; }
    std::intptr_t release() { return std::exchange(handle_, -1); }

private:
    std::intptr_t handle_ = -1;
};

enum class Kind { missing, regular, other };

struct Status {
    Kind kind = Kind::missing;
    std::uintmax_t links = 0;  // names the file has (hard links)
    unsigned mode = 0;         // permission bits (POSIX; 0 on Windows)
    std::uint64_t owner = 0;   // user and group (POSIX; 0 on Windows)
    std::uint64_t group = 0;
};

// Held while a save of one settings file is under way; another process
// asking for the same file waits until it goes.
struct SaveLock {
    File file;
    bool created = false;  // the lock made the file, empty, to have something to lock
};

class System {
public:
    virtual ~System() = default;

    // The running program's own path, from the operating system (POSIX:
    // /proc/self/exe, as bytes; Windows: the wide module name).
    virtual Result<std::filesystem::path> executablePath() const;

    // The user's home folder: $HOME when absolute, else the user database
    // (Windows: %USERPROFILE%).
    virtual Result<std::filesystem::path> homeFolder() const;

    // `path` with every symbolic link along the final name followed to
    // where it ends, a missing target included (a dangling link names the
    // file a save creates). A relative link counts from its own folder.
    //   with /a/v.ini -> ../b/w.ini: resolveLinks("/a/v.ini") == "/a/../b/w.ini"
    // On POSIX a link is followed only as the kernel's protected-links rule
    // would follow it in a shared folder: when this process's user owns it,
    // or the owner of the link owns the folder it is in or the file it
    // leads to; another is refused (permission_denied), so that root, say,
    // is not led into another user's file by a link a third user made.
    virtual Result<std::filesystem::path> resolveLinks(const std::filesystem::path& path) const;

    // What `path` names, following links; a missing file is a kind, not an
    // error.
    virtual Result<Status> status(const std::filesystem::path& path) const;

    // Creates `folder` and its missing parents (mode 0700 on POSIX, as the
    // XDG base directories ask); a folder already there is no error.
    virtual std::error_code createFolders(const std::filesystem::path& folder) const;

    // Exclusive against every other process saving `file` this way, waiting
    // up to `wait` for one that holds it. A file that cannot be opened for
    // writing, or has no write permission for anyone (root opens it all the
    // same), or anything but a regular file, is refused. POSIX: flock on the
    // file itself, taken again when another process replaced the file while
    // this one waited; while the file is missing, flock on its folder, so
    // that a save killed before its file is in place leaves no empty one
    // (only a folder that cannot be read gets the file made, empty, to be
    // locked). Windows: a "<file>.lock" opened with no sharing and deleted
    // on close, so the system removes it even when the process is killed.
    virtual Result<SaveLock> lockForSave(const std::filesystem::path& file,
                                         std::chrono::milliseconds wait) const;

    // The whole of a regular file; anything else is an error, found without
    // blocking (a FIFO or a device is never read).
    virtual Result<std::string> readFile(const std::filesystem::path& path) const;

    // Creates `path` new and empty for writing; an existing one is an error.
    virtual Result<File> createNew(const std::filesystem::path& path) const;
    // Opens an existing regular file for writing at its start, keeping its
    // contents until written over.
    virtual Result<File> openForWriting(const std::filesystem::path& path) const;
    // Writes all of `data` at the file's position, retrying short writes.
    virtual std::error_code write(File& file, std::string_view data) const;
    virtual std::error_code truncate(File& file, std::uint64_t size) const;
    // Sets aside room on the disk for the file to hold `size` bytes, without
    // changing its length, so that writing them cannot fail for want of
    // room (Linux: fallocate with FALLOC_FL_KEEP_SIZE; Windows: its
    // allocation size). A file system that cannot reserve is no error.
    virtual std::error_code reserve(File& file, std::uint64_t size) const;
    virtual std::error_code setMode(File& file, unsigned mode) const;  // no-op on Windows
    // Gives the file to `owner` and `group` as far as this process may:
    // root gives both, another user at most a group of its own, and what
    // cannot be given stays as it is (POSIX; no-op on Windows). Before
    // setMode, since a change of owner clears the set-ID bits.
    virtual void setOwner(File& file, std::uint64_t owner, std::uint64_t group) const;
    // Returns once the data is on the disk (fsync; FlushFileBuffers).
    virtual std::error_code flush(File& file) const;
    // Closes, reporting what closing found (a late write error on NFS).
    virtual std::error_code close(File& file) const;

    // Puts `from` in the place of `to` in one step: a reader sees the old
    // file or the new one, never neither (rename; MoveFileExW with
    // MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). Both must be in
    // the same folder.
    virtual std::error_code replace(const std::filesystem::path& from,
                                    const std::filesystem::path& to) const;
    // Makes the folder that holds `file` durable as it now is, so that a
    // power loss cannot undo a replace that was reported done (fsync on the
    // folder; FlushFileBuffers on Windows, where the folder can be opened
    // for it).
    virtual std::error_code flushFolder(const std::filesystem::path& file) const;
    virtual std::error_code remove(const std::filesystem::path& path) const;

    virtual std::uint64_t processId() const;
    // False only when no process `pid` exists.
    virtual bool processRunning(std::uint64_t pid) const;
};

// The operating system itself.
const System& native();

}  // namespace velmora::os
