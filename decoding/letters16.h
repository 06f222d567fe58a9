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

// The bytes of a block as the letters see them, bit i for byte i.
struct BlockMasks {
    std::uint32_t high;    // 0x80 and above
    std::uint32_t leads;   // 0xD0 or 0xD1, a letter's first byte
    std::uint32_t trails;  // 0x80 to 0xBF, a continuation byte
};

// Where a block loop stops before a character: `kCarriedLead` for the lead
// that the block before left in its last place (`carried`), which starts
// before the block.
inline constexpr int kCarriedLead = -1;

// The byte at which, in a block of `width` bytes that holds ASCII and
// letters, the first character starts that is neither, or kCarriedLead;
// asked only of a block that holds one. A lead in this block's last place
// is the next block's to judge.
template <unsigned width>
inline int firstOtherStart(const BlockMasks& m, std::uint32_t carried) {
    constexpr std::uint32_t all = width == 32 ? ~0u : (1u << width) - 1;
    const std::uint32_t afterLead = (m.leads << 1 | carried) & all;
    const std::uint32_t starts =
        (m.high & ~(m.leads | m.trails))              // another sequence's lead, or no lead
        | (m.trails & ~afterLead)                     // a continuation byte after no lead
        | (m.leads & ~(m.trails >> 1) & (all >> 1));  // a lead before no continuation byte
    // Without a branch: the carried lead, which starts before the block,
    // as the bit below byte 0's.
    const std::uint64_t startsFromCarried = std::uint64_t{starts} << 1 | (carried & ~m.trails & 1);
    return std::countr_zero(startsFromCarried) - 1;
}

// The letters U+0410 to U+044F are 0xD0 0x90 to 0xD0 0xBF and 0xD1 0x80 to
// 0xD1 0x8F, and Windows-1251 has them in order at 0xC0 to 0xFF: after
// 0xD0 a trail t is byte t + 0x30 (0x90 becomes 0xC0), after 0xD1 it is
// t + 0x70 (0x80 becomes 0xF0). The other two-byte letters come out below
// 0xC0 (otherLetters).
VELMORA_TARGET inline __m128i letterBytes(__m128i v, __m128i previous) {
    __m128i afterD1 = _mm_cmpeq_epi8(previous, _mm_set1_epi8(static_cast<char>(0xD1)));
    return _mm_add_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x30)),
                        _mm_and_si128(afterD1, _mm_set1_epi8(0x40)));
}

// The bytes of the letters that letterBytes leaves below 0xC0: after 0xD0,
// 0x80 to 0x8F (U+0400 to U+040F) come out as 0xB0 to 0xBF; after 0xD1,
// 0x90 to 0xBF pass 0xFF and wrap round to 0x00 to 0x0F (U+0450 to
// U+045F) and 0x10 to 0x2F (U+0460 to U+047F, which the code page lacks).
// The high four bits say which, the low four the place in the row.
VELMORA_TARGET inline __m128i otherLetters(__m128i letter, __m128i before, __m128i after) {
    __m128i row = _mm_and_si128(letter, _mm_set1_epi8(static_cast<char>(0xF0)));
    __m128i place = _mm_and_si128(letter, _mm_set1_epi8(0x0F));
    __m128i inBefore = _mm_cmpeq_epi8(row, _mm_set1_epi8(static_cast<char>(0xB0)));
    __m128i inAfter = _mm_cmpeq_epi8(row, _mm_setzero_si128());
    __m128i lacking = _mm_andnot_si128(_mm_or_si128(inBefore, inAfter), _mm_set1_epi8(kBeyond));
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(inBefore, _mm_shuffle_epi8(before, place)),
                                     _mm_and_si128(inAfter, _mm_shuffle_epi8(after, place))),
                        lacking);
}

// What the block loops pass from block to block.
struct BlockLoop {
    const char* in;
    char* out;
    // 1 when the last block ended in a letter's lead, which the next
    // block's first byte completes and which no block has written yet.
    std::uint32_t carried = 0;

