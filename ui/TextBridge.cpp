#include "TextBridge.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "conversion.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VELMORA_BRIDGE_SSE2 1
#endif

namespace velmora {
namespace {

// Byte of every UTF-16 unit, a lone surrogate's included.
const std::array<char, 0x10000>& unitToByte() {
    static const auto table = [] {
        std::array<char, 0x10000> t;
        for (char32_t unit = 0; unit < t.size(); ++unit) t[unit] = windows1251ByteOf(unit);
        return t;
    }();
    return table;
}

// Character of every byte.
const std::array<char16_t, 256>& byteToUnit() {
    static const auto table = [] {
        std::array<char16_t, 256> t;
        for (int b = 0; b < 256; ++b) t[b] = windows1251ToUnicode(static_cast<unsigned char>(b));
        return t;
    }();
    return table;
}

bool isLineBreak(char16_t c) {
    return c == u'\n' || c == u'\u2029' || c == u'\u2028';
}

#ifdef VELMORA_BRIDGE_SSE2
// Most of a Russian text is ASCII and the letters А to я, whose bytes are
// arithmetic: ASCII stays, U+0410 to U+044F is 0xC0 to 0xFF, 0x350 below.
// Carries 8 such units at once and says whether it could; a line break or
// any other character leaves the 8 to the table.
bool unitsToBytes8(const char16_t* from, char* to) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i zero = _mm_setzero_si128();
    const __m128i ascii =
        _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFF80))), zero);
    const __m128i lf = _mm_cmpeq_epi16(units, _mm_set1_epi16(u'\n'));
    // unit - 0x410 below 0x40, as an unsigned 16-bit number.
    const __m128i letter =
        _mm_cmpeq_epi16(_mm_and_si128(_mm_sub_epi16(units, _mm_set1_epi16(0x410)),
                                      _mm_set1_epi16(static_cast<short>(0xFFC0))),
                        zero);
    const __m128i carried = _mm_or_si128(_mm_andnot_si128(lf, ascii), letter);
    if (_mm_movemask_epi8(carried) != 0xFFFF) return false;
    const __m128i bytes = _mm_sub_epi16(units, _mm_and_si128(letter, _mm_set1_epi16(0x350)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(bytes, bytes));
    return true;
}

// The other way, 16 bytes at once when none is CR and none lies in 0x80 to
// 0xBF, the bytes whose characters are scattered over the code charts.
bool bytesToUnits16(const char* from, char16_t* to) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i scattered =
        _mm_cmpeq_epi8(_mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(0xC0))),
                       _mm_set1_epi8(static_cast<char>(0x80)));
    const __m128i cr = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'));
    if (_mm_movemask_epi8(_mm_or_si128(scattered, cr)) != 0) return false;
    const __m128i zero = _mm_setzero_si128();
    const __m128i letterFloor = _mm_set1_epi16(0xBF);
    const __m128i shift = _mm_set1_epi16(0x350);
    __m128i low = _mm_unpacklo_epi8(bytes, zero);
    __m128i high = _mm_unpackhi_epi8(bytes, zero);
    low = _mm_add_epi16(low, _mm_and_si128(_mm_cmpgt_epi16(low, letterFloor), shift));
    high = _mm_add_epi16(high, _mm_and_si128(_mm_cmpgt_epi16(high, letterFloor), shift));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8), high);
    return true;
}

// Carries `width` units from `p` to `to` by `block`, both moving past them,
// when that many are left before `end` and `block` can.
template <std::ptrdiff_t width, class From, class To>
bool carryBlock(const From*& p, const From* end, To*& to, bool (*block)(const From*, To*)) {
    if (end - p < width || !block(p, to)) return false;
    p += width;
    to += width;
    return true;
}
#endif

}  // namespace

void toWindows1251(QStringView text, std::string& out) {
    const auto& table = unitToByte();
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    // Each unit takes one byte, a line break two: room is made a stretch
    // at a time, so that the usual text needs no second allocation.
    constexpr std::ptrdiff_t kStretch = 4096;
    out.resize(static_cast<std::size_t>(text.size()) + kStretch);
    std::size_t written = 0;
    while (p != end) {
        const std::ptrdiff_t stretch = std::min(kStretch, end - p);
        if (out.size() - written < static_cast<std::size_t>(2 * stretch))
            out.resize(written + static_cast<std::size_t>(end - p) + 2 * kStretch);
        char* to = out.data() + written;
        const char16_t* const stop = p + stretch;
        while (p < stop) {
#ifdef VELMORA_BRIDGE_SSE2
            if (carryBlock<8>(p, stop, to, unitsToBytes8)) continue;
#endif
            if (isLineBreak(*p)) {
                *to++ = '\r';
                *to++ = '\n';
            } else if (QChar::isHighSurrogate(*p) && p + 1 != end && QChar::isLowSurrogate(p[1])) {
                *to++ = windows1251ByteOf(QChar::surrogateToUcs4(p[0], p[1]));
                ++p;  // a pair may end one past the stretch
            } else {
                *to++ = table[*p];
            }
            ++p;
        }
        written = static_cast<std::size_t>(to - out.data());
    }
    out.resize(written);
}

std::string toWindows1251(QStringView text) {
    std::string out;
    toWindows1251(text, out);
    return out;
}

void fromWindows1251(std::string_view bytes, QString& out) {
    const auto& table = byteToUnit();
    out.resize(static_cast<qsizetype>(bytes.size()));
    auto* const first = reinterpret_cast<char16_t*>(out.data());
    char16_t* to = first;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p != end) {
#ifdef VELMORA_BRIDGE_SSE2
        if (carryBlock<16>(p, end, to, bytesToUnits16)) continue;
#endif
        // The LF stands for the pair.
        if (!(*p == '\r' && p + 1 != end && p[1] == '\n'))
            *to++ = table[static_cast<unsigned char>(*p)];
        ++p;
    }
    out.truncate(to - first);
}

QString fromWindows1251(std::string_view bytes) {
    QString out;
    fromWindows1251(bytes, out);
    return out;
}

}  // namespace velmora
