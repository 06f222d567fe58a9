#include "recode.h"

#include "eight_bit.h"
#include "paths.h"

#ifdef VELMORA_X86_BLOCKS
#include <immintrin.h>
#endif

namespace velmora {
namespace {

#ifdef VELMORA_X86_BLOCKS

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
            return detail::eightBitAvx2(table, p, in.size(), out);
        case detail::Path::ssse3:
            return detail::eightBitSsse3(table, p, in.size(), out);
        case detail::Path::scalar:
            break;
    }
#endif
    return detail::eightBitPlain(table, p, in.size(), out);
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