    // Where the plain loop takes over: at the carried lead, if any.
    LetterBlocks handOver() const { return {in - carried, out}; }
};

// The loops of 16-byte blocks, with the last block's bytes, for the lead
// that may end it, and the rows of cyrillicRows.
struct BlockLoop16 : BlockLoop {
    __m128i last;
    __m128i before, after;
};

// Ends a loop before the character that starts at byte `at` of the
// block at `loop.in` (or at the carried lead), keeping what the block wrote
// before it; false, for the block's caller to return.
inline bool stopAt(BlockLoop& loop, int at, std::uint32_t leads) {
    if (at == kCarriedLead) return false;
    loop.in += at;
    loop.out += at - std::popcount(leads & ((1u << at) - 1));
    loop.carried = 0;
    return false;
}

// Decodes the 16 bytes at `loop.in`, or up to the first character in them
// that is neither ASCII nor a letter (then false). Stores 16 bytes' worth
// whatever it keeps.
VELMORA_TARGET inline bool letterBlock16(BlockLoop16& loop) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(loop.in));
    BlockMasks m{};
    m.high = static_cast<unsigned>(_mm_movemask_epi8(v));
    if ((m.high | loop.carried) == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(loop.out), v);
        loop.in += 16;
        loop.out += 16;
        loop.last = v;
        return true;
    }
    // 0xD0 and 0xD1 differ in the last bit only.
    const __m128i leadBits = _mm_set1_epi8(static_cast<char>(0xFE));
    const __m128i d0 = _mm_set1_epi8(static_cast<char>(0xD0));
    __m128i previous = _mm_alignr_epi8(v, loop.last, 15);
    __m128i lead = _mm_cmpeq_epi8(_mm_and_si128(v, leadBits), d0);
    __m128i afterLead = _mm_cmpeq_epi8(_mm_and_si128(previous, leadBits), d0);
    // As signed bytes 0x80 to 0xBF are the ones below -64.
    __m128i trail = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));
    __m128i letter = letterBytes(v, previous);
    // Below 0xC0 (which the minimum with 0xBF leaves unchanged): not one of
    // the 64, which is rare.
    __m128i other =
        _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(static_cast<char>(0xBF))), letter);
    if (_mm_movemask_epi8(_mm_and_si128(trail, other)) != 0)
        letter = _mm_or_si128(_mm_andnot_si128(other, letter),
                              _mm_and_si128(other, otherLetters(letter, loop.before, loop.after)));
    // The block is all ASCII and letters when the trails are exactly the
    // bytes after the leads and no byte from 0xC0 up (which the maximum
    // with 0xC0 leaves unchanged) is another lead. When it is not, which is
    // rare, firstOtherStart finds the same faults byte by byte and says where
    // the first starts.
    __m128i fromC0 = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(static_cast<char>(0xC0))), v);
    __m128i wrong = _mm_or_si128(_mm_xor_si128(trail, afterLead), _mm_andnot_si128(lead, fromC0));
    m.leads = static_cast<unsigned>(_mm_movemask_epi8(lead));
    // A letter's byte stands where its trail did; its lead goes.
    char* written =
        keepSixteen(_mm_or_si128(_mm_and_si128(trail, letter), _mm_andnot_si128(trail, v)),
                    ~m.leads & 0xFFFF, loop.out);
    if (_mm_movemask_epi8(wrong) != 0) {
        m.trails = static_cast<unsigned>(_mm_movemask_epi8(trail));
        return stopAt(loop, firstOtherStart<16>(m, loop.carried), m.leads);
    }
    loop.in += 16;
    loop.out = written;
    loop.last = v;
    loop.carried = m.leads >> 15;
    return true;
}

// The 16-byte blocks from `loop` on, while there are 16 bytes left.
VELMORA_TARGET inline LetterBlocks letterBlocks16(BlockLoop16& loop, const char* end) {
    while (end - loop.in >= 16)
        if (!letterBlock16(loop)) break;
    return loop.handOver();
}

}  // namespace
}  // namespace velmora::detail
