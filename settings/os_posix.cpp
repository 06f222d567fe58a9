#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

Result<std::string> System::readFile(const fs::path& path, std::size_t limit) const {
    File file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.handle() < 0) return lastError();
    struct stat s {};
    if (::fstat(fd(file), &s) != 0) return lastError();
    if (!S_ISREG(s.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    if (static_cast<std::uint64_t>(s.st_size) > limit)
        return std::make_error_code(std::errc::file_too_large);
    // The size is a hint: the file may grow or shrink while it is read, and
    // is read no further than one byte past the limit.
    std::string contents(limit + 1, '\0');
    std::size_t have = 0;
    while (have < contents.size()) {
        ssize_t n = ::read(fd(file), contents.data() + have, contents.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return lastError();
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > limit) return std::make_error_code(std::errc::file_too_large);
    contents.resize(have);
    return contents;
}

std::uint64_t System::processId() const {
    return static_cast<std::uint64_t>(::getpid());
}

const System& native() {
    static const System system;
    return system;
}

}  // namespace velmora::os
