// A second Velmora for the settings tests, so that saves really run in
// several processes at once:
//   settings_child save FILE STATES COUNT  saves COUNT times; STATES is nine
//       0/1 digits for nul cif uni lat amp dollar quote apostr bolmen
//   settings_child load FILE COUNT         loads COUNT times, a line each:
//       mode lat amp dol apo quo bm
//   settings_child pid                     prints its process id
//   settings_child path                    prints settingsPath() as UTF-8
// Exits 1 with the error on standard error when a save fails.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "os.h"
#include "settings.h"

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "pid") {
        std::printf("%llu\n", static_cast<unsigned long long>(velmora::os::native().processId()));
        return 0;
    }
    if (command == "path") {
        auto path = velmora::settingsPath(velmora::SettingsPlace::besideExecutable).u8string();
        std::fwrite(path.data(), 1, path.size(), stdout);
        return 0;
    }
    if (command == "save" && argc == 5 && std::string(argv[3]).size() == 9) {
        auto on = [&](int i) { return argv[3][i] == '1'; };
        const velmora::ControlStates states{on(0), on(1), on(2), on(3), on(4),
                                            on(5), on(6), on(7), on(8)};
        for (int i = std::atoi(argv[4]); i > 0; --i) {
            try {
                velmora::saveSettings(argv[2], states);
            } catch (const velmora::SettingsError& e) {
                std::fprintf(stderr, "%s\n", e.what());
                return 1;
            }
        }
        return 0;
    }
    if (command == "load" && argc == 4) {
        for (int i = std::atoi(argv[3]); i > 0; --i) {
            const velmora::StoredSettings s = velmora::loadSettings(argv[2]);
            std::printf("%d %d %d %d %d %d %d\n", s.mode, s.lat, s.amp, s.dol, s.apo, s.quo, s.bm);
        }
        return 0;
    }
    std::fprintf(stderr,
                 "usage: settings_child save FILE STATES COUNT | load FILE COUNT | pid | path\n");
    return 2;
}
