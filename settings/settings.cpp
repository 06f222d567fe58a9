#include "settings.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ini.h"
#include "os.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSection = "Main";

// Long enough for another instance to save a file of many megabytes, or to
// save several times over while this one waits (the lock is not taken in
// turn), on a machine that is busy. Short enough that a lock someone holds
// for ever lets the window close after a wait a user sits through (the
// window keeps painting meanwhile). The wait ends as soon as the lock is had.
constexpr std::chrono::seconds kLockWait{10};

// The seven writes of a save, in their order.
std::vector<std::pair<std::string_view, int>> writesFor(const ControlStates& s) {
    std::vector<std::pair<std::string_view, int>> writes;
    if (s.nul || s.cif || s.uni) writes.emplace_back("mode", s.nul ? 1 : s.cif ? 2 : 3);
    const std::pair<std::string_view, bool> flags[] = {
        {"lat", s.lat},    {"amp", s.amp},    {"quo", s.quote},
        {"apo", s.apostr}, {"dol", s.dollar}, {"bm", s.bolmen},
    };
    for (auto [key, on] : flags) writes.emplace_back(key, on ? 1 : 0);
    return writes;
}

// A file saved as "Unicode" stays UTF-16LE; any other stays bytes as they
// were, a UTF-8 byte-order mark kept.
std::string savedText(std::string before, const ControlStates& states) {
    std::optional<ini::Utf16Text> wide = ini::fromUtf16le(before);
    ini::IniText text(wide ? std::move(wide->utf8) : std::move(before));
    for (auto [key, value] : writesFor(states)) text.set(kSection, key, std::to_string(value));
    if (!wide) return std::move(text).text();
    wide->utf8 = std::move(text).text();
    return ini::toUtf16le(*wide);
}

int readValue(const ini::IniText& text, std::string_view key, int fallback) {
    auto value = text.value(kSection, key);
    if (!value) return fallback;
    return ini::parseInteger(*value).value_or(fallback);
}

std::string shown(const fs::path& path) {
    auto utf8 = path.u8string();
    return {utf8.begin(), utf8.end()};
}

// "<name>.tmp<pid>", the temporary file a save of `file` writes.
fs::path temporaryFor(const fs::path& file, std::uint64_t pid) {
    fs::path temporary = file;
    temporary += ".tmp" + std::to_string(pid);
    return temporary;
}

// The pid in a name that is exactly "<name>.tmp<pid>", as temporaryFor
// writes it.
std::optional<std::uint64_t> temporaryOwner(const fs::path::string_type& name,
                                            const fs::path::string_type& prefix) {
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 19 ||
        name.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    std::uint64_t pid = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || (i == prefix.size() && name[i] == '0'))
            return std::nullopt;
        pid = pid * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    return pid;
}

// A save killed part-way leaves its temporary file; under the lock no
// other save is writing one, so those whose process is gone are stale, and
// so is one with this process's number (reused from a process killed
// earlier), which would otherwise stand in the way of this save's own.
void removeStaleTemporaries(const fs::path& file, const os::System& system) {
    const fs::path::string_type prefix = file.filename().native() + fs::path(".tmp").native();
    fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        auto pid = temporaryOwner(it->path().filename().native(), prefix);
        if (pid && (*pid == system.processId() || !system.processRunning(*pid)))
            (void)system.remove(it->path());
    }
}

// Writes a new file beside `file` and puts it in its place, durably. The
// new file gets the old one's owner, group and permission bits (`old`),
// so that root saving a user's file leaves it the user's.
std::error_code replaceWhole(const fs::path& file, std::string_view contents,
                             const std::optional<os::Status>& old, bool& replaced,
                             const os::System& system) {
    const fs::path temporary = temporaryFor(file, system.processId());
    auto created = system.createNew(temporary);
    if (!created) return created.error();
    std::error_code error = system.write(*created, contents);
    if (!error && old) {
        system.setOwner(*created, old->owner, old->group);
        error = system.setMode(*created, old->mode);
    }
    if (!error) error = system.flush(*created);
    if (auto closing = system.close(*created); !error) error = closing;
    if (!error) error = system.replace(temporary, file);
    if (error) {
        (void)system.remove(temporary);
        return error;
    }
    replaced = true;
    return system.flushFolder(file);
}

