// The UTF-16 block loop of 16 units, for processors with SSSE3.
#include "paths.h"
#include "utf16_kernels.h"

#ifdef VELMORA_X86_BLOCKS

#define VELMORA_TARGET __attribute__((target("ssse3")))
#include "utf16_blocks.h"

namespace velmora::detail {

VELMORA_TARGET std::size_t utf16BlocksSsse3(const char* p, std::size_t units, bool little,
                                            const UnitTable& table, char* out) {
    return little ? unitBlocks<16, true>(p, units, 0, table, out).taken
                  : unitBlocks<16, false>(p, units, 0, table, out).taken;
}

}  // namespace velmora::detail

#endif
