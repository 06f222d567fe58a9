// Any bytes in: the first byte's lowest bit says the byte order, the rest
// are read as UTF-16 code units. On every loop this processor has, the
// UTF-16 block loop must take exactly the leading units whose characters
// Windows-1251 has (by the conversion's own table), in whole blocks of 16,
// writing each one's byte, and store nothing past a byte per unit; the
// plain path takes none.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "conversion.h"
#include "paths.h"
#include "recode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool little = (data[0] & 1) != 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t units = bytes.size() / 2;
    std::vector<int> expected;  // the leading units' Windows-1251 bytes
    for (std::size_t i = 0; i < units; ++i) {
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        const char32_t unit = little ? first | second << 8 : first << 8 | second;
        const int byte = velmora::unicodeToWindows1251(unit);
        if (byte < 0 || byte == 0x98) break;
        expected.push_back(byte);
    }
    constexpr std::size_t kGuard = 64;
    using velmora::detail::Path;
    for (Path path : {Path::scalar, Path::ssse3, Path::avx2}) {
        if (!velmora::detail::usePath(path)) continue;
        std::string out(units + kGuard, '\x5A');
        const std::size_t done = velmora::utf16Blocks(bytes.data(), units, little, out.data());
        const std::size_t should =
            path == Path::scalar ? 0 : std::min(expected.size(), units / 16 * 16);
        if (done != should) std::abort();
        for (std::size_t i = 0; i < done; ++i)
            if (static_cast<unsigned char>(out[i]) != expected[i]) std::abort();
        if (out.find_first_not_of('\x5A', units) != std::string::npos) std::abort();
    }
    return 0;
}
