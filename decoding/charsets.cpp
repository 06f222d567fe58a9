#include "charsets.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "conversion.h"

namespace velmora {
namespace {

// 0x80 to 0xFF of each 8-bit charset, as iconv (glibc) maps them, written as
// the characters themselves, 32 bytes a line; the bytes below 0x80 are ASCII
// in all of them.
using UpperHalf = std::array<char32_t, 128>;

// A charset that keeps 0x80 to 0x9F as the C1 controls, as Latin-1 does,
// gives only its characters from 0xA0 up.
constexpr UpperHalf upperHalf(std::u32string_view chars) {
    UpperHalf upper{};
    if (chars.size() != upper.size() && chars.size() != upper.size() - 32)
        throw std::logic_error("an upper half is 128 characters, or 96 from 0xA0");
    const std::size_t controls = upper.size() - chars.size();
    for (std::size_t i = 0; i < upper.size(); ++i)
        upper[i] = i < controls ? static_cast<char32_t>(0x80 + i) : chars[i - controls];
    return upper;
}

constexpr UpperHalf kKoi8r = upperHalf(
    U"─│┌┐└┘├┤┬┴┼▀▄█▌▐░▒▓⌠■∙√≈≤≥\u00A0⌡°²·÷"
    U"═║╒ё╓╔╕╖╗╘╙╚╛╜╝╞╟╠╡Ё╢╣╤╥╦╧╨╩╪╫╬©"
    U"юабцдефгхийклмнопярстужвьызшэщчъ"
    U"ЮАБЦДЕФГХИЙКЛМНОПЯРСТУЖВЬЫЗШЭЩЧЪ");

// KOI8-U is KOI8-R with the Ukrainian letters in eight of its box-drawing
// places.
constexpr UpperHalf kKoi8u = [] {
    UpperHalf upper = kKoi8r;
    const std::pair<unsigned char, char32_t> ukrainian[] = {
        {0xA4, U'є'}, {0xA6, U'і'}, {0xA7, U'ї'}, {0xAD, U'ґ'},
        {0xB4, U'Є'}, {0xB6, U'І'}, {0xB7, U'Ї'}, {0xBD, U'Ґ'},
    };
    for (const auto& [byte, c] : ukrainian) upper[byte - 0x80] = c;
    return upper;
}();

constexpr UpperHalf kCp866 = upperHalf(
    U"АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"
    U"абвгдежзийклмноп░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    U"└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    U"рстуфхцчшщъыьэюяЁёЄєЇїЎў°∙·√№¤■\u00A0");

constexpr UpperHalf kIso88595 = upperHalf(
    U"\u00A0ЁЂЃЄЅІЇЈЉЊЋЌ\u00ADЎЏАБВГДЕЖЗИЙКЛМНОП"
    U"РСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмноп"
    U"рстуфхцчшщъыьэюя№ёђѓєѕіїјљњћќ§ўџ");

constexpr UpperHalf kMacCyrillic = upperHalf(
    U"АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"
    U"†°Ґ£§•¶І®©™Ђђ≠Ѓѓ∞±≤≥іµґЈЄєЇїЉљЊњ"
    U"јЅ¬√ƒ≈∆«»…\u00A0ЋћЌќѕ–—“”‘’÷„ЎўЏџ№Ёёя"
    U"абвгдежзийклмнопрстуфхцчшщъыьэю¤");

struct Named {
    Charset charset;
    std::string_view display;
    std::initializer_list<std::string_view> names;
};

const Named kNames[] = {
    {Charset::automatic, "auto", {"auto"}},
    {Charset::utf8, "UTF-8", {"utf-8", "utf8", "iso-10646/utf-8", "iso-10646/utf8"}},
    {Charset::utf16, "UTF-16", {"utf-16", "utf16"}},
    {Charset::utf16le, "UTF-16LE", {"utf-16le", "utf16le"}},
    {Charset::utf16be, "UTF-16BE", {"utf-16be", "utf16be"}},
    {Charset::windows1251, "Windows-1251", {"cp1251", "windows-1251", "ms-cyrl", "x-cp1251"}},
    {Charset::koi8r, "KOI8-R", {"koi8-r", "koi8r", "cskoi8r"}},
    {Charset::koi8u, "KOI8-U", {"koi8-u", "koi8u"}},
    {Charset::cp866, "CP866", {"cp866", "866", "ibm866", "csibm866"}},
    {Charset::iso88595,
     "ISO-8859-5",
     {"iso-8859-5", "iso8859-5", "iso_8859-5", "iso_8859-5:1988", "iso-ir-144", "cyrillic",
      "csisolatincyrillic"}},
    {Charset::macCyrillic, "Mac Cyrillic", {"mac-cyrillic", "maccyrillic", "x-mac-cyrillic"}},
};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

EightBitTable tableOf(char32_t (*unicode)(unsigned char)) {
    EightBitTable table{};
    for (int byte = 0; byte < 256; ++byte) {
        const char32_t c = unicode(static_cast<unsigned char>(byte));
        const int windows1251 = unicodeToWindows1251(c);
        table.unicode[byte] = c;
        table.windows1251[byte] = windows1251 < 0 || windows1251 == 0x98
                                      ? static_cast<unsigned char>(kBeyond)
                                      : static_cast<unsigned char>(windows1251);
    }
    return table;
}

template <const UpperHalf& upper>
char32_t fromUpperHalf(unsigned char byte) {
    return byte < 0x80 ? byte : upper[byte - 0x80];
}

}  // namespace

std::optional<Charset> charsetNamed(std::string_view name) {
    for (const Named& named : kNames)
        for (std::string_view alias : named.names)
            if (equalsIgnoringCase(name, alias)) return named.charset;
    return std::nullopt;
}

std::string_view charsetName(Charset charset) {
    for (const Named& named : kNames)
        if (named.charset == charset) return named.display;
    return "?";
}

const EightBitTable& eightBitTable(Charset charset) {
    static const EightBitTable windows1251 =
        tableOf([](unsigned char byte) -> char32_t { return windows1251ToUnicode(byte); });
    static const EightBitTable koi8r = tableOf(fromUpperHalf<kKoi8r>);
    static const EightBitTable koi8u = tableOf(fromUpperHalf<kKoi8u>);
    static const EightBitTable cp866 = tableOf(fromUpperHalf<kCp866>);
    static const EightBitTable iso88595 = tableOf(fromUpperHalf<kIso88595>);
    static const EightBitTable macCyrillic = tableOf(fromUpperHalf<kMacCyrillic>);
    switch (charset) {
        case Charset::koi8r:
            return koi8r;
        case Charset::koi8u:
            return koi8u;
        case Charset::cp866:
            return cp866;
        case Charset::iso88595:
            return iso88595;
        case Charset::macCyrillic:
            return macCyrillic;
        default:
            return windows1251;
    }
}

}  // namespace velmora
