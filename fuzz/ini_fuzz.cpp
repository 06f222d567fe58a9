// Any bytes as a settings file: reading keeps the text byte for byte, a
// write reads back, and loading the file never fails. A file saved as
// UTF-16LE comes back byte for byte through its UTF-8 form, and a write to
// that form reads back from the file it gives.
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

    if (auto wide = velmora::ini::fromUtf16(bytes)) {
        if (velmora::ini::toUtf16(*wide) != bytes) std::abort();
        velmora::ini::IniText utf8(wide->utf8);
        utf8.set("Main", "bm", "1");
        wide->utf8 = utf8.text();
        auto back = velmora::ini::fromUtf16(velmora::ini::toUtf16(*wide));
        if (!back || velmora::ini::IniText(back->utf8).value("Main", "bm") != "1") std::abort();
    }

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
