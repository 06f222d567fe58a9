// The two facts of UTF-8 that every reader and writer of it here shares:
// which second bytes a lead byte allows, and how a code point is written.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::utf8 {

// The length of the sequence that `lead` starts: 1 for ASCII, 2 to 4 for
// a lead byte, 0 for a byte no well-formed sequence starts with (a
// continuation byte, the overlong leads 0xC0 and 0xC1, 0xF5 and up).
//   sequenceLength(0xD0) == 2, sequenceLength(0xC1) == 0
constexpr int sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xC2 || lead > 0xF4) return 0;
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

// The bytes a lead's second byte may be: 0x80 to 0xBF, narrowed where the
// lead alone cannot rule out the overlong forms (0xE0, 0xF0), the
// surrogates (0xED) and what lies above U+10FFFF (0xF4). Every byte after
// the second is 0x80 to 0xBF.
//   secondByteBounds(0xE0) == {0xA0, 0xBF}
struct Bounds {
    unsigned char low;
    unsigned char high;
};
constexpr Bounds secondByteBounds(unsigned char lead) {
    switch (lead) {
        case 0xE0:
            return {0xA0, 0xBF};
        case 0xED:
            return {0x80, 0x9F};
        case 0xF0:
            return {0x90, 0xBF};
        case 0xF4:
            return {0x80, 0x8F};
        default:
            return {0x80, 0xBF};
    }
}

// Writes `codePoint` (at most U+10FFFF, no surrogate) as UTF-8 at `out`
// and returns the end of what it wrote: 1 to 4 bytes.
//   encode(U'\u041F', out) writes "\xD0\x9F"
inline char* encode(char32_t codePoint, char* out) {
    auto put = [&out](std::uint32_t byte) { *out++ = static_cast<char>(byte); };
    if (codePoint < 0x80) {
        put(codePoint);
    } else if (codePoint < 0x800) {
        put(0xC0 | codePoint >> 6);
        put(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        put(0xE0 | codePoint >> 12);
        put(0x80 | (codePoint >> 6 & 0x3F));
        put(0x80 | (codePoint & 0x3F));
    } else {
        put(0xF0 | codePoint >> 18);
        put(0x80 | (codePoint >> 12 & 0x3F));
        put(0x80 | (codePoint >> 6 & 0x3F));
        put(0x80 | (codePoint & 0x3F));
    }
    return out;
}

// The same, appended to `out`.
inline void append(char32_t codePoint, std::string& out) {
    char bytes[4];
    out.append(bytes, encode(codePoint, bytes));
}

}  // namespace velmora::utf8
