// The decoder's 32-byte block loop, for processors with AVX2, ending in a
// block of 16 when fewer than 32 bytes are left.
#include "utf8_kernels.h"

#ifdef VELMORA_X86_BLOCKS

#define VELMORA_TARGET __attribute__((target("avx2,popcnt")))
#define VELMORA_BYTES32
#include "letters.h"

namespace velmora::detail {
namespace {

// The byte shifts work within each 16-byte half, so the half before each
// is brought beside it first for the predecessors; the bytes that stay are
// stored a half at a time.
template <>
struct LetterLayout<32> {
    VELMORA_TARGET static __m256i previousBytes(__m256i v, __m256i last) {
        return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(last, v, 0x21), 15);
    }
    VELMORA_TARGET static char* keep(__m256i v, unsigned keep, char* out) {
        out = keepSixteen(_mm256_castsi256_si128(v), keep & 0xFFFF, out);
        return keepSixteen(_mm256_extracti128_si256(v, 1), keep >> 16, out);
    }
};

}  // namespace

VELMORA_TARGET LetterBlocks decodeLettersAvx2(const char* p, const char* end, char* out) {
    const CyrillicRows& rows = cyrillicRows();
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.before.data()));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.after.data()));
    LetterLoop<32> loop{{p, out},
                        _mm256_setzero_si256(),
                        _mm256_broadcastsi128_si256(before),
                        _mm256_broadcastsi128_si256(after)};
    while (end - loop.in >= 32)
        if (!letterBlock<32>(loop)) return loop.handOver();
    BlockLoop16 tail{loop, _mm256_extracti128_si256(loop.last, 1), before, after};
    return letterBlocks16(tail, end);
}

}  // namespace velmora::detail

#endif
