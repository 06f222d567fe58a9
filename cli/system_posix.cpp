#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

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
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

int openForReading(const std::string& name) {
    return ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
}

int openForWriting(const std::string& name) {
    return ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
}

void close(int fd) {
    ::close(fd);
}

std::ptrdiff_t read(int fd, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool writeAll(int fd, const char* data, std::size_t size) {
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

}  // namespace

std::optional<FileId> identify(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return idOf(st);
}

std::optional<FileId> identify(const std::string& name) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return std::nullopt;
    return idOf(st);
}

int createBeside(const std::string& target, std::string& name) {
    std::string base = target.substr(folderOf(target).size());
    std::string pattern = folderOf(target) + "." + base + ".XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) name = pattern;
    return fd;
}

bool copyPermissions(int fd, const std::string& target) {
    struct stat st;
    mode_t mode;
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    return ::fchmod(fd, mode) == 0;
}

bool flush(int fd) {
    return ::fsync(fd) == 0 || errno == EINVAL;  // EINVAL: a file that cannot be synced
}

std::string followLinks(const std::string& name) {
    char resolved[PATH_MAX];
    return ::realpath(name.c_str(), resolved) ? std::string(resolved) : name;
}

bool replace(const std::string& from, const std::string& target) {
    return ::rename(from.c_str(), target.c_str()) == 0;
}

void remove(const std::string& name) {
    ::unlink(name.c_str());
}

std::string describe(int error) {
    return std::strerror(error);
}

}  // namespace velmora::filter::sys
