// The eight-bit block loop over the register's width, compiled once in each
// of eight_bit_<processor>.cpp for that file's processor (VELMORA_TARGET).
#pragma once

#include "bytes.h"
#include "eight_bit.h"

namespace velmora::detail {
namespace {

// The bytes from 0x80 up are looked up a block at a time in the table's
// eight rows of sixteen: each row's lookUp gives every byte its entry in
// that row, and a byte keeps the one of the row its high four bits name.
template <unsigned width>
VELMORA_TARGET inline bool eightBitBlocks(const EightBitTable& table, const unsigned char* p,
                                          std::size_t n, char* out) {
    using B = Bytes<width>;
    using Reg = typename B::Reg;
    Reg rows[8];
    for (int k = 0; k < 8; ++k) rows[k] = B::lanes(&table.windows1251[0x80 + 16 * k]);
    const Reg beyondByte = B::splat(kBeyond);
    Reg beyond = B::zero();
    std::size_t i = 0;
    for (; i + width <= n; i += width) {
        const Reg v = B::load(reinterpret_cast<const char*>(p + i));
        Reg r = v;
        if (B::topBits(v) != 0) {
            const Reg place = B::lowNibbles(v);
            const Reg row = B::highNibbles(v);
            r = B::both(v, B::greater(v, B::splat(-1)));  // ASCII as it is
            for (int k = 0; k < 8; ++k)
                r = B::either(r, B::both(B::equal(row, B::splat(static_cast<char>(8 + k))),
                                         B::lookUp(rows[k], place)));
            beyond = B::either(beyond, B::equal(r, beyondByte));
        }
        B::store(out + i, r);
    }
    return eightBitPlain(table, p + i, n - i, out + i) || B::topBits(beyond) != 0;
}

}  // namespace
}  // namespace velmora::detail
