// The eight-bit block loop of 16 bytes, for processors with SSSE3.
#include "eight_bit.h"
#include "paths.h"

#ifdef VELMORA_X86_BLOCKS

#define VELMORA_TARGET __attribute__((target("ssse3")))
#include "eight_bit_blocks.h"

namespace velmora::detail {

VELMORA_TARGET bool eightBitSsse3(const EightBitTable& table, const unsigned char* p, std::size_t n,
                                  char* out) {
    return eightBitBlocks<16>(table, p, n, out);
}

}  // namespace velmora::detail

#endif
