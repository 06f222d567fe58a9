// The block of the decoder's block loops, written once over the register's
// width (Bytes<width>) and compiled once in each of their files for that
// file's processor: the file defines VELMORA_TARGET as its target attribute
// before including this. What differs by width is LetterLayout<width>: this
// file gives 16 bytes, utf8_kernels_avx2.cpp 32. Internal to
// utf8_kernels_*.cpp.
#pragma once

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstdint>

#include "bytes.h"
#include "utf8_kernels.h"

#ifndef VELMORA_TARGET
#error "define VELMORA_TARGET before including letters.h"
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
    if (carried & ~m.trails & 1) return kCarriedLead;
    constexpr std::uint32_t all = width == 32 ? ~0u : (1u << width) - 1;
    const std::uint32_t afterLead = (m.leads << 1 | carried) & all;
    const std::uint32_t starts =
        (m.high & ~(m.leads | m.trails))              // another sequence's lead, or no lead
        | (m.trails & ~afterLead)                     // a continuation byte after no lead
        | (m.leads & ~(m.trails >> 1) & (all >> 1));  // a lead before no continuation byte
    return std::countr_zero(starts);
}

// The letters U+0410 to U+044F are 0xD0 0x90 to 0xD0 0xBF and 0xD1 0x80 to
// 0xD1 0x8F, and Windows-1251 has them in order at 0xC0 to 0xFF: after
// 0xD0 a trail t is byte t + 0x30 (0x90 becomes 0xC0), after 0xD1 it is
// t + 0x70 (0x80 becomes 0xF0). The other two-byte letters come out below
// 0xC0 (otherLetters).
template <unsigned width>
VELMORA_TARGET inline Register<width> letterBytes(Register<width> v, Register<width> previous) {
    using B = Bytes<width>;
    auto afterD1 = B::equal(previous, B::splat(static_cast<char>(0xD1)));
    return B::add(B::add(v, B::splat(0x30)), B::both(afterD1, B::splat(0x40)));
}

// The bytes of the letters that letterBytes leaves below 0xC0: after 0xD0,
// 0x80 to 0x8F (U+0400 to U+040F) come out as 0xB0 to 0xBF; after 0xD1,
// 0x90 to 0xBF pass 0xFF and wrap round to 0x00 to 0x0F (U+0450 to
// U+045F) and 0x10 to 0x2F (U+0460 to U+047F, which the code page lacks).
// The high four bits say which, the low four the place in the row.
template <unsigned width>
VELMORA_TARGET inline Register<width> otherLetters(Register<width> letter, Register<width> before,
                                                   Register<width> after) {
    using B = Bytes<width>;
    auto row = B::both(letter, B::splat(static_cast<char>(0xF0)));
    auto place = B::lowNibbles(letter);
    auto inBefore = B::equal(row, B::splat(static_cast<char>(0xB0)));
    auto inAfter = B::equal(row, B::zero());
    auto lacking = B::butNot(B::either(inBefore, inAfter), B::splat(kBeyond));
    return B::either(B::either(B::both(inBefore, B::lookUp(before, place)),
                               B::both(inAfter, B::lookUp(after, place))),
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

// The loops of blocks of `width` bytes, with the last block's bytes, for
// the lead that may end it, and the rows of cyrillicRows (in each 16-byte
// half of a register).
template <unsigned width>
struct LetterLoop : BlockLoop {
    Register<width> last;
    Register<width> before, after;
};
using BlockLoop16 = LetterLoop<16>;

// What the block differs in by width: each byte's predecessor in the text
// (the last block's last byte before the first) and the store of the bytes
// that stay.
template <unsigned width>
struct LetterLayout;

template <>
struct LetterLayout<16> {
    VELMORA_TARGET static __m128i previousBytes(__m128i v, __m128i last) {
        return _mm_alignr_epi8(v, last, 15);
    }
    VELMORA_TARGET static char* keep(__m128i v, unsigned keep, char* out) {
        return keepSixteen(v, keep & 0xFFFF, out);
    }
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

// Decodes the `width` bytes at `loop.in`, or up to the first character in
// them that is neither ASCII nor a letter (then false). Stores a block's
// worth whatever it keeps.
template <unsigned width>
VELMORA_TARGET inline bool letterBlock(LetterLoop<width>& loop) {
    using B = Bytes<width>;
    using Reg = typename B::Reg;
    Reg v = B::load(loop.in);
    BlockMasks m{};
    m.high = B::topBits(v);
    if ((m.high | loop.carried) == 0) {
        B::store(loop.out, v);
        loop.in += width;
        loop.out += width;
        loop.last = v;
        return true;
    }
    // 0xD0 and 0xD1 differ in the last bit only.
    const Reg leadBits = B::splat(static_cast<char>(0xFE));
    const Reg d0 = B::splat(static_cast<char>(0xD0));
    Reg previous = LetterLayout<width>::previousBytes(v, loop.last);
    Reg lead = B::equal(B::both(v, leadBits), d0);
    Reg afterLead = B::equal(B::both(previous, leadBits), d0);
    // As signed bytes 0x80 to 0xBF are the ones below -64.
    Reg trail = B::less(v, B::splat(-64));
    Reg letter = letterBytes<width>(v, previous);
    // Below 0xC0 (which the minimum with 0xBF leaves unchanged): not one of
    // the 64, which is rare.
    Reg other = B::equal(B::minUnsigned(letter, B::splat(static_cast<char>(0xBF))), letter);
    if (B::anyBoth(trail, other))
        letter = B::select(other, otherLetters<width>(letter, loop.before, loop.after), letter);
    // The block is all ASCII and letters when the trails are exactly the
    // bytes after the leads and no byte from 0xC0 up (which the maximum
    // with 0xC0 leaves unchanged) is another lead. When it is not, which is
    // rare, firstOtherStart finds the same faults byte by byte and says where
    // the first starts.
    Reg fromC0 = B::equal(B::maxUnsigned(v, B::splat(static_cast<char>(0xC0))), v);
    Reg wrong = B::either(B::differ(trail, afterLead), B::butNot(lead, fromC0));
    m.leads = B::topBits(lead);
    // A letter's byte stands where its trail did; its lead goes.
    char* written = LetterLayout<width>::keep(B::select(trail, letter, v), ~m.leads, loop.out);
    if (B::anyBoth(wrong, wrong)) {
        m.trails = B::topBits(trail);
        return stopAt(loop, firstOtherStart<width>(m, loop.carried), m.leads);
    }
    loop.in += width;
    loop.out = written;
    loop.last = v;
    loop.carried = m.leads >> (width - 1);
    return true;
}

// The 16-byte blocks from `loop` on, while there are 16 bytes left.
VELMORA_TARGET inline LetterBlocks letterBlocks16(BlockLoop16& loop, const char* end) {
    while (end - loop.in >= 16)
        if (!letterBlock<16>(loop)) break;
    return loop.handOver();
}

}  // namespace
}  // namespace velmora::detail
