// UTF-16 for the tests of its readers: a text's bytes in either order, and
// random code units of the kinds a reader's loops must tell apart.
#pragma once

#include <iterator>
#include <random>
#include <string>
#include <string_view>

inline std::string utf16Bytes(std::u16string_view units, bool little) {
    std::string out;
    for (char16_t u : units) {
        const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
        out += little ? std::string{low, high} : std::string{high, low};
    }
    return out;
}

// A unit from the whole mix: ASCII, the letters and the edges of their rows,
// the other characters Windows-1251 has, U+0098 (which it leaves
// unassigned), characters it lacks, surrogates of either kind, units whose
// bytes the other way round are a letter or ASCII, and any unit at all.
inline char16_t utf16TestUnit(std::mt19937& rng) {
    static const char16_t edges[] = {0x0000, 0x007F, 0x0080, 0x0098, 0x00A0, 0x00AB, 0x00BB, 0x00FF,
                                     0x0100, 0x03FF, 0x0400, 0x0401, 0x040D, 0x040F, 0x0450, 0x0451,
                                     0x045D, 0x045F, 0x0460, 0x0490, 0x0491, 0x0504, 0x2014, 0x2116,
                                     0x20AC, 0x2212, 0x1004, 0x1F04, 0x4104, 0x2000, 0x4000, 0x8004,
                                     0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFEFF, 0xFFFF};
    switch (rng() % 8) {
        case 0:
        case 1:
            return static_cast<char16_t>(rng() % 128);
        case 2:
        case 3:
        case 4:
            return static_cast<char16_t>(0x410 + rng() % 64);
        case 5:
            return static_cast<char16_t>(0x400 + rng() % 0x60);
        case 6:
            return edges[rng() % std::size(edges)];
        default:
            return static_cast<char16_t>(rng());
    }
}

// Mostly what Russian prose holds, letters and ASCII, and one unit in
// `others` from the whole mix.
inline char16_t utf16ProseUnit(std::mt19937& rng, unsigned others) {
    if (rng() % others == 0) return utf16TestUnit(rng);
    return rng() % 2 ? static_cast<char16_t>(0x410 + rng() % 64)
                     : static_cast<char16_t>(0x20 + rng() % 96);
}
