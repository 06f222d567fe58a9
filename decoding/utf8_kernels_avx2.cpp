// The decoder's 32-byte block loop, for processors with AVX2, ending in a
// block of 16 when fewer than 32 bytes are left.
#include "utf8_kernels.h"

#ifdef VELMORA_X86_BLOCKS

#define VELMORA_TARGET __attribute__((target("avx2,popcnt")))
#define VELMORA_BYTES32
#include "letters16.h"
#include "pass_blocks.h"

namespace velmora::detail {
namespace {

// Each byte's predecessor in the text, the last block's last byte coming
// before the first: the byte shifts work within each 16-byte half, so the
// half before each is brought beside it first.
VELMORA_TARGET inline __m256i previousBytes(__m256i v, __m256i last) {
    // Byte 0 gets byte 31 of `last` and byte 16 gets byte 15 of v, which alignr alone would not
    // carry across the halves.
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(last, v, 0x21), 15);
}

struct BlockLoop32 : BlockLoop {
    __m256i last;
    __m256i before, after;  // the rows of cyrillicRows in each half
};

// otherLetters for 32 bytes.
VELMORA_TARGET inline __m256i otherLetters(__m256i letter, __m256i before, __m256i after) {
    __m256i row = _mm256_and_si256(letter, _mm256_set1_epi8(static_cast<char>(0xF0)));
    __m256i place = _mm256_and_si256(letter, _mm256_set1_epi8(0x0F));
    __m256i inBefore = _mm256_cmpeq_epi8(row, _mm256_set1_epi8(static_cast<char>(0xB0)));
    __m256i inAfter = _mm256_cmpeq_epi8(row, _mm256_setzero_si256());
    __m256i lacking =
        _mm256_andnot_si256(_mm256_or_si256(inBefore, inAfter), _mm256_set1_epi8(kBeyond));
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(inBefore, _mm256_shuffle_epi8(before, place)),
                        _mm256_and_si256(inAfter, _mm256_shuffle_epi8(after, place))),
        lacking);
}

// letterBlock16 for 32 bytes, with the same arithmetic and checks.
VELMORA_TARGET inline bool letterBlock32(BlockLoop32& loop) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(loop.in));
    BlockMasks m{};
    m.high = static_cast<unsigned>(_mm256_movemask_epi8(v));
    if ((m.high | loop.carried) == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(loop.out), v);
        loop.in += 32;
        loop.out += 32;
        loop.last = v;
        return true;
    }
    const __m256i leadBits = _mm256_set1_epi8(static_cast<char>(0xFE));
    const __m256i d0 = _mm256_set1_epi8(static_cast<char>(0xD0));
    __m256i previous = previousBytes(v, loop.last);
    __m256i lead = _mm256_cmpeq_epi8(_mm256_and_si256(v, leadBits), d0);
    __m256i afterLead = _mm256_cmpeq_epi8(_mm256_and_si256(previous, leadBits), d0);
    __m256i trail = _mm256_cmpgt_epi8(_mm256_set1_epi8(-64), v);
    __m256i afterD1 = _mm256_cmpeq_epi8(previous, _mm256_set1_epi8(static_cast<char>(0xD1)));
    __m256i letter = _mm256_add_epi8(_mm256_add_epi8(v, _mm256_set1_epi8(0x30)),
                                     _mm256_and_si256(afterD1, _mm256_set1_epi8(0x40)));
    __m256i other = _mm256_cmpeq_epi8(
        _mm256_min_epu8(letter, _mm256_set1_epi8(static_cast<char>(0xBF))), letter);
    if (!_mm256_testz_si256(trail, other))
        letter = _mm256_blendv_epi8(letter, otherLetters(letter, loop.before, loop.after), other);
    __m256i fromC0 =
        _mm256_cmpeq_epi8(_mm256_max_epu8(v, _mm256_set1_epi8(static_cast<char>(0xC0))), v);
    __m256i wrong =
        _mm256_or_si256(_mm256_xor_si256(trail, afterLead), _mm256_andnot_si256(lead, fromC0));
    m.leads = static_cast<unsigned>(_mm256_movemask_epi8(lead));
    __m256i bytes = _mm256_blendv_epi8(v, letter, trail);
    unsigned keep = ~m.leads;
    char* half = keepSixteen(_mm256_castsi256_si128(bytes), keep & 0xFFFF, loop.out);
    char* written = keepSixteen(_mm256_extracti128_si256(bytes, 1), keep >> 16, half);
    if (!_mm256_testz_si256(wrong, wrong)) {
        m.trails = static_cast<unsigned>(_mm256_movemask_epi8(trail));
        return stopAt(loop, firstOtherStart<32>(m, loop.carried), m.leads);
    }
    loop.in += 32;
    loop.out = written;
    loop.last = v;
    loop.carried = m.leads >> 31;
    return true;
}

}  // namespace

VELMORA_TARGET LetterBlocks decodeLettersAvx2(const char* p, const char* end, char* out) {
    const CyrillicRows& rows = cyrillicRows();
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.before.data()));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.after.data()));
    BlockLoop32 loop{{p, out},
                     _mm256_setzero_si256(),
                     _mm256_broadcastsi128_si256(before),
                     _mm256_broadcastsi128_si256(after)};
    while (end - loop.in >= 32)
        if (!letterBlock32(loop)) return loop.handOver();
    // The upper half of `last` holds the byte just before the tail.
    BlockLoop16 tail{loop, _mm256_extracti128_si256(loop.last, 1), before, after};
    return letterBlocks16(tail, end);
}

VELMORA_TARGET PassedBlocks passLettersAvx2(const char* p, const char* end, char* out,
                                            const AsciiChangeSet& changes) {
    PassLoop loop{p, out};
    return passBlocks<32>(loop, end, changes);
}

}  // namespace velmora::detail

#endif
