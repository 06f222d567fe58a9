#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "replace.h"
#include "replace_shared.h"

namespace velmora::replace {

namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

using detail::error;
using detail::newTemporaryName;
using detail::stemFor;

constexpr int kMaxLinks = 40;
constexpr int kMaxTries = 8;  // walks again when a name changed under the walk
constexpr int kMaxRounds = 4096;

// A descriptor, closed when it goes.
struct Descriptors {
    static int none() { return -1; }
    static void close(int fd) { ::close(fd); }
};
using Fd = detail::Owned<Descriptors>;

// Whether `user` is granted `want` (rwx bits, 2 for write) on a file of
// `st`, by its permission bits as the kernel reads them (the owner's class,
// else the group's, else everyone's; ACLs aside). Root is granted writing.
bool granted(uid_t user, const struct stat& st, unsigned want) {
    if (user == 0) return true;
    unsigned bits = st.st_mode & 0777;
    if (st.st_uid == user) return ((bits >> 6) & want) == want;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    bool member = false;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        member = entry.pw_gid == st.st_gid;
        int count = 64;
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
            groups.resize(static_cast<std::size_t>(count));
            ::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count);
        }
        groups.resize(static_cast<std::size_t>(std::max(count, 0)));
        member = member || std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
    }
    if (member) return ((bits >> 3) & want) == want;
    return (bits & want) == want;
}

std::vector<std::string> namesIn(std::string_view path) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > at) names.emplace_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return names;
}

