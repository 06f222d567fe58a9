#include "settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "file_ops.h"
#include "ini.h"

namespace velmora {
namespace {

constexpr std::string_view kSection = "Main";

// The whole file; nullopt when there is none. A file that is there but
// cannot be read is an error, so that a save never replaces what it could
// not see.
std::optional<std::string> readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::error_code error;
        if (!std::filesystem::exists(file, error) && !error) return std::nullopt;
        throw std::runtime_error("unreadable");
    }
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad()) throw std::runtime_error("unreadable");
    return std::move(contents).str();
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes `contents` to a temporary file beside `file` and renames it over
// `file`: a reader sees the old file or the new one, never a part of one.
bool replaceFile(const std::filesystem::path& file, std::string_view contents,
                 const detail::FileOps& ops) {
    std::filesystem::path temporary = file;
    temporary += ".tmp" + std::to_string(::getpid());
    int fd = ops.createFile(temporary);
    if (fd < 0) return false;
    struct stat old {};
    bool written = writeAll(fd, contents) &&
                   (::stat(file.c_str(), &old) != 0 || ::fchmod(fd, old.st_mode & 07777) == 0) &&
                   ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (written && ops.rename(temporary, file)) return true;
    ::unlink(temporary.c_str());
    return false;
}

void writeValue(const std::filesystem::path& file, std::string_view key, int value,
                const detail::FileOps& ops) {
    bool written = false;
    try {
        ini::IniText text(readFile(file).value_or(""));
        text.set(kSection, key, std::to_string(value));
        written = replaceFile(file, text.text(), ops);
    } catch (const std::exception&) {
    }
    if (!written) throw SettingsError("Unable to write to " + file.string());
}

int readValue(const ini::IniText& text, std::string_view key, int fallback) {
    auto value = text.value(kSection, key);
    if (!value) return fallback;
    return ini::parseInteger(*value).value_or(fallback);
}

}  // namespace

std::filesystem::path settingsPathFor(const std::filesystem::path& executable) {
    return std::filesystem::path(executable).replace_extension(".ini");
}

StoredSettings loadSettings(const std::filesystem::path& file) {
    StoredSettings s;
    try {
        auto contents = readFile(file);
        if (!contents) return s;
        const ini::IniText text(*contents);
        s.mode = readValue(text, "mode", s.mode);
        s.lat = readValue(text, "lat", 0) != 0;
        s.amp = readValue(text, "amp", 0) != 0;
        s.dol = readValue(text, "dol", 0) != 0;
        s.apo = readValue(text, "apo", 0) != 0;
        s.quo = readValue(text, "quo", 0) != 0;
        s.bm = readValue(text, "bm", 0) != 0;
    } catch (const std::exception&) {
        return StoredSettings{};
    }
    return s;
}

void saveSettings(const std::filesystem::path& file, const ControlStates& states) {
    detail::saveSettings(file, states, detail::systemFileOps());
}

namespace detail {

const FileOps& systemFileOps() {
    static const FileOps ops{
        [](const std::filesystem::path& path) {
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno == EEXIST) {  // left by a run that died mid-save
                ::unlink(path.c_str());
                fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            }
            return fd;
        },
        [](const std::filesystem::path& from, const std::filesystem::path& to) {
            return ::rename(from.c_str(), to.c_str()) == 0;
        },
    };
    return ops;
}

void saveSettings(const std::filesystem::path& file, const ControlStates& s, const FileOps& ops) {
    if (s.nul || s.cif || s.uni) writeValue(file, "mode", s.nul ? 1 : s.cif ? 2 : 3, ops);
    const std::pair<std::string_view, bool> flags[] = {
        {"lat", s.lat},    {"amp", s.amp},    {"quo", s.quote},
        {"apo", s.apostr}, {"dol", s.dollar}, {"bm", s.bolmen},
    };
    for (auto [key, on] : flags) writeValue(file, key, on ? 1 : 0, ops);
}

}  // namespace detail
}  // namespace velmora
