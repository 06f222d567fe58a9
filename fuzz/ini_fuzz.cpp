// Any bytes as a settings file: reading keeps the text byte for byte, a
// write reads back, and loading the file never fails.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ini.h"
#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    velmora::ini::IniText text(bytes);
    if (text.text() != bytes) std::abort();
    for (const char* key : {"mode", "lat", "amp", "dol", "apo", "quo", "bm"})
        if (auto value = text.value("Main", key)) (void)velmora::ini::parseInteger(*value);

    text.set("Main", "lat", "1");
    if (text.value("main", "LAT") != "1") std::abort();
    if (velmora::ini::IniText(text.text()).value("Main", "lat") != "1") std::abort();

    static const std::string path =
        "/dev/shm/velmora-ini-fuzz-" + std::to_string(::getpid()) + ".ini";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(size));
    try {
        (void)velmora::loadSettings(path);
    } catch (...) {
        std::abort();
    }
    return 0;
}