Fd openRoot(bool absolute) {
    return Fd(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Where a walk ended: the folder, and the name in it that is no link.
struct Found {
    Fd folder;
    std::string name;
    bool exists = false;
    struct stat st {};
    std::vector<uid_t> linkOwners;  // of the links followed that the writer does not own
};

// Gives what `fd` is (a folder or file just made) the owner and group of
// `folder`, as far as this process may: root gives both, another user at
// most a group of their own.
void takeOwnerOf(int folder, int fd) {
    struct stat parent {};
    if (::fstat(folder, &parent) != 0) return;
    if (::fchown(fd, parent.st_uid, parent.st_gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), parent.st_gid) != 0) {
        // Neither can be given: it stays the writer's.
    }
}

std::error_code walk(const std::string& path, const Options& options, Found& found) {
    if (path.empty()) return error(std::errc::no_such_file_or_directory);
    if (path.back() == '/') return error(std::errc::is_a_directory);
    const uid_t writer = ::geteuid();
    Fd folder = openRoot(path.front() == '/');
    if (!folder) return lastError();
    std::vector<std::string> first = namesIn(path);
    std::deque<std::string> names(first.begin(), first.end());
    int links = 0;
    int rounds = 0;  // of names met again, bounded against a folder made and removed for ever
    while (!names.empty()) {
        std::string name = std::move(names.front());
        names.pop_front();
        const bool last = names.empty();
        if (name == "." || name == "..") {
            if (last) return error(std::errc::is_a_directory);
            if (name == ".") continue;
        }
        struct stat st {};
        if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return lastError();
            if (last) {
                found.folder = std::move(folder);
                found.name = std::move(name);
                found.exists = false;
                return {};
            }
            if (!options.createFolders) return lastError();
            const bool made = ::mkdirat(folder.get(), name.c_str(), 0700) == 0;
            if (!made && errno != EEXIST) return lastError();
            if (made) {
                Fd made(::openat(folder.get(), name.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (made) takeOwnerOf(folder.get(), made.get());
            }
            names.push_front(std::move(name));  // walked into as any folder
            if (++rounds > kMaxRounds) return error(std::errc::device_or_resource_busy);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks) return error(std::errc::too_many_symbolic_link_levels);
            struct stat here {};
            if (::fstat(folder.get(), &here) != 0) return lastError();
            LinkFacts facts{(here.st_mode & S_ISVTX) && (here.st_mode & S_IWOTH), writer, st.st_uid,
                            here.st_uid};
            if (!followsLink(facts)) return error(std::errc::permission_denied);
            if (st.st_uid != writer) found.linkOwners.push_back(st.st_uid);
            std::string target(static_cast<std::size_t>(std::max<off_t>(st.st_size, 255)) + 1,
                               '\0');
            ssize_t n = ::readlinkat(folder.get(), name.c_str(), target.data(), target.size());
            if (n < 0) return lastError();
            if (static_cast<std::size_t>(n) == target.size()) {
                names.push_front(std::move(name));  // it grew since: read it again
                continue;
            }
            target.resize(static_cast<std::size_t>(n));
            if (target.empty()) return error(std::errc::no_such_file_or_directory);
            std::vector<std::string> more = namesIn(target);
            if (target.back() == '/' && last) return error(std::errc::is_a_directory);
            names.insert(names.begin(), more.begin(), more.end());
            if (names.empty()) return error(std::errc::is_a_directory);  // a link to "/"
            if (target.front() == '/') {
                folder = openRoot(true);
                if (!folder) return lastError();
            }
            continue;
        }
        if (last) {
            found.folder = std::move(folder);
            found.name = std::move(name);
            found.exists = true;
            found.st = st;
            return {};
        }
        Fd next(
            ::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            // A link put in its place since: met as a link on the next round.
            if ((errno == ENOTDIR || errno == ELOOP) && ++links <= kMaxLinks) {
                struct stat now {};
                if (::fstatat(folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(now.st_mode)) {
                    names.push_front(std::move(name));
                    continue;
                }
                errno = ENOTDIR;
            }
            return lastError();
        }
        folder = std::move(next);
    }
    return error(std::errc::is_a_directory);
}

// The signals that end the process, whose handler removes a named
// temporary first; SIGPIPE among them, since a run writing a file may
// still be ended by a closed pipe of its messages. SIGKILL cannot be
// caught, and SIGXFSZ is ignored while a file is written, so that the
// write reports EFBIG and the failure is handled like any other.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGALRM, SIGUSR1,
                                  SIGUSR2, SIGPWR,  SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE};
constexpr int kSignalCount = static_cast<int>(std::size(kEndingSignals));

// What the handler reads: a fixed buffer and a flag set only once it is whole.
char armedName[NAME_MAX + 1];
volatile int armedFolder = -1;
volatile std::sig_atomic_t armed = 0;
struct sigaction before[kSignalCount];
bool replaced[kSignalCount];
struct sigaction fileSizeBefore;
// How many replacements are under way (threads may each have one); the
// handlers go in with the first and out with the last.
std::mutex handlersMutex;
int handlerUsers = 0;

extern "C" void removeAndEnd(int signal) {
    if (armed) ::unlinkat(armedFolder, armedName, 0);
    for (int i = 0; i < kSignalCount; ++i)
        if (kEndingSignals[i] == signal) ::sigaction(signal, &before[i], nullptr);
    ::raise(signal);  // delivered as the handler returns
}

void installHandlers() {
    std::lock_guard lock(handlersMutex);
    if (handlerUsers++ > 0) return;
    for (int i = 0; i < kSignalCount; ++i) {
        replaced[i] = false;
        if (::sigaction(kEndingSignals[i], nullptr, &before[i]) != 0) continue;
        // An ignored signal stays ignored; one a handler of the program's
        // own takes is left to it.
        if (before[i].sa_handler != SIG_DFL || (before[i].sa_flags & SA_SIGINFO)) continue;
        struct sigaction action {};
        action.sa_handler = removeAndEnd;
        sigemptyset(&action.sa_mask);
        replaced[i] = ::sigaction(kEndingSignals[i], &action, nullptr) == 0;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &fileSizeBefore);
}

void removeHandlers() {
    std::lock_guard lock(handlersMutex);
    if (handlerUsers == 0 || --handlerUsers > 0) return;
    armed = 0;
    for (int i = 0; i < kSignalCount; ++i)
        if (replaced[i]) ::sigaction(kEndingSignals[i], &before[i], nullptr);
    ::sigaction(SIGXFSZ, &fileSizeBefore, nullptr);
}

void arm(int folder, const std::string& name) {
    armed = 0;
    if (name.size() > NAME_MAX) return;
    std::memcpy(armedName, name.c_str(), name.size() + 1);
    armedFolder = folder;
    armed = 1;
}

bool processGone(std::uint64_t pid) {
    if (pid == 0 || pid > static_cast<std::uint64_t>(INT_MAX)) return true;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// A run killed where no handler could run leaves its named temporary: one
// of ours whose process is gone (or has this process's number, reused, as
// this one has made none yet) is removed. Nothing else is touched, whatever
// its name: it must also be the writer's, 0600, with one name.
void removeStaleTemporaries(int folder, const std::string& name) {
    Fd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) return;
    DIR* dir = ::fdopendir(listing.get());
    if (!dir) return;
    listing.release();
    const std::string stem = stemFor<char>(name);
    const auto self = static_cast<std::uint64_t>(::getpid());
    while (const dirent* entry = ::readdir(dir)) {
        auto pid = detail::temporaryOwner<char>(entry->d_name, stem);
        if (!pid || (*pid != self && !processGone(*pid))) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600 ||
            st.st_nlink != 1)
            continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// An unnamed file, gone with its last descriptor, for text that is written
// into another file in place.
Fd scratchFile(int folder) {
    Fd fd(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd) return fd;
    const char* tmp = std::getenv("TMPDIR");
    std::string place = tmp && tmp[0] == '/' ? tmp : "/tmp";
    fd.reset(::open(place.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd) return fd;
    std::string pattern = place + "/.velmora.XXXXXX";
    fd.reset(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd) ::unlink(pattern.c_str());
    return fd;
}

// Gives the file `fd` an unnamed O_TMPFILE holds the name `name` in
// `folder`. Through /proc first, which needs no privilege.
bool linkInto(int fd, int folder, const std::string& name) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    return ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0;
}

// Up to `want` bytes of `fd` at `offset`, for readWhole.
std::error_code readAt(int fd, char* at, std::size_t want, std::size_t offset, std::size_t& got) {
    ssize_t n;
    do {
        n = ::pread(fd, at, want, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EBADF ? error(std::errc::permission_denied) : lastError();
    got = static_cast<std::size_t>(n);
    return {};
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Copies `size` bytes of `from` over the start of `to`.
bool copyInto(int from, int to, std::uint64_t size) {
    off_t in = 0, out = 0;
    while (static_cast<std::uint64_t>(in) < size) {
        std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - in, std::uint64_t(1) << 30));
        ssize_t n = ::copy_file_range(from, &in, to, &out, chunk, 0);
        if (n > 0) continue;
        if (n == 0) {
            errno = EIO;  // the scratch file ended early
            return false;
        }
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return false;
        std::vector<char> buffer(1 << 20);
        while (static_cast<std::uint64_t>(in) < size) {
            std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(size - in, buffer.size()));
            ssize_t got = ::pread(from, buffer.data(), want, in);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                if (got == 0) errno = EIO;
                return false;
            }
            std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
            while (!piece.empty()) {
                ssize_t put = ::pwrite(to, piece.data(), piece.size(), out);
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) {
                    if (put == 0) errno = ENOSPC;
                    return false;
                }
                piece.remove_prefix(static_cast<std::size_t>(put));
                out += put;
            }
            in += got;
        }
    }
    return true;
}

