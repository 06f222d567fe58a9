// The search for the next byte that matters, shared by the readers of
// WML text: the markup reader looks for what may start markup, the deck
// decoder for what may start a reference and for text beyond ASCII.
// Internal to the markup library.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora::markup {

// The first byte of [p, end) that is one of `bytes`, or `end`. Prose has
// few of them, so the search compares 16 bytes at a time.
//   findAnyOf<'&', '$'>(p, end) == the first "&" or "$" from p on
template <char... bytes>
[[gnu::always_inline]] inline const char* findAnyOf(const char* p, const char* end) {
    static_assert(sizeof...(bytes) > 0);
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_setzero_si128();
        ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(bytes)))), ...);
        if (int mask = _mm_movemask_epi8(hit))
            return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    while (p != end && ((*p != bytes) && ...)) ++p;
    return p;
}

// The first byte of [p, end) beyond ASCII, or `end`.
inline const char* findBeyondAscii(const char* p, const char* end) {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (int mask = _mm_movemask_epi8(v)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    while (p != end && static_cast<unsigned char>(*p) < 0x80) ++p;
    return p;
}

}  // namespace velmora::markup
