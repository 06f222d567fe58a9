// The block loop that copies UTF-8 text which a conversion keeps as it
// stands (Converter::keepsUtf8), written once over the register
// (Bytes<width>) and compiled in each of the decoder's block files for
// that file's processor, which defines VELMORA_TARGET first (and
// VELMORA_BYTES32 for 32-byte registers). Internal to utf8_kernels_*.cpp.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "bytes.h"
#include "utf8_kernels.h"

namespace velmora::detail {
namespace {

// What the copying loop passes from block to block.
struct PassLoop {
    const char* in;
    char* out;
    std::size_t trails = 0;  // the continuation bytes copied
    // Bit i set when byte i of the next block must be a continuation byte
    // of a sequence that this one began.
    std::uint64_t expected = 0;
    // The bytes of that sequence in this block, 0 when none is open.
    unsigned open = 0;
    std::uint64_t endsInC2 = 0;  // 1 when this block's last byte is 0xC2
};

// Copies the `width` bytes at `loop.in` when they are all ASCII that the
// conversion leaves and well-formed sequences of two bytes (leads 0xC2 to
// 0xDF) and three (leads 0xE1 to 0xEC, 0xEE and 0xEF, whose second byte may
// be any continuation byte); else false, copying nothing. The rest (the
// leads 0xE0 and 0xED, four-byte sequences, what is malformed, and U+0098)
// is the decoder's to judge.
template <unsigned width>
VELMORA_TARGET inline bool passBlock(PassLoop& loop, const AsciiChanges<width>& changes) {
    using B = Bytes<width>;
    const Register<width> v = B::load(loop.in);
    if (changes.of(v) != 0) return false;
    const std::uint64_t high = B::topBits(v);
    if ((high | loop.expected) != 0) {
        // As signed bytes 0x80 to 0xBF are -128 to -65, the leads from 0xC2
        // up -62 to -1, those from 0xE0 up -32 to -1 (the comparisons take in
        // ASCII too, which `high` leaves out).
        const std::uint64_t trails = B::topBits(B::less(v, B::splat(-64)));
        const std::uint64_t leads = B::topBits(B::greater(v, B::splat(-63))) & high;
        if ((high & ~(trails | leads)) != 0) return false;  // 0xC0, 0xC1
        const std::uint64_t leads3 = B::topBits(B::greater(v, B::splat(-33))) & high;
        // Three-byte sequences are rarer: 0xE0, 0xED (-19) and from 0xF0
        // (-16) are the decoder's.
        if (leads3 != 0 &&
            (B::topBits(B::either(B::either(B::equal(v, B::splat(-32)), B::equal(v, B::splat(-19))),
                                  B::greater(v, B::splat(-17)))) &
             high) != 0)
            return false;
        constexpr std::uint64_t all = (std::uint64_t{1} << width) - 1;
        const std::uint64_t expected = leads << 1 | leads3 << 2 | loop.expected;
        if ((expected & all) != trails) return false;
        // U+0098 is the conversion's marker for a character it lacks, which
        // the decoder must hand over as such.
        const std::uint64_t x98 = B::topBits(B::equal(v, B::splat(static_cast<char>(0x98))));
        if (x98 != 0) {
            const std::uint64_t c2 = B::topBits(B::equal(v, B::splat(static_cast<char>(0xC2))));
            if (((c2 << 1 | loop.endsInC2) & x98) != 0) return false;
        }
        loop.endsInC2 = static_cast<unsigned char>(loop.in[width - 1]) == 0xC2;
        loop.trails += static_cast<std::size_t>(std::popcount(trails));
        loop.expected = expected >> width;
        loop.open = leads >> (width - 1) & 1 ? 1 : leads3 >> (width - 2) & 1 ? 2 : 0;
    }
    B::store(loop.out, v);
    loop.in += width;
    loop.out += width;
    return true;
}

// The blocks from `loop` on, while there are `width` bytes left; a
// sequence that the last block copied began but did not end is left for
// what follows, uncopied.
template <unsigned width>
VELMORA_TARGET inline PassedBlocks passBlocks(PassLoop& loop, const char* end,
                                              const AsciiChangeSet& changeSet) {
    const AsciiChanges<width> changes(changeSet);
    while (end - loop.in >= static_cast<std::ptrdiff_t>(width))
        if (!passBlock<width>(loop, changes)) break;
    return {loop.in - loop.open, loop.out - loop.open, loop.trails - (loop.open == 2 ? 1 : 0)};
}

}  // namespace
}  // namespace velmora::detail