// Takes the flock on `fd`, waiting until `deadline`.
std::error_code lockUntil(int fd, std::chrono::steady_clock::time_point deadline) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return lastError();
        if (std::chrono::steady_clock::now() >= deadline) return error(std::errc::timed_out);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return {};
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

using detail::Mode;

}  // namespace

std::optional<int> descriptorNamed(std::string_view name) {
    if (name == "/dev/stdout") return 1;
    if (name == "/dev/stderr") return 2;
    for (std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!name.starts_with(folder)) continue;
        std::string_view digits = name.substr(folder.size());
        if (digits.empty() || digits.size() > 9) return std::nullopt;
        int fd = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            fd = fd * 10 + (c - '0');
        }
        return fd;
    }
    return std::nullopt;
}

struct Replacement::State {
    Mode mode = Mode::direct;
    Fd folder;
    std::string name;
    struct stat old {};         // the file that stood there (create: none)
    Fd target;                  // that file, open for writing (inPlace, rename, direct)
    int direct = -1;            // where writes go straight (direct)
    Fd temporary;               // where the rest write
    std::string temporaryName;  // its name, while it has one
    bool unnamed = false;       // an O_TMPFILE, named only to be renamed
    std::uint64_t written = 0;
    Fd lock;
    bool lockMadeFile = false;  // the lock made the file, empty, to have one to lock
    bool done = false;
    bool newFileTakesFolderOwner = false;
};

