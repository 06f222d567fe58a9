// The UTF-16 block loop of 32 units, for processors with AVX2.
#include "paths.h"
#include "utf16_kernels.h"

#ifdef VELMORA_X86_BLOCKS

#define VELMORA_TARGET __attribute__((target("avx2")))
#define VELMORA_BYTES32
#include "utf16_blocks.h"

namespace velmora::detail {
namespace {

template <bool little>
VELMORA_TARGET std::size_t blocksAvx2(const char* p, std::size_t units, const UnitTable& table,
                                      char* out) {
    const UnitRun run = unitBlocks<32, little>(p, units, 0, table, out);
    return run.stopped ? run.taken : unitBlocks<16, little>(p, units, run.taken, table, out).taken;
}

}  // namespace

VELMORA_TARGET std::size_t utf16BlocksAvx2(const char* p, std::size_t units, bool little,
                                           const UnitTable& table, char* out) {
    return little ? blocksAvx2<true>(p, units, table, out)
                  : blocksAvx2<false>(p, units, table, out);
}

}  // namespace velmora::detail

#endif
