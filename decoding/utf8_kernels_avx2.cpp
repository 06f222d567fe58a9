// The decoder's 32-byte block loop, for processors with AVX2. A block of 32
// that it cannot take whole goes on as a block of 16.
#include "utf8_kernels.h"

#ifdef VELMORA_X86_BLOCKS

#define VELMORA_TARGET __attribute__((target("avx2,popcnt")))
#include "letters16.h"

namespace velmora::detail {
namespace {

// Each byte's predecessor, the first byte's being 0: the byte shifts work
// within each 16-byte half, so the low half's last byte is brought in for
// the high half's first.
VELMORA_TARGET inline __m256i previousBytes(__m256i v) {
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 15);
}

// letters() for 32 bytes.
VELMORA_TARGET inline unsigned letterBlock32(const char* p, char*& out) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    auto high = static_cast<unsigned>(_mm256_movemask_epi8(v));
    if (high == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
        out += 32;
        return 32;
    }
    __m256i lead = _mm256_cmpeq_epi8(_mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(0xFE))),
                                     _mm256_set1_epi8(static_cast<char>(0xD0)));
    __m256i trail = _mm256_cmpgt_epi8(_mm256_set1_epi8(-64), v);
    auto leads = static_cast<unsigned>(_mm256_movemask_epi8(lead));
    auto trails = static_cast<unsigned>(_mm256_movemask_epi8(trail));
    if ((leads | trails) != high || trails != leads << 1) return 0;
    __m256i afterD1 =
        _mm256_cmpeq_epi8(previousBytes(v), _mm256_set1_epi8(static_cast<char>(0xD1)));
    __m256i letter = _mm256_add_epi8(_mm256_add_epi8(v, _mm256_set1_epi8(0x30)),
                                     _mm256_and_si256(afterD1, _mm256_set1_epi8(0x40)));
    __m256i outside = _mm256_and_si256(
        trail, _mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(static_cast<char>(0xBF))),
                                 letter));
    if (_mm256_movemask_epi8(outside) != 0) return 0;
    __m256i bytes = _mm256_blendv_epi8(v, letter, trail);
    unsigned keep = ~leads;
    out = keepSixteen(_mm256_castsi256_si128(bytes), keep & 0xFFFF, out);
    out = keepSixteen(_mm256_extracti128_si256(bytes, 1), keep >> 16, out);
    return 32 - (leads >> 31);
}

}  // namespace

VELMORA_TARGET LetterBlocks decodeLettersAvx2(const char* p, const char* end, char* out) {
    for (;;) {
        unsigned used = 0;
        if (end - p >= 32) used = letterBlock32(p, out);
        if (used == 0 && end - p >= 16) used = letterBlock16(p, out);
        if (used == 0) break;
        p += used;
    }
    return {p, out};
}

}  // namespace velmora::detail

#endif
