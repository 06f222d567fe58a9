// The loops that translate an eight-bit charset into Windows-1251 through
// its table: the plain one and the block loops, each compiled for its
// processor. Internal to the decoding library (eightBitToWindows1251).
#pragma once

#include <cstddef>

#include "recode.h"

namespace velmora::detail {

// Writes the `n` bytes at p through the table; true when one became kBeyond.
inline bool eightBitPlain(const EightBitTable& table, const unsigned char* p, std::size_t n,
                          char* out) {
    bool beyond = false;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<char>(table.windows1251[p[i]]);
        beyond |= out[i] == kBeyond;
    }
    return beyond;
}

// eightBitPlain a block at a time, in eight_bit_<processor>.cpp.
bool eightBitSsse3(const EightBitTable& table, const unsigned char* p, std::size_t n, char* out);
bool eightBitAvx2(const EightBitTable& table, const unsigned char* p, std::size_t n, char* out);

}  // namespace velmora::detail
