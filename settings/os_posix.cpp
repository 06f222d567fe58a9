#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "os.h"

namespace velmora::os {
namespace {

namespace fs = std::filesystem;

std::error_code lastError() {
    return {errno, std::generic_category()};
}

int fd(const File& file) {
    return static_cast<int>(file.handle());
}

// How many links a path may pass through, as the kernel allows.
constexpr int kMaxLinks = 40;

// The kernel's protected-links rule, for the link `link` (its lstat in
// `s`): this process's user owns it, or its owner owns its folder or the
// file it leads to.
bool mayFollow(const fs::path& link, const struct stat& s) {
    if (s.st_uid == ::geteuid()) return true;
    struct stat other {};
    fs::path folder = link.parent_path().empty() ? fs::path(".") : link.parent_path();
    if (::stat(folder.c_str(), &other) == 0 && other.st_uid == s.st_uid) return true;
    return ::stat(link.c_str(), &other) == 0 && other.st_uid == s.st_uid;
}

// The folder that holds `file`, for reading.
fs::path folderOf(const fs::path& file) {
    return file.parent_path().empty() ? fs::path(".") : file.parent_path();
}

}  // namespace

File::~File() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<fs::path> System::executablePath() const {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return lastError();
        if (static_cast<std::size_t>(n) < buffer.size())
            return fs::path(std::string(buffer.data(), static_cast<std::size_t>(n)));
        buffer.resize(buffer.size() * 2);
    }
}

Result<fs::path> System::homeFolder() const {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home);
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error != 0) return std::error_code(error, std::generic_category());
    if (!found || !entry.pw_dir || entry.pw_dir[0] != '/')
        return std::make_error_code(std::errc::no_such_file_or_directory);
    return fs::path(entry.pw_dir);
}

Result<fs::path> System::resolveLinks(const fs::path& path) const {
    fs::path current = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat s {};
        if (::lstat(current.c_str(), &s) != 0) {
            if (errno == ENOENT) return current;
            return lastError();
        }
        if (!S_ISLNK(s.st_mode)) return current;
        if (!mayFollow(current, s)) return std::make_error_code(std::errc::permission_denied);
        std::vector<char> buffer(static_cast<std::size_t>(s.st_size > 0 ? s.st_size : 255) + 1);
        ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
        if (n < 0) return lastError();
        // The link changed under us when it no longer fits; read it again.
        if (static_cast<std::size_t>(n) == buffer.size()) continue;
        fs::path target(std::string(buffer.data(), static_cast<std::size_t>(n)));
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return std::make_error_code(std::errc::too_many_symbolic_link_levels);
}

Result<Status> System::status(const fs::path& path) const {
    struct stat s {};
    if (::stat(path.c_str(), &s) != 0) {
        if (errno == ENOENT) return Status{};
        return lastError();
    }
    return Status{S_ISREG(s.st_mode) ? Kind::regular : Kind::other,
                  static_cast<std::uintmax_t>(s.st_nlink), static_cast<unsigned>(s.st_mode & 07777),
                  static_cast<std::uint64_t>(s.st_uid), static_cast<std::uint64_t>(s.st_gid)};
}

std::error_code System::createFolders(const fs::path& folder) const {
    if (folder.empty()) return {};
    struct stat s {};
    if (::stat(folder.c_str(), &s) == 0)
        return S_ISDIR(s.st_mode) ? std::error_code()
                                  : std::make_error_code(std::errc::not_a_directory);
    if (errno != ENOENT) return lastError();
    if (folder.has_relative_path() && folder.parent_path() != folder)
        if (auto error = createFolders(folder.parent_path())) return error;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return lastError();
    return {};
}

namespace {

// Takes the flock on `fd`, waiting until `timedOut`.
std::error_code lockWaiting(int fd, const std::function<bool()>& timedOut) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return lastError();
        if (timedOut()) return std::make_error_code(std::errc::timed_out);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return {};
}

}  // namespace

