// The character sets the filter reads Russian text in: their names, and
// the tables of the 8-bit ones.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace velmora {

enum class Charset : unsigned char {
    automatic,  // --from=auto: each input tells (charset_detection.h)
    utf8,
    utf16,  // by its byte-order mark; big-endian without one, as iconv reads it
    utf16le,
    utf16be,
    windows1251,
    koi8r,
    koi8u,
    cp866,
    iso88595,
    macCyrillic,
};

// The charset a name stands for, in any case: the names and aliases iconv
// accepts (cp1251, windows-1251, ms-cyrl, koi8-r, cskoi8r, ibm866, 866,
// iso_8859-5:1988, cyrillic, maccyrillic, utf16le, ...), and "auto". Empty
// for any other name.
//   charsetNamed("KOI8-R") == Charset::koi8r, charsetNamed("CP-1251") == std::nullopt
std::optional<Charset> charsetNamed(std::string_view name);

// The name messages and --help give a charset: "KOI8-R", "UTF-16LE".
std::string_view charsetName(Charset charset);

// Whether each byte is one character of the set (Windows-1251, KOI8-R,
// KOI8-U, CP866, ISO-8859-5, Mac Cyrillic).
constexpr bool isEightBit(Charset charset) {
    return charset >= Charset::windows1251;
}

// The byte the readers write for a character Windows-1251 lacks: 0x98, the
// one byte that code page leaves unassigned. The character itself goes in
// the block's list beside it, so nothing is lost on the way to the
// conversion (a 0x98 read from Windows-1251 text goes there as U+0098).
inline constexpr char kBeyond = '\x98';

// An 8-bit charset's bytes as Windows-1251 (kBeyond for a character it
// lacks) and as Unicode, from the published mappings (iconv's).
//   eightBitTable(Charset::koi8r).windows1251[0xF0] == 0xCF   (П)
struct EightBitTable {
    std::array<unsigned char, 256> windows1251;
    std::array<char32_t, 256> unicode;
};
const EightBitTable& eightBitTable(Charset charset);

}  // namespace velmora
