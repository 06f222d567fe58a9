// The decoder's 16-byte block loop, for processors with SSSE3.
#include "utf8_kernels.h"

#ifdef VELMORA_X86_BLOCKS

#define VELMORA_TARGET __attribute__((target("ssse3,popcnt")))
#include "letters16.h"

namespace velmora::detail {

VELMORA_TARGET LetterBlocks decodeLettersSsse3(const char* p, const char* end, char* out) {
    while (end - p >= 16) {
        unsigned used = letterBlock16(p, out);
        if (used == 0) break;
        p += used;
    }
    return {p, out};
}

}  // namespace velmora::detail

#endif