// Another name for the same file would be cut off by a replacement. The
// room for the new length is set aside first, so that a full disk fails
// the save before a byte of the old file is written over.
std::error_code writeInPlace(const fs::path& file, std::string_view contents,
                             const os::System& system) {
    auto opened = system.openForWriting(file);
    if (!opened) return opened.error();
    if (auto error = system.reserve(*opened, contents.size())) return error;
    std::error_code error = system.write(*opened, contents);
    if (!error) error = system.truncate(*opened, contents.size());
    if (!error) error = system.flush(*opened);
    if (auto closing = system.close(*opened); !error) error = closing;
    return error;
}

std::error_code save(const fs::path& file, const ControlStates& states, const os::System& system) {
    auto target = system.resolveLinks(file);
    if (!target) return target.error();
    if (auto error = system.createFolders(target->parent_path())) return error;
    auto lock = system.lockForSave(*target, kLockWait);
    if (!lock) return lock.error();

    bool replaced = false;
    auto error = [&]() -> std::error_code {
        removeStaleTemporaries(*target, system);
        auto status = system.status(*target);
        if (!status) return status.error();
        if (status->kind == os::Kind::other)
            return std::make_error_code(std::errc::invalid_argument);
        std::string before;
        if (status->kind == os::Kind::regular) {
            auto read = system.readFile(*target);
            if (!read) return read.error();
            before = std::move(*read);
        }
        const std::string after = savedText(std::move(before), states);
        if (status->links > 1) return writeInPlace(*target, after, system);
        std::optional<os::Status> old;
        if (status->kind == os::Kind::regular) old = *status;
        return replaceWhole(*target, after, old, replaced, system);
    }();
    // A file the lock made empty is not left behind by a save that failed.
    if (error && lock->created && !replaced) (void)system.remove(*target);
    return error;
}

}  // namespace

SettingsPlace builtSettingsPlace() {
#ifdef VELMORA_XDG_SETTINGS
    return SettingsPlace::userConfig;
#else
    return SettingsPlace::besideExecutable;
#endif
}

fs::path settingsPathFor(const fs::path& executable) {
    return fs::path(executable).replace_extension(".ini");
}

fs::path userConfigSettingsPath(std::string_view xdgConfigHome, const fs::path& home) {
    fs::path configHome(xdgConfigHome);
    if (xdgConfigHome.empty() || !configHome.is_absolute()) configHome = home / ".config";
    return configHome / "velmora" / "velmora.ini";
}

fs::path settingsPath(SettingsPlace place) {
    const os::System& system = os::native();
    if (place == SettingsPlace::besideExecutable) {
        auto executable = system.executablePath();
        if (!executable || executable->empty())
            throw SettingsError("Unable to find the path of the running program");
        return settingsPathFor(*executable);
    }
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string_view configHome = xdg ? xdg : "";
    if (!fs::path(configHome).is_absolute()) {
        auto home = system.homeFolder();
        if (!home) throw SettingsError("Unable to find the home folder for the settings file");
        return userConfigSettingsPath(configHome, *home);
    }
    return userConfigSettingsPath(configHome, {});
}

StoredSettings loadSettings(const fs::path& file) {
    return detail::loadSettings(file, os::native());
}

void saveSettings(const fs::path& file, const ControlStates& states) {
    detail::saveSettings(file, states, os::native());
}

namespace detail {

StoredSettings loadSettings(const fs::path& file, const os::System& system) try {
    StoredSettings s;
    auto contents = system.readFile(file);
    if (!contents) return s;
    std::optional<ini::Utf16Text> wide = ini::fromUtf16le(*contents);
    const ini::IniText text(wide ? std::move(wide->utf8) : std::move(*contents));
    s.mode = readValue(text, "mode", s.mode);
    s.lat = readValue(text, "lat", 0) != 0;
    s.amp = readValue(text, "amp", 0) != 0;
    s.dol = readValue(text, "dol", 0) != 0;
    s.apo = readValue(text, "apo", 0) != 0;
    s.quo = readValue(text, "quo", 0) != 0;
    s.bm = readValue(text, "bm", 0) != 0;
    return s;
} catch (const std::exception&) {  // out of memory for a huge file
    return StoredSettings{};
}

void saveSettings(const fs::path& file, const ControlStates& states, const os::System& system) {
    std::error_code error;
    try {
        error = save(file, states, system);
    } catch (const std::exception&) {  // out of memory for a huge file
        error = std::make_error_code(std::errc::not_enough_memory);
    }
    if (error) throw SettingsError("Unable to write to " + shown(file));
}

}  // namespace detail
}  // namespace velmora