Result<SaveLock> System::lockForSave(const fs::path& file, std::chrono::milliseconds wait) const {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::function<bool()> timedOut = [&] { return std::chrono::steady_clock::now() >= deadline; };
    for (;;) {
        struct stat before {};
        if (::stat(file.c_str(), &before) == 0 && !S_ISREG(before.st_mode))
            return std::make_error_code(std::errc::invalid_argument);
        // O_NONBLOCK: should a FIFO take the file's place after the check
        // above, opening it must not wait for a writer.
        SaveLock lock;
        lock.file = File(::open(file.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (lock.file.handle() < 0 && errno == ENOENT) {
            // No file yet: the folder is locked, and the file is looked
            // for again under that lock. A save that finds it there now
            // locks the file instead.
            File folder(::open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (folder.handle() >= 0) {
                if (auto error = lockWaiting(fd(folder), timedOut)) return error;
                struct stat now {};
                if (::lstat(file.c_str(), &now) != 0 && errno == ENOENT) {
                    lock.file = std::move(folder);
                    return lock;
                }
                if (timedOut()) return std::make_error_code(std::errc::timed_out);
                continue;
            }
            lock.file = File(
                ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666));
            // Another process made it meanwhile (or a dangling link took
            // its place, which O_EXCL refuses: give up in time).
            if (lock.file.handle() < 0 && errno == EEXIST) {
                if (timedOut()) return std::make_error_code(std::errc::timed_out);
                continue;
            }
            lock.created = lock.file.handle() >= 0;
        }
        if (lock.file.handle() < 0) return lastError();
        struct stat opened {};
        if (::fstat(fd(lock.file), &opened) != 0) return lastError();
        if (!S_ISREG(opened.st_mode)) return std::make_error_code(std::errc::invalid_argument);
        // Root opens a read-only file for writing all the same.
        if (!lock.created && (opened.st_mode & 0222) == 0)
            return std::make_error_code(std::errc::permission_denied);

        if (auto error = lockWaiting(fd(lock.file), timedOut)) return error;
        // The holder may have renamed a new file into place (or removed the
        // one it made): the lock then guards a file no one else will open.
        struct stat now {};
        if (::stat(file.c_str(), &now) == 0 && now.st_dev == opened.st_dev &&
            now.st_ino == opened.st_ino)
            return lock;
        if (timedOut()) return std::make_error_code(std::errc::timed_out);
    }
}

Result<std::string> System::readFile(const fs::path& path) const {
    File file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.handle() < 0) return lastError();
    struct stat s {};
    if (::fstat(fd(file), &s) != 0) return lastError();
    if (!S_ISREG(s.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    std::string contents;
    // The size is a hint: the file may grow or shrink while it is read.
    contents.resize(static_cast<std::size_t>(s.st_size) + 1);
    std::size_t have = 0;
    for (;;) {
        if (have == contents.size()) contents.resize(contents.size() * 2);
        ssize_t n = ::read(fd(file), contents.data() + have, contents.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return lastError();
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    contents.resize(have);
    return contents;
}

Result<File> System::createNew(const fs::path& path) const {
    File file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.handle() < 0) return lastError();
    return file;
}

Result<File> System::openForWriting(const fs::path& path) const {
    File file(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.handle() < 0) return lastError();
    struct stat s {};
    if (::fstat(fd(file), &s) != 0) return lastError();
    if (!S_ISREG(s.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    return file;
}

std::error_code System::write(File& file, std::string_view data) const {
    while (!data.empty()) {
        ssize_t n = ::write(fd(file), data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return lastError();
        if (n == 0) return std::make_error_code(std::errc::no_space_on_device);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::error_code System::truncate(File& file, std::uint64_t size) const {
    if (::ftruncate(fd(file), static_cast<off_t>(size)) != 0) return lastError();
    return {};
}

std::error_code System::reserve(File& file, std::uint64_t size) const {
    if (size == 0) return {};
    while (::fallocate(fd(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
        if (errno == EINTR) continue;
        if (errno == EOPNOTSUPP || errno == ENOSYS) return {};
        return lastError();
    }
    return {};
}

void System::setOwner(File& file, std::uint64_t owner, std::uint64_t group) const {
    if (::fchown(fd(file), static_cast<uid_t>(owner), static_cast<gid_t>(group)) != 0 &&
        ::fchown(fd(file), static_cast<uid_t>(-1), static_cast<gid_t>(group)) != 0) {
        // Neither owner nor group can be given: the file stays the caller's.
    }
}

std::error_code System::setMode(File& file, unsigned mode) const {
    if (::fchmod(fd(file), static_cast<mode_t>(mode)) != 0) return lastError();
    return {};
}

std::error_code System::flush(File& file) const {
    if (::fsync(fd(file)) != 0) return lastError();
    return {};
}

std::error_code System::close(File& file) const {
    // Linux releases the descriptor even when close fails: never retry it.
    if (::close(static_cast<int>(file.release())) != 0) return lastError();
    return {};
}

std::error_code System::replace(const fs::path& from, const fs::path& to) const {
    if (::rename(from.c_str(), to.c_str()) != 0) return lastError();
    return {};
}

std::error_code System::flushFolder(const fs::path& file) const {
    File folder(::open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be read (mode 0300, say) cannot be synced either.
    if (folder.handle() < 0) return errno == EACCES ? std::error_code() : lastError();
    if (::fsync(fd(folder)) != 0 && errno != EINVAL) return lastError();
    return {};
}

std::error_code System::remove(const fs::path& path) const {
    if (::unlink(path.c_str()) != 0) return lastError();
    return {};
}

std::uint64_t System::processId() const {
    return static_cast<std::uint64_t>(::getpid());
}

bool System::processRunning(std::uint64_t pid) const {
    if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max()))
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

const System& native() {
    static const System system;
    return system;
}

}  // namespace velmora::os
