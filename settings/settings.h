// The option choices of the main window, kept between runs in an INI file
// beside the executable (section "Main"). Standard library only.
#pragma once

#include <filesystem>
#include <stdexcept>

namespace velmora {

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

// A value that could not be written; what() is "Unable to write to <path>".
struct SettingsError : std::runtime_error {
    using runtime_error::runtime_error;
};

// The executable's path with its extension replaced by ".ini", or ".ini"
// appended when its name has none.
//   settingsPathFor("/opt/velmora/velmora") == "/opt/velmora/velmora.ini"
//   settingsPathFor("C:/v1.3/velmora.exe") == "C:/v1.3/velmora.ini"
std::filesystem::path settingsPathFor(const std::filesystem::path& executable);

// Reads the seven keys. A missing, unreadable or garbled file, key or value
// gives that key's default; this never fails.
StoredSettings loadSettings(const std::filesystem::path& file);

// Writes `mode` (only when a mode is selected), then lat, amp, quo, apo,
// dol and bm, each on its own. Each write keeps every other line of the
// file as it was and replaces the file whole, so a failure leaves the old
// file intact; the first value that cannot be written throws SettingsError
// and the rest are not written. A fresh file reads, in CR LF lines:
//   [Main] mode=3 lat=0 amp=0 quo=0 apo=0 dol=0 bm=0
void saveSettings(const std::filesystem::path& file, const ControlStates& states);

}  // namespace velmora
