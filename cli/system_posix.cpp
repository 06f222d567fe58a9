#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "system.h"

namespace velmora::filter::sys {

std::vector<std::string> commandLine(int argc, char** argv) {
    return {argv + 1, argv + argc};
}

void prepareStandardStreams() {
    for (int fd : {kStandardInput, kStandardOutput, kStandardError}) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor is `fd` itself.
        ::open("/dev/null", fd == kStandardInput ? O_WRONLY : O_RDONLY);
    }
}

bool localeIsUtf8() {
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return true;
    // A locale that is not installed leaves the C one in force, though its
    // name (en_US.UTF-8) still says what the user's terminal and files hold.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        std::string_view name(value);
        std::size_t dot = name.find('.');
        if (dot == std::string_view::npos) return false;
        std::string_view codeset = name.substr(dot + 1, name.find('@', dot) - dot - 1);
        return strcasecmp(std::string(codeset).c_str(), "UTF-8") == 0 ||
               strcasecmp(std::string(codeset).c_str(), "utf8") == 0;
    }
    return false;
}

int System::openForReading(const std::string& name) const {
    return ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
}

int System::openForWriting(const std::string& name) const {
    return ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
}

bool System::close(int fd) const {
    // Linux frees the descriptor even when close is interrupted: no retry.
    return ::close(fd) == 0 || errno == EINTR;
}

std::ptrdiff_t System::read(int fd, char* buffer, std::size_t size) const {
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool System::writeAll(int fd, const char* data, std::size_t size) const {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

FileId idOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            S_ISREG(st.st_mode)};
}

// The folder part of `name`, with its final slash; "" for the current one.
std::string folderOf(const std::string& name) {
    std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// The signals that end the process and remove a file being written first:
// those a user or another program sends whose default is to end it. SIGKILL
// cannot be caught; SIGXFSZ is ignored while writing, so the write reports it.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGPWR};
// The signal mask before createBeside held them back, while it does.
sigset_t maskBeforeHold;
bool signalsHeld = false;

// Between a temporary file's creation and its handlers being in place a
// signal would end the process and leave the file; held back, it waits.
// The file is made on the main thread before the writer thread starts,
// which then inherits the mask as released.
void holdEndingSignals() {
    if (signalsHeld) return;
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : kEndingSignals) sigaddset(&ending, signal);
    signalsHeld = ::pthread_sigmask(SIG_BLOCK, &ending, &maskBeforeHold) == 0;
}

void releaseEndingSignals() {
    if (!signalsHeld) return;
    signalsHeld = false;
    ::pthread_sigmask(SIG_SETMASK, &maskBeforeHold, nullptr);
}

}  // namespace

std::optional<FileId> System::identify(int fd) const {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return idOf(st);
}

std::optional<FileId> System::identify(const std::string& name) const {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return std::nullopt;
    return idOf(st);
}

std::string temporaryPrefix(const std::string& target, std::uint64_t pid) {
    std::string folder = folderOf(target);
    return folder + "." + target.substr(folder.size()) + "." + std::to_string(pid) + ".";
}

int System::createBeside(const std::string& target, std::string& name) const {
    std::string pattern = temporaryPrefix(target, processId()) + "XXXXXX";
    holdEndingSignals();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
        name = pattern;
    else
        releaseEndingSignals();
    return fd;
}

std::vector<std::string> System::namesBeside(const std::string& target) const {
    std::string folder = folderOf(target);
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) names.push_back(folder + entry->d_name);
    ::closedir(dir);
    return names;
}

std::uint64_t System::processId() const {
    return static_cast<std::uint64_t>(::getpid());
}

bool System::processRunning(std::uint64_t pid) const {
    if (pid == 0 || pid > static_cast<std::uint64_t>(INT_MAX)) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool System::copyPermissions(int fd, const std::string& target) const {
    struct stat st;
    mode_t mode;
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
        // Before the mode: a change of owner clears the set-ID bits. A user
        // who may not give the file away keeps it as their own, in FILE's
        // group when they belong to it.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0 &&
            ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
            // Nor to that group: the file is theirs in their own group, as a
            // file they make is, which is no failure.
        }
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    return ::fchmod(fd, mode) == 0;
}

bool System::flush(int fd) const {
    return ::fsync(fd) == 0 || errno == EINVAL;  // EINVAL: a file that cannot be synced
}

