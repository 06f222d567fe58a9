#include "recode.h"

#include "paths.h"

#ifdef VELMORA_X86_BLOCKS
#include <immintrin.h>
#endif

namespace velmora {
namespace {

bool eightBitPlain(const EightBitTable& table, const unsigned char* p, std::size_t n, char* out) {
    bool beyond = false;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<char>(table.windows1251[p[i]]);
        beyond |= out[i] == kBeyond;
    }
    return beyond;
}

#ifdef VELMORA_X86_BLOCKS

// The bytes from 0x80 up are looked up sixteen at a time in the table's
// eight rows of sixteen: each row's shuffle gives every byte its entry in
// that row, and a byte keeps the one of the row its high four bits name.
#define VELMORA_SSSE3 __attribute__((target("ssse3")))
#define VELMORA_AVX2 __attribute__((target("avx2")))

VELMORA_SSSE3 bool eightBitSsse3(const EightBitTable& table, const unsigned char* p, std::size_t n,
                                 char* out) {
    __m128i rows[8];
    for (int k = 0; k < 8; ++k)
        rows[k] =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(&table.windows1251[0x80 + 16 * k]));
    const __m128i low4 = _mm_set1_epi8(0x0F), beyondByte = _mm_set1_epi8(kBeyond);
    __m128i beyond = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i r = v;
        if (_mm_movemask_epi8(v) != 0) {
            const __m128i place = _mm_and_si128(v, low4);
            const __m128i row = _mm_and_si128(_mm_srli_epi16(v, 4), low4);
            r = _mm_and_si128(v, _mm_cmpgt_epi8(v, _mm_set1_epi8(-1)));  // ASCII as it is
            for (int k = 0; k < 8; ++k)
                r = _mm_or_si128(r, _mm_and_si128(_mm_cmpeq_epi8(row, _mm_set1_epi8(8 + k)),
                                                  _mm_shuffle_epi8(rows[k], place)));
            beyond = _mm_or_si128(beyond, _mm_cmpeq_epi8(r, beyondByte));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), r);
    }
    return eightBitPlain(table, p + i, n - i, out + i) || _mm_movemask_epi8(beyond) != 0;
}

VELMORA_AVX2 bool eightBitAvx2(const EightBitTable& table, const unsigned char* p, std::size_t n,
                               char* out) {
    __m256i rows[8];
    for (int k = 0; k < 8; ++k)
        rows[k] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(&table.windows1251[0x80 + 16 * k])));
    const __m256i low4 = _mm256_set1_epi8(0x0F), beyondByte = _mm256_set1_epi8(kBeyond);
    __m256i beyond = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        __m256i r = v;
        if (_mm256_movemask_epi8(v) != 0) {
            const __m256i place = _mm256_and_si256(v, low4);
            const __m256i row = _mm256_and_si256(_mm256_srli_epi16(v, 4), low4);
            r = _mm256_and_si256(v, _mm256_cmpgt_epi8(v, _mm256_set1_epi8(-1)));
            for (int k = 0; k < 8; ++k)
                r = _mm256_or_si256(
                    r, _mm256_and_si256(_mm256_cmpeq_epi8(row, _mm256_set1_epi8(8 + k)),
                                        _mm256_shuffle_epi8(rows[k], place)));
            beyond = _mm256_or_si256(beyond, _mm256_cmpeq_epi8(r, beyondByte));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), r);
    }
    return eightBitPlain(table, p + i, n - i, out + i) || _mm256_movemask_epi8(beyond) != 0;
}

// Eight UTF-16 units at a time: each is ASCII (below 0x80) or a letter
// U+0410 to U+044F, which is its Windows-1251 byte plus 0x350, or the
// eight are left to the plain loop.
std::size_t utf16LettersSse2(const char* p, std::size_t units, bool little, char* out) {
    std::size_t done = 0;
    for (; done + 8 <= units; done += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * done));
        if (!little) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        // Signed comparisons: a unit from 0x8000 up is below 0 and so neither.
        const __m128i ascii = _mm_and_si128(_mm_cmplt_epi16(v, _mm_set1_epi16(0x80)),
                                            _mm_cmpgt_epi16(v, _mm_set1_epi16(-1)));
        const __m128i letter =
            _mm_cmplt_epi16(_mm_sub_epi16(v, _mm_set1_epi16(0x410)), _mm_set1_epi16(0x40));
        const __m128i inLetters = _mm_cmpgt_epi16(v, _mm_set1_epi16(0x40F));
        const __m128i taken = _mm_or_si128(ascii, _mm_and_si128(letter, inLetters));
        if (_mm_movemask_epi8(taken) != 0xFFFF) break;
        const __m128i bytes = _mm_sub_epi16(v, _mm_andnot_si128(ascii, _mm_set1_epi16(0x350)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + done), _mm_packus_epi16(bytes, bytes));
    }
    return done;
}

#endif

}  // namespace

bool eightBitToWindows1251(const EightBitTable& table, std::string_view in, char* out) {
    auto* p = reinterpret_cast<const unsigned char*>(in.data());
#ifdef VELMORA_X86_BLOCKS
    switch (detail::currentPath()) {
        case detail::Path::avx2:
            return eightBitAvx2(table, p, in.size(), out);
        case detail::Path::ssse3:
            return eightBitSsse3(table, p, in.size(), out);
        case detail::Path::scalar:
            break;
    }
#endif
    return eightBitPlain(table, p, in.size(), out);
}

std::size_t utf16Letters(const char* p, std::size_t units, bool little, char* out) {
#ifdef VELMORA_X86_BLOCKS
    if (detail::currentPath() != detail::Path::scalar)
        return utf16LettersSse2(p, units, little, out);
#else
    (void)p, (void)units, (void)little, (void)out;
#endif
    return 0;
}

}  // namespace velmora
