// The decoder's 16-byte block loop, for processors with SSSE3.
#include "utf8_kernels.h"

#ifdef VELMORA_X86_BLOCKS

#define VELMORA_TARGET __attribute__((target("ssse3,popcnt")))
#include "letters16.h"
#include "pass_blocks.h"

namespace velmora::detail {

VELMORA_TARGET LetterBlocks decodeLettersSsse3(const char* p, const char* end, char* out) {
    const CyrillicRows& rows = cyrillicRows();
    // Zero as the previous block reads as ASCII, so no lead is pending at p.
    BlockLoop16 loop{{p, out},
                     _mm_setzero_si128(),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.before.data())),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.after.data()))};
    return letterBlocks16(loop, end);
}

VELMORA_TARGET PassedBlocks passLettersSsse3(const char* p, const char* end, char* out,
                                             const AsciiChangeSet& changes) {
    PassLoop loop{p, out};
    return passBlocks<16>(loop, end, changes);
}

}  // namespace velmora::detail

#endif
