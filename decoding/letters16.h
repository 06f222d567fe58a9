// The 16-byte block of the decoder's block loops, compiled once in each of
// their files for that file's processor: the file defines VELMORA_TARGET as
// its target attribute before including this. Internal to
// utf8_kernels_*.cpp.
#pragma once

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstdint>

#include "utf8_kernels.h"

#ifndef VELMORA_TARGET
#error "define VELMORA_TARGET before including letters16.h"
#endif

namespace velmora::detail {
namespace {

// Row `keep` (bit i set when byte i stays) is the shuffle that moves the
// bytes that stay of eight to the front, in order; 0x80 marks the unused
// end, which the shuffle zeroes.
constexpr auto makeKeepOrder() {
    std::array<std::array<std::uint8_t, 8>, 256> order{};
    for (unsigned keep = 0; keep < 256; ++keep) {
        unsigned k = 0;
        for (unsigned i = 0; i < 8; ++i)
            if (keep >> i & 1) order[keep][k++] = static_cast<std::uint8_t>(i);
        while (k < 8) order[keep][k++] = 0x80;
    }
    return order;
}
alignas(8) constexpr auto kKeepOrder = makeKeepOrder();

// Writes the bytes of the first eight of v that `keep` keeps; the store is
// eight bytes wide whatever it keeps.
VELMORA_TARGET inline char* keepEight(__m128i v, unsigned keep, char* out) {
    __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kKeepOrder[keep].data()));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(v, order));
    return out + std::popcount(keep);
}

VELMORA_TARGET inline char* keepSixteen(__m128i v, unsigned keep, char* out) {
    out = keepEight(v, keep & 0xFF, out);
    return keepEight(_mm_srli_si128(v, 8), keep >> 8 & 0xFF, out);
}

// The letters U+0410 to U+044F are 0xD0 0x90 to 0xD0 0xBF and 0xD1 0x80 to
// 0xD1 0x8F, and Windows-1251 has them in order at 0xC0 to 0xFF: after
// 0xD0 a trail t is byte t + 0x30 (0x90 becomes 0xC0), after 0xD1 it is
// t + 0x70 (0x80 becomes 0xF0). A trail outside the letters' range comes
// out below 0xC0: after 0xD0, 0x80 to 0x8F give 0xB0 to 0xBF; after 0xD1,
// 0x90 to 0xBF pass 0xFF and wrap round to 0x00 to 0x2F.
struct Letters {
    __m128i bytes;    // each trail's byte where it stood, the rest as it was
    unsigned leads;   // bit i set when byte i is 0xD0 or 0xD1
    bool wellFormed;  // each trail follows a lead and is a letter's
};

// `previous` holds each byte's predecessor in the text; only the
// predecessors of trails are read.
VELMORA_TARGET inline Letters letters(__m128i v, __m128i previous) {
    // 0xD0 and 0xD1 differ in the last bit only.
    __m128i lead = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFE))),
                                  _mm_set1_epi8(static_cast<char>(0xD0)));
    // As signed bytes 0x80 to 0xBF are the ones below -64.
    __m128i trail = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));
    auto leads = static_cast<unsigned>(_mm_movemask_epi8(lead));
    auto trails = static_cast<unsigned>(_mm_movemask_epi8(trail));
    auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
    // Every byte from 0x80 up is a lead or a trail, and the trails are
    // exactly the bytes after the leads; a lead in the last place has its
    // trail in the next block, and a trail in the first would follow none.
    bool paired = (leads | trails) == high && trails == (leads << 1 & 0xFFFF);
    __m128i afterD1 = _mm_cmpeq_epi8(previous, _mm_set1_epi8(static_cast<char>(0xD1)));
    __m128i letter = _mm_add_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x30)),
                                  _mm_and_si128(afterD1, _mm_set1_epi8(0x40)));
    // Below 0xC0: the minimum with 0xBF leaves those unchanged.
    __m128i outside = _mm_and_si128(
        trail,
        _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(static_cast<char>(0xBF))), letter));
    return {_mm_or_si128(_mm_and_si128(trail, letter), _mm_andnot_si128(trail, v)), leads,
            paired && _mm_movemask_epi8(outside) == 0};
}

// Decodes the 16 bytes at p when they hold only ASCII and whole letters,
// a lead in the last place left for the next block; returns how many bytes
// it used, 0 when it wrote nothing.
VELMORA_TARGET inline unsigned letterBlock16(const char* p, char*& out) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (_mm_movemask_epi8(v) == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        out += 16;
        return 16;
    }
    // The first byte's predecessor is never read: a trail there is refused.
    Letters l = letters(v, _mm_slli_si128(v, 1));
    if (!l.wellFormed) return 0;
    // A letter's byte stands where its trail did; its lead goes.
    out = keepSixteen(l.bytes, ~l.leads & 0xFFFF, out);
    return 16 - (l.leads >> 15);
}

}  // namespace
}  // namespace velmora::detail
