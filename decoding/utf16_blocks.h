// The UTF-16 block loop over the register's width, compiled once in each of
// utf16_kernels_<processor>.cpp for that file's processor (VELMORA_TARGET).
#pragma once

#include <bit>
#include <cstddef>

#include "bytes.h"
#include "charsets.h"
#include "recode.h"
#include "utf16_kernels.h"
#include "utf8_kernels.h"

namespace velmora::detail {
namespace {

// A block's code units split into their two bytes, each half in the units'
// order: what the loop tests and computes is then a byte per unit.
template <unsigned width>
struct UnitBytes {
    Register<width> low, high;
};

// The `width` units at p: each register's units packed to their low bytes
// and to their high bytes (the unsigned saturation keeps each, all being
// 0 to 0xFF).
VELMORA_TARGET inline UnitBytes<16> unitBytes16(const char* p) {
    const __m128i a = Bytes<16>::load(p), b = Bytes<16>::load(p + 16);
    const __m128i lowByte = _mm_set1_epi16(0xFF);
    return {_mm_packus_epi16(_mm_and_si128(a, lowByte), _mm_and_si128(b, lowByte)),
            _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8))};
}

#ifdef VELMORA_BYTES32
// The pack works within each 16-byte half, leaving the four quarters of 8
// units in the order 0, 2, 1, 3; the permutation puts them back.
VELMORA_TARGET inline UnitBytes<32> unitBytes32(const char* p) {
    const __m256i a = Bytes<32>::load(p), b = Bytes<32>::load(p + 32);
    const __m256i lowByte = _mm256_set1_epi16(0xFF);
    const __m256i low =
        _mm256_packus_epi16(_mm256_and_si256(a, lowByte), _mm256_and_si256(b, lowByte));
    const __m256i high = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
    return {_mm256_permute4x64_epi64(low, 0xD8), _mm256_permute4x64_epi64(high, 0xD8)};
}
#endif

template <unsigned width>
VELMORA_TARGET inline UnitBytes<width> unitBytes(const char* p) {
#ifdef VELMORA_BYTES32
    if constexpr (width == 32) return unitBytes32(p);
#endif
    if constexpr (width == 16) return unitBytes16(p);
}

// What every block of a run looks its units up in: the Windows-1251 bytes
// of the letters the code page has here and there, U+0400 to U+040F and
// U+0450 to U+045F, as rows for lookUp, and the table of every unit.
template <unsigned width>
struct BlockTables {
    Register<width> before, after;
    const UnitTable& units;
};

// The Windows-1251 byte of the unit at p.
template <bool little>
inline unsigned char unitByte(const char* p, const UnitTable& units) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return units[little ? b[0] | b[1] << 8 : b[0] << 8 | b[1]];
}

// The block of `width` units at p written at `out` (all `width` bytes,
// whatever it takes); how many of its leading units it took, `width` when
// all. A unit is ASCII when its high byte is 0 and its low one below 0x80;
// a letter when its high byte is 4: low bytes 0x10 to 0x4F (U+0410 to
// U+044F) are Windows-1251's 0xC0 to 0xFF in order, the low byte plus
// 0xB0, and those below 0x10 and from 0x50 to 0x5F are looked up in the
// rows, where kBeyond marks a letter the code page lacks. As signed bytes
// the low bytes from 0x80 up are below 0 and so in none of the ranges. The
// other units, which are rare, are looked up one by one in the table.
template <unsigned width, bool little>
VELMORA_TARGET inline unsigned unitBlock(const char* p, const BlockTables<width>& tables,
                                         char* out) {
    using B = Bytes<width>;
    using Reg = Register<width>;
    constexpr unsigned all = width == 32 ? ~0u : (1u << width) - 1;
    const UnitBytes<width> unit = unitBytes<width>(p);
    const Reg low = little ? unit.low : unit.high;
    const Reg high = little ? unit.high : unit.low;
    const Reg ascii = B::both(B::equal(high, B::zero()), B::greater(low, B::splat(-1)));
    const Reg row4 = B::equal(high, B::splat(4));
    const Reg inOrder =
        B::both(row4, B::both(B::greater(low, B::splat(0x0F)), B::less(low, B::splat(0x50))));
    Reg bytes = B::add(low, B::both(inOrder, B::splat(static_cast<char>(0xB0))));
    if (B::topBits(B::either(ascii, inOrder)) == all) {
        B::store(out, bytes);
        return width;
    }
    const Reg place = B::lowNibbles(low);
    const Reg inBefore =
        B::both(row4, B::both(B::greater(low, B::splat(-1)), B::less(low, B::splat(0x10))));
    const Reg inAfter =
        B::both(row4, B::both(B::greater(low, B::splat(0x4F)), B::less(low, B::splat(0x60))));
    const Reg looked =
        B::select(inBefore, B::lookUp(tables.before, place), B::lookUp(tables.after, place));
    const Reg elsewhere = B::either(inBefore, inAfter);
    B::store(out, B::select(elsewhere, looked, bytes));
    const Reg had = B::butNot(B::equal(looked, B::splat(kBeyond)), elsewhere);
    const unsigned taken = B::topBits(B::either(B::either(ascii, inOrder), had));
    for (unsigned left = ~taken & all; left != 0; left &= left - 1) {
        const auto i = static_cast<unsigned>(std::countr_zero(left));
        const unsigned char byte = unitByte<little>(p + 2 * i, tables.units);
        if (byte == static_cast<unsigned char>(kBeyond)) return i;
        out[i] = static_cast<char>(byte);
    }
    return width;
}

// How far a run of blocks went: the units taken in all, and whether a unit
// it does not take stopped it (else too few units were left for a block).
struct UnitRun {
    std::size_t taken;
    bool stopped;
};

// The blocks of `width` units from unit `from` on, while that many are left.
template <unsigned width, bool little>
VELMORA_TARGET inline UnitRun unitBlocks(const char* p, std::size_t units, std::size_t from,
                                         const UnitTable& table, char* out) {
    const CyrillicRows& letters = cyrillicRows();
    const BlockTables<width> tables{Bytes<width>::lanes(letters.before.data()),
                                    Bytes<width>::lanes(letters.after.data()), table};
    for (std::size_t done = from; done + width <= units; done += width) {
        const unsigned taken = unitBlock<width, little>(p + 2 * done, tables, out + done);
        if (taken != width) return {done + taken, true};
    }
    return {from + (units - from) / width * width, false};
}

}  // namespace
}  // namespace velmora::detail
