#include <algorithm>
#include <array>
#include <utility>

#include "conversion.h"

namespace velmora {
namespace {

// 0x80 to 0xBF; the letters 0xC0 to 0xFF are U+0410 to U+044F in order.
constexpr std::array<char16_t, 64> kUpperHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 0x88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 0x98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // 0xA0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // 0xA8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // 0xB8
};

constexpr char16_t toUnicode(unsigned char byte) {
    if (byte < 0x80) return byte;
    if (byte < 0xC0) return kUpperHalf[byte - 0x80];
    // 0xC0 + 0x350 is 0x410 and 0xFF + 0x350 is 0x44F.
    return static_cast<char16_t>(byte + 0x350);
}

// The 64 characters of 0x80 to 0xBF with their bytes, sorted by character.
constexpr auto kReverse = [] {
    std::array<std::pair<char16_t, unsigned char>, 64> pairs{};
    for (int i = 0; i < 64; ++i) pairs[i] = {kUpperHalf[i], static_cast<unsigned char>(0x80 + i)};
    // The binary search in unicodeToWindows1251 relies on this order.
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}();

}  // namespace

char16_t windows1251ToUnicode(unsigned char byte) {
    return toUnicode(byte);
}

int unicodeToWindows1251(char32_t codePoint) {
    if (codePoint < 0x80) return static_cast<int>(codePoint);
    if (codePoint >= 0x410 && codePoint <= 0x44F) return static_cast<int>(codePoint - 0x350);
    auto it = std::lower_bound(kReverse.begin(), kReverse.end(), codePoint,
                               [](const auto& pair, char32_t c) { return pair.first < c; });
    // lower_bound gives the first character not below the one sought, which may be a different
    // one: U+0460 lands on U+0490 and yields -1. Above U+2122, the largest, it gives end().
    if (it != kReverse.end() && it->first == codePoint) return it->second;
    return -1;
}

char windows1251ByteOf(char32_t codePoint) {
    int byte = unicodeToWindows1251(codePoint);
    return byte < 0 ? '?' : static_cast<char>(byte);
}

char latinTwin(char byte) {
    // А В Е К М Н О Р С Т Х а е о р с у х; the capital У has no Latin twin here.
    static constexpr std::string_view kFrom =
        "\xC0\xC2\xC5\xCA\xCC\xCD\xCE\xD0\xD1\xD2\xD5"
        "\xE0\xE5\xEE\xF0\xF1\xF3\xF5";
    static constexpr std::string_view kTo = "ABEKMHOPCTXaeopcyx";
    auto at = kFrom.find(byte);
    return at == std::string_view::npos ? byte : kTo[at];
}

}  // namespace velmora
