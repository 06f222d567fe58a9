// The option choices of the main window, kept between runs in an INI file
// (section "Main"). The library uses the standard library only; its calls to
// the operating system (locks, durable writes, replacing a file, the
// executable's path) are all in os.h, one body per platform.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace velmora {

namespace os {
class System;
}
namespace replace {
class Steps;
}

// What loadSettings found, in the order it reads the keys. `mode` is the
// stored number as it is (1 nul, 2 cif, 3 uni; any other number selects
// nothing); each flag is on when its number is not 0.
struct StoredSettings {
    int mode = 3;
    bool lat = false;
    bool amp = false;
    bool dol = false;
    bool apo = false;
    bool quo = false;
    bool bm = false;
};

// The nine option controls as they stand when the window closes.
struct ControlStates {
    bool nul = false, cif = false, uni = true;
    bool lat = false, amp = false, dollar = false, quote = false, apostr = false, bolmen = false;
};

// A save that failed; what() is "Unable to write to <path>", the path in
// UTF-8 on Windows and as its bytes elsewhere.
struct SettingsError : std::runtime_error {
    using runtime_error::runtime_error;
};

// Where the settings file is kept.
enum class SettingsPlace {
    besideExecutable,  // the executable's path, see settingsPathFor
    userConfig,        // see userConfigSettingsPath
};

// This build's place: userConfig when built with VELMORA_XDG_SETTINGS (for
// an installed program, which cannot write beside itself), else
// besideExecutable.
SettingsPlace builtSettingsPlace();

// The executable's path with its extension replaced by ".ini", or ".ini"
// appended when its name has none.
//   settingsPathFor("/opt/velmora/velmora") == "/opt/velmora/velmora.ini"
//   settingsPathFor("C:/v1.3/velmora.exe") == "C:/v1.3/velmora.ini"
std::filesystem::path settingsPathFor(const std::filesystem::path& executable);

// "velmora/velmora.ini" under the XDG configuration folder:
// `xdgConfigHome` when it is an absolute path, else "<home>/.config" (the
// XDG base directories ignore an empty or relative XDG_CONFIG_HOME).
//   userConfigSettingsPath("", "/home/ann") == "/home/ann/.config/velmora/velmora.ini"
//   userConfigSettingsPath("/cfg", "/home/ann") == "/cfg/velmora/velmora.ini"
std::filesystem::path userConfigSettingsPath(std::string_view xdgConfigHome,
                                             const std::filesystem::path& home);

// The settings file for `place`, from the operating system's path of the
// running executable (never a bare ".ini") or from XDG_CONFIG_HOME and the
// home folder. Throws SettingsError when the system cannot tell them.
std::filesystem::path settingsPath(SettingsPlace place = builtSettingsPlace());

// Reads the seven keys. A missing, unreadable or garbled file, key or value
// gives that key's default, and so does anything but a regular file (a FIFO
// or a device is not opened for long enough to block) and a file of more
// than 1 MiB; this never fails. A file Notepad saved as "Unicode" or
// "Unicode big endian" (UTF-16LE or UTF-16BE with its mark) is read as text.
StoredSettings loadSettings(const std::filesystem::path& file);

// Writes `mode` (only when a mode is selected), then lat, amp, quo, apo,
// dol and bm. The file ends as those writes in that order make it: each
// value rewritten in its line, new keys added in that order, every other
// line kept byte for byte. A fresh file reads, in CR LF lines:
//   [Main] mode=3 lat=0 amp=0 quo=0 apo=0 dol=0 bm=0
//
// The file is read once and replaced once, under a lock that makes saves
// by several Velmora processes take turns, so it always ends as one whole
// save made it; a UTF-16 file stays UTF-16 in its byte order. It is written
// by the replace library, as the filter's -o is (see replace.h): the path
// walked once, a symbolic link followed only where the kernel's
// protected-links rule would follow it and to a file its owner may write,
// the file's owner, group and permission bits kept (a file the saving user
// does not own, or one with several hard links, is written in place, the
// room for it set aside first, so a full disk fails the save before a byte
// changes), durable once the save returns. Missing folders are created,
// each owned as the folder it is made in, and so is a new file: root's save
// into a user's missing ~/.config/velmora leaves all of it the user's. A
// failure leaves the old file as it was and throws SettingsError. A
// read-only file (no write permission for anyone, whoever saves), anything
// but a regular file, or a file of more than 1 MiB is not written. A save
// waits up to 10 s for another that holds the lock.
void saveSettings(const std::filesystem::path& file, const ControlStates& states);

namespace detail {
// The same on a stand-in for the operating system, for tests.
StoredSettings loadSettings(const std::filesystem::path& file, const os::System& system);
// `steps` sees (and may fail) each step of the replacement.
void saveSettings(const std::filesystem::path& file, const ControlStates& states,
                  const replace::Steps& steps);
}  // namespace detail

}  // namespace velmora
