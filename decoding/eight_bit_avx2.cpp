// The eight-bit block loop of 32 bytes, for processors with AVX2.
#include "eight_bit.h"
#include "paths.h"

#ifdef VELMORA_X86_BLOCKS

#define VELMORA_TARGET __attribute__((target("avx2")))
#define VELMORA_BYTES32
#include "eight_bit_blocks.h"

namespace velmora::detail {

VELMORA_TARGET bool eightBitAvx2(const EightBitTable& table, const unsigned char* p, std::size_t n,
                                 char* out) {
    return eightBitBlocks<32>(table, p, n, out);
}

}  // namespace velmora::detail

#endif
