// The UTF-16 reader's block loops (utf16Blocks, which says what they do),
// each compiled for its processor. Internal to the decoding library.
#pragma once

#include <cstddef>

#include "recode.h"

namespace velmora::detail {

// utf16Blocks, 16 units a block; `table` is windows1251OfUnits().
std::size_t utf16BlocksSsse3(const char* p, std::size_t units, bool little, const UnitTable& table,
                             char* out);
// utf16Blocks, 32 units a block, ending in a block of 16 when fewer than 32
// units are left.
std::size_t utf16BlocksAvx2(const char* p, std::size_t units, bool little, const UnitTable& table,
                            char* out);

}  // namespace velmora::detail