namespace {

// The kernel's protected-links rule, for the link `link` (its lstat in
// `st`): this process's user owns it, or its owner owns its folder or the
// file it leads to.
bool mayFollow(const std::string& link, const struct stat& st) {
    if (st.st_uid == ::geteuid()) return true;
    struct stat other;
    std::string folder = folderOf(link);
    if (::stat(folder.empty() ? "." : folder.c_str(), &other) == 0 && other.st_uid == st.st_uid)
        return true;
    return ::stat(link.c_str(), &other) == 0 && other.st_uid == st.st_uid;
}

// Whether each link that `name` passes through in turn may be followed.
bool linksMayBeFollowed(const std::string& name) {
    std::string path = name;
    for (int links = 0; links < 40; ++links) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        if (!mayFollow(path, st)) return false;
        char target[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) return true;
        std::string next(target, static_cast<std::size_t>(n));
        path = next.starts_with('/') ? next : folderOf(path) + next;
    }
    return true;  // a loop, which opening reports
}

}  // namespace

std::optional<std::string> System::followLinks(const std::string& name) const {
    // The links are read here, so the kernel's rule would not apply to them.
    if (!linksMayBeFollowed(name)) {
        errno = EACCES;
        return std::nullopt;
    }
    char resolved[PATH_MAX];
    if (::realpath(name.c_str(), resolved)) return resolved;
    // A link to a file not made yet: its target, one link at a time, as
    // many as the system itself would follow.
    std::string path = name;
    for (int links = 0; links < 40; ++links) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char target[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) return name;
        std::string next(target, static_cast<std::size_t>(n));
        path = next.starts_with('/') ? next : folderOf(path) + next;
    }
    return name;
}

std::optional<int> System::descriptorNamed(const std::string& name) const {
    if (name == "/dev/stdout") return kStandardOutput;
    if (name == "/dev/stderr") return kStandardError;
    for (std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!name.starts_with(folder)) continue;
        std::string_view digits = std::string_view(name).substr(folder.size());
        int fd = -1;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
        bool whole =
            !digits.empty() && digits.front() != '-' && end == digits.data() + digits.size();
        if (error == std::errc() && whole) return fd;
    }
    return std::nullopt;
}

bool System::replace(const std::string& from, const std::string& target) const {
    return ::rename(from.c_str(), target.c_str()) == 0;
}

bool System::flushFolder(const std::string& target) const {
    std::string folder = folderOf(target);
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be read (mode 0300, say) cannot be synced either.
    if (fd < 0) return errno == EACCES;
    bool done = ::fsync(fd) == 0 || errno == EINVAL;
    int error = errno;
    ::close(fd);
    errno = error;
    return done;
}

void System::remove(const std::string& name) const {
    ::unlink(name.c_str());
}

std::string describe(int error) {
    return std::strerror(error);
}

namespace {

// The file to remove, as a signal handler may read it: a fixed buffer and a
// flag set only once the buffer is whole.
char interruptedFile[PATH_MAX];
volatile std::sig_atomic_t removeInterrupted = 0;
// SIGXFSZ as it was before a file was being written, while it is ignored.
struct sigaction fileSizeAction;
bool fileSizeIgnored = false;

extern "C" void removeAndEnd(int signal) {
    if (removeInterrupted) ::unlink(interruptedFile);
    ::signal(signal, SIG_DFL);
    ::raise(signal);  // delivered as the handler returns
}

}  // namespace

void System::removeIfInterrupted(const std::string& name) const {
    // The signals createBeside held back arrive once the handlers are in
    // place, so they remove the file they would have left.
    struct Release {
        ~Release() { releaseEndingSignals(); }
    } release;
    removeInterrupted = 0;
    if (fileSizeIgnored) ::sigaction(SIGXFSZ, &fileSizeAction, nullptr);
    fileSizeIgnored = false;
    if (name.empty()) return;
    // Ignored, SIGXFSZ lets the write fail with EFBIG, which is reported and
    // the file removed like any other failure.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    fileSizeIgnored = ::sigaction(SIGXFSZ, &ignore, &fileSizeAction) == 0;
    if (name.size() >= sizeof interruptedFile) return;
    std::memcpy(interruptedFile, name.c_str(), name.size() + 1);
    removeInterrupted = 1;
    for (int signal : kEndingSignals) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
        action = {};
        action.sa_handler = removeAndEnd;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

const System& native() {
    static const System system;
    return system;
}

}  // namespace velmora::filter::sys
