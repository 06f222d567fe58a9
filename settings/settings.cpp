#include "settings.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ini.h"
#include "os.h"
#include "replace.h"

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

// The most a settings file may hold, read or rewritten: its seven values
// take a few dozen bytes, and a hand-edited file a few kilobytes. A bigger
// file (a stray log, a sparse file of a gigabyte) loads as defaults and is
// not rewritten, so it costs neither the memory nor the disk.
constexpr std::size_t kMaxFileSize = std::size_t(1) << 20;  // 1 MiB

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

// A file saved as "Unicode" stays UTF-16 in its byte order; any other
// stays bytes as they were, a UTF-8 byte-order mark kept.
std::string savedText(std::string before, const ControlStates& states) {
    std::optional<ini::Utf16Text> wide = ini::fromUtf16(before);
    ini::IniText text(wide ? std::move(wide->utf8) : std::move(before));
    for (auto [key, value] : writesFor(states)) text.set(kSection, key, std::to_string(value));
    if (!wide) return std::move(text).text();
    wide->utf8 = std::move(text).text();
    return ini::toUtf16(*wide);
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

// The path as the replace library takes it: its bytes, UTF-8 on Windows.
std::string pathBytes(const fs::path& path) {
#ifdef _WIN32
    return shown(path);
#else
    return path.native();
#endif
}

std::error_code save(const fs::path& file, const ControlStates& states,
                     const replace::Steps& steps) {
    replace::Options options;
    options.createFolders = true;
    options.newFileTakesFolderOwner = true;
    options.regularOnly = true;
    options.refuseReadOnly = true;
    options.lockWait = kLockWait;
    replace::Replacement replacement(steps);
    if (auto error = replacement.open(pathBytes(file), options)) return error;
    std::string before;
    if (auto error = replacement.readExisting(before, kMaxFileSize)) return error;
    if (auto error = replacement.write(savedText(std::move(before), states))) return error;
    return replacement.commit();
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
    detail::saveSettings(file, states, replace::noFaults());
}

namespace detail {

StoredSettings loadSettings(const fs::path& file, const os::System& system) try {
    StoredSettings s;
    auto contents = system.readFile(file, kMaxFileSize);
    if (!contents) return s;
    std::optional<ini::Utf16Text> wide = ini::fromUtf16(*contents);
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

void saveSettings(const fs::path& file, const ControlStates& states, const replace::Steps& steps) {
    std::error_code error;
    try {
        error = save(file, states, steps);
    } catch (const std::exception&) {  // out of memory for a huge file
        error = std::make_error_code(std::errc::not_enough_memory);
    }
    if (error) throw SettingsError("Unable to write to " + shown(file));
}

}  // namespace detail
}  // namespace velmora