namespace detail {

Mode modeOf(const Replacement::State& state) {
    return state.mode;
}

std::error_code append(Replacement::State& state, std::string_view data) {
    const int fd = state.mode == Mode::direct ? state.direct : state.temporary.get();
    if (!writeAll(fd, data)) return lastError();
    state.written += data.size();
    return {};
}

}  // namespace detail

namespace {

// The temporary beside the file. An O_TMPFILE leaves nothing should the
// process be killed; it can be given a name through /proc, or by root
// without it. Only where there is none are named ones made, and those that
// killed runs left removed first.
std::error_code makeTemporary(Replacement::State& st, bool unnamedAllowed) {
    const bool canLink =
        unnamedAllowed && (::access("/proc/self/fd", X_OK) == 0 || ::geteuid() == 0);
    if (canLink) {
        st.temporary.reset(::openat(st.folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (st.temporary) {
            st.unnamed = true;
            return {};
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
            return lastError();
    }
    removeStaleTemporaries(st.folder.get(), st.name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = newTemporaryName<char>(st.name, static_cast<std::uint64_t>(::getpid()));
        arm(st.folder.get(), name);
        st.temporary.reset(::openat(st.folder.get(), name.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (st.temporary) {
            st.temporaryName = name;
            return {};
        }
        armed = 0;
        if (errno != EEXIST) return lastError();
    }
    return error(std::errc::file_exists);
}

}  // namespace

std::error_code Replacement::open(const std::string& path, const Options& options) {
    discard();
    auto s = std::make_unique<State>();
    if (options.descriptorNames) {
        if (std::optional<int> fd = descriptorNamed(path)) {
            if (::fcntl(*fd, F_GETFL) < 0) return lastError();
            s->direct = *fd;
            state_ = std::move(s);
            return {};
        }
    }
    const uid_t writer = ::geteuid();
    const auto deadline = std::chrono::steady_clock::now() + options.lockWait;
    Found found;
    for (int tries = 0;; ++tries) {
        if (tries == kMaxTries) return error(std::errc::device_or_resource_busy);
        found = Found{};
        if (auto e = walk(path, options, found)) return e;
        if (found.exists && S_ISDIR(found.st.st_mode)) return error(std::errc::is_a_directory);
        if (found.exists && options.regularOnly && !S_ISREG(found.st.st_mode))
            return error(std::errc::invalid_argument);
        if (options.lockWait.count() > 0 && (!found.exists || S_ISREG(found.st.st_mode))) {
            s->lockMadeFile = false;
            if (found.exists) {
                s->lock.reset(::openat(found.folder.get(), found.name.c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            } else {
                s->lock.reset(
                    ::openat(found.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                if (!s->lock && errno == EACCES) {
                    // A folder that cannot be read cannot be locked: the file
                    // is made, empty, to be locked instead.
                    s->lock.reset(::openat(found.folder.get(), found.name.c_str(),
                                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                           0666));
                    if (!s->lock && errno == EEXIST) continue;
                    s->lockMadeFile = static_cast<bool>(s->lock);
                }
            }
            if (!s->lock) {
                if (errno == ENOENT || errno == ELOOP) continue;  // changed meanwhile
                return lastError();
            }
            if (auto e = lockUntil(s->lock.get(), deadline)) return e;
            // The holder may have put a new file in place meanwhile.
            struct stat now {};
            bool there =
                ::fstatat(found.folder.get(), found.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
            struct stat locked {};
            ::fstat(s->lock.get(), &locked);
            if (s->lockMadeFile) {
                found.exists = true;
                found.st = locked;
            }
            bool same = found.exists ? there && sameFile(now, locked) : !there;
            if (!same) {
                if (s->lockMadeFile) ::unlinkat(found.folder.get(), found.name.c_str(), 0);
                s->lockMadeFile = false;
                s->lock.reset();
                if (std::chrono::steady_clock::now() >= deadline)
                    return error(std::errc::timed_out);
                tries = 0;
                continue;
            }
        }
        if (!found.exists) {
            // A new file: each owner of a link followed must be able to make it.
            struct stat here {};
            if (::fstat(found.folder.get(), &here) != 0) return lastError();
            for (uid_t owner : found.linkOwners)
                if (!granted(owner, here, 3)) return error(std::errc::permission_denied);
            s->mode = Mode::create;
            break;
        }
        const bool regular = S_ISREG(found.st.st_mode);
        // Regular files without waiting: a FIFO put in its place must not
        // block the open, and is told apart by the check below.
        int flags = O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | (regular ? O_NONBLOCK : 0);
        Fd target(::openat(found.folder.get(), found.name.c_str(),
                           flags | (regular ? O_RDWR : O_WRONLY)));
        if (!target && regular && errno == EACCES)
            target.reset(::openat(found.folder.get(), found.name.c_str(), flags | O_WRONLY));
        if (!target) {
            if (errno == ELOOP || errno == ENOENT || errno == ENXIO) continue;  // changed meanwhile
            return lastError();
        }
        struct stat opened {};
        if (::fstat(target.get(), &opened) != 0) return lastError();
        if (!sameFile(opened, found.st)) continue;
        for (uid_t owner : found.linkOwners)
            if (!granted(owner, opened, 2)) return error(std::errc::permission_denied);
        if (regular && options.refuseReadOnly && (opened.st_mode & 0222) == 0 && !s->lockMadeFile)
            return error(std::errc::permission_denied);
        s->old = opened;
        if (!regular) {
            ::fcntl(target.get(), F_SETFL, ::fcntl(target.get(), F_GETFL) & ~O_NONBLOCK);
            s->direct = target.get();
            s->mode = Mode::direct;
        } else if (opened.st_uid == writer && opened.st_nlink == 1 && !s->lockMadeFile) {
            s->mode = Mode::rename;
        } else {
            s->mode = Mode::inPlace;
        }
        s->target = std::move(target);
        break;
    }
    s->folder = std::move(found.folder);
    s->name = std::move(found.name);
    s->newFileTakesFolderOwner = options.newFileTakesFolderOwner;
    if (s->mode == Mode::direct) {
        state_ = std::move(s);
        return {};
    }
    installHandlers();
    state_ = std::move(s);
    State& st = *state_;
    if (st.mode != Mode::inPlace) return makeTemporary(st, steps_.unnamedTemporaries());
    st.temporary = scratchFile(st.folder.get());
    if (!st.temporary) return lastError();
    return {};
}

std::error_code Replacement::readExisting(std::string& contents, std::size_t limit) {
    contents.clear();
    if (!state_ || !state_->target || state_->mode == Mode::direct) return {};
    const int fd = state_->target.get();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return lastError();
    return detail::readWhole(contents, static_cast<std::uint64_t>(st.st_size), limit,
                             std::bind_front(readAt, fd));
}

namespace detail {

// A device or a pipe: only closed.
std::error_code commitDirect(Replacement::State& s, const Steps& steps) {
    if (auto e = steps.before(Step::close)) return e;
    if (s.target && ::close(s.target.release()) != 0 && errno != EINTR) return lastError();
    s.done = true;
    return {};
}

// A file the writer does not own, or one with other hard links: the
// temporary copied over it.
std::error_code commitInPlace(Replacement::State& s, const Steps& steps) {
    // Room first: a full disk fails here, before a byte is written over.
    const int fd = s.target.get();
    if (s.written > 0) {
        while (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(s.written)) != 0) {
            if (errno == EINTR) continue;
            if (errno == EOPNOTSUPP || errno == ENOSYS) break;
            return lastError();
        }
    }
    if (auto e = steps.before(Step::write)) return e;
    if (!copyInto(s.temporary.get(), fd, s.written)) return lastError();
    if (::ftruncate(fd, static_cast<off_t>(s.written)) != 0) return lastError();
    if (auto e = steps.before(Step::sync)) return e;
    if (::fsync(fd) != 0) return lastError();
    if (auto e = steps.before(Step::close)) return e;
    if (::close(s.target.release()) != 0 && errno != EINTR) return lastError();
    s.done = true;
    return {};
}

// A new file, or one the writer owns: the temporary renamed over it.
std::error_code commitRenamed(Replacement::State& s, const Steps& steps) {
    if (auto e = steps.before(Step::sync)) return e;
    if (::fsync(s.temporary.get()) != 0) return lastError();
    // The old file's group and permission bits, or a new file's: its
    // folder's owner when asked for, and the bits the umask leaves.
    mode_t mode;
    if (s.mode == Mode::rename) {
        if (::fchown(s.temporary.get(), static_cast<uid_t>(-1), s.old.st_gid) != 0) {
            // A group the writer is not in: the file takes the writer's.
        }
        mode = s.old.st_mode & 07777;
    } else {
        if (s.newFileTakesFolderOwner) takeOwnerOf(s.folder.get(), s.temporary.get());
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // After the owner: a change of owner clears the set-ID bits.
    if (::fchmod(s.temporary.get(), mode) != 0) return lastError();
    if (auto e = steps.before(Step::close)) return e;
    if (!s.unnamed) {
        if (::close(s.temporary.release()) != 0 && errno != EINTR) return lastError();
    }
    if (auto e = steps.before(Step::rename)) return e;
    // What the name holds now is what was judged: anything else put there
    // meanwhile is not replaced.
    struct stat now {};
    bool there = ::fstatat(s.folder.get(), s.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (s.mode == Mode::rename ? !there || !sameFile(now, s.old) : there)
        return error(std::errc::file_exists);
    if (s.unnamed && s.mode == Mode::create) {
        if (!linkInto(s.temporary.get(), s.folder.get(), s.name)) return lastError();
    } else {
        if (s.unnamed) {
            std::string name;
            for (int attempt = 0; attempt < 100 && s.temporaryName.empty(); ++attempt) {
                name = newTemporaryName<char>(s.name, static_cast<std::uint64_t>(::getpid()));
                arm(s.folder.get(), name);
                if (linkInto(s.temporary.get(), s.folder.get(), name))
                    s.temporaryName = name;
                else if (errno != EEXIST)
                    return lastError();
            }
            if (s.temporaryName.empty()) return error(std::errc::file_exists);
        }
        if (::renameat(s.folder.get(), s.temporaryName.c_str(), s.folder.get(), s.name.c_str()) !=
            0)
            return lastError();
    }
    armed = 0;
    s.temporaryName.clear();
    s.temporary.reset();
    s.done = true;
    if (auto e = steps.before(Step::syncFolder)) return e;
    Fd folder(::openat(s.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be read (mode 0300, say) cannot be synced either.
    if (!folder && errno != EACCES) return lastError();
    if (folder && ::fsync(folder.get()) != 0 && errno != EINVAL) return lastError();
    return {};
}

}  // namespace detail

void Replacement::discard() {
    if (!state_) return;
    State& s = *state_;
    if (!s.temporaryName.empty()) ::unlinkat(s.folder.get(), s.temporaryName.c_str(), 0);
    if (s.lockMadeFile && !s.done) {
        // The empty file the lock made goes with a save that failed.
        struct stat now {};
        struct stat made {};
        if (::fstat(s.lock.get(), &made) == 0 &&
            ::fstatat(s.folder.get(), s.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(now, made) && now.st_size == 0)
            ::unlinkat(s.folder.get(), s.name.c_str(), 0);
    }
    if (s.mode != Mode::direct) removeHandlers();
    state_.reset();
}

Replacement::Replacement(const Steps& steps) : steps_(steps) {}

Replacement::~Replacement() {
    discard();
}

}  // namespace velmora::replace
