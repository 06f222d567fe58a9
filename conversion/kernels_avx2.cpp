// The 32-byte block loops, for processors with AVX2. A block of 32 that
// cannot pass whole goes on as two blocks of 16.
#include "kernels.h"

#ifdef VELMORA_X86_BLOCKS

#define VELMORA_TARGET __attribute__((target("avx2,popcnt")))
#define VELMORA_BYTES32
#include "blocks.h"

namespace velmora::detail {
namespace {

static_assert(sizeof(__m256i) <= kOutputSlack);

VELMORA_TARGET inline __m256i twoRows(const std::uint8_t* low, const std::uint8_t* high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_load_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

VELMORA_TARGET inline char* storeLow(__m256i v, std::size_t length, char* out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v));
    return out + length;
}

VELMORA_TARGET inline char* storeHigh(__m256i v, std::size_t length, char* out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(v, 1));
    return out + length;
}

// The byte shuffles work within each 16-byte half of a register, and the
// unpacks take the first eight bytes of each half for the low result and
// the last eight for the high one. With the quarters of the block ordered
// 0, 2, 1, 3 first, the low result then holds the pairs of bytes 0 to 15
// and the high one those of bytes 16 to 31, each half eight bytes' worth.
VELMORA_TARGET inline __m256i quartersForUnpack(__m256i v) {
    return _mm256_permute4x64_epi64(v, 0xD8);
}

// The 32-byte widenLetters; `ascii` has bit i set when byte i is ASCII.
VELMORA_TARGET inline char* dropAsciiTrails(__m256i pairs, unsigned ascii, char* out) {
    unsigned first = ascii & 0xFF, second = ascii >> 8 & 0xFF;
    __m256i kept = _mm256_shuffle_epi8(
        pairs, twoRows(kDropAsciiTrails[first].data(), kDropAsciiTrails[second].data()));
    out = storeLow(kept, 16 - std::popcount(first), out);
    return storeHigh(kept, 16 - std::popcount(second), out);
}

VELMORA_TARGET inline char* widenLetters(__m256i v, char* out) {
    unsigned ascii = ~nonAscii<32>(v);
    Utf8Halves<32> h = utf8Halves<32>(quartersForUnpack(v));
    out = dropAsciiTrails(_mm256_unpacklo_epi8(h.lead, h.trail), ascii & 0xFFFF, out);
    return dropAsciiTrails(_mm256_unpackhi_epi8(h.lead, h.trail), ascii >> 16, out);
}

// The 32-byte referenceLetters. Each register of (x, d) holds bytes 0 to 7
// in its low half and 8 to 15 in its high half (or 16 to 23 and 24 to 31),
// so one shuffle makes pair j of both halves; the low halves' pairs are
// written first. Row [j][kind] here is row [j][kind & 3] of the 16-byte
// tables for the low half and [j][kind >> 2] for the high one.
struct PairTables32 {
    std::array<std::array<std::array<std::uint8_t, 32>, 16>, 4> shuffle{};
    std::array<std::array<std::uint8_t, 32>, 16> constants{};
    std::array<std::uint8_t, 16> lowLength{}, highLength{};
};

constexpr PairTables32 widen(const PairTables& t) {
    PairTables32 w;
    for (unsigned kind = 0; kind < 16; ++kind) {
        for (unsigned i = 0; i < 16; ++i) {
            for (unsigned j = 0; j < 4; ++j) {
                w.shuffle[j][kind][i] = t.shuffle[j][kind & 3][i];
                w.shuffle[j][kind][16 + i] = t.shuffle[j][kind >> 2][i];
            }
            w.constants[kind][i] = t.constants[kind & 3][i];
            w.constants[kind][16 + i] = t.constants[kind >> 2][i];
        }
        w.lowLength[kind] = t.length[kind & 3];
        w.highLength[kind] = t.length[kind >> 2];
    }
    return w;
}

alignas(32) constexpr PairTables32 kReferencePairs32 = widen(kReferencePairs);
alignas(32) constexpr PairTables32 kShortFormPairs32 = widen(kShortFormPairs);

// The kinds of all pairs of a block, four bits each: bits 4j to 4j+3 of
// the first 16 are pair j's kind for bytes 0 to 15, laid out as the rows
// above want them (bytes 2j and 2j+1, then 8+2j and 9+2j); the next 16 bits
// likewise for bytes 16 to 31. One shuffle puts the letters in that order
// before their signs are gathered.
VELMORA_TARGET inline unsigned pairKinds(__m256i v) {
    const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0,
                                           1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_shuffle_epi8(v, order)));
}

template <LetterForm form>
VELMORA_TARGET inline char* writePairs(__m256i xd, unsigned kinds, char* out) {
    const PairTables32& t = form == LetterForm::reference ? kReferencePairs32 : kShortFormPairs32;
    __m256i pair[4];
    for (unsigned j = 0; j < 4; ++j) {
        unsigned kind = kinds >> 4 * j & 15;
        __m256i order =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(t.shuffle[j][kind].data()));
        __m256i constants =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(t.constants[kind].data()));
        pair[j] = _mm256_or_si256(_mm256_shuffle_epi8(xd, order), constants);
    }
    for (unsigned j = 0; j < 4; ++j) out = storeLow(pair[j], t.lowLength[kinds >> 4 * j & 15], out);
    for (unsigned j = 0; j < 4; ++j)
        out = storeHigh(pair[j], t.highLength[kinds >> 4 * j & 15], out);
    return out;
}

template <LetterForm form>
VELMORA_TARGET inline char* referenceLetters(__m256i v, char* out) {
    DigitHalves<32> h = digitHalves<32>(quartersForUnpack(v));
    unsigned kinds = pairKinds(v);
    out = writePairs<form>(_mm256_unpacklo_epi8(h.x, h.d), kinds & 0xFFFF, out);
    return writePairs<form>(_mm256_unpackhi_epi8(h.x, h.d), kinds >> 16, out);
}

template <>
struct LetterBlocks<32> {
    VELMORA_TARGET static char* widen(__m256i v, char* out) { return widenLetters(v, out); }
    // The pairs want the letters' bits in another order than nonAscii's,
    // which pairKinds gathers from the block itself.
    template <LetterForm form>
    VELMORA_TARGET static char* reference(__m256i v, unsigned /*letters*/, char* out) {
        return referenceLetters<form>(v, out);
    }
};

// A block of 32 that is not passed whole or computed, as two of 16.
template <LetterForm form, class M>
struct TwoBlocks16 {
    const AsciiChanges<16>& changes;
    const ByteTable& table;
    const M& marks;
    std::size_t offset;
    VELMORA_TARGET char* operator()(const char* p, char* out) const {
        out = block16<form>(changes, table, p, out, marks, offset);
        return block16<form>(changes, table, p + 16, out, marks, offset + 16);
    }
};

template <LetterForm form, class M>
VELMORA_TARGET char* fillBlocks(const ByteTable& table, const M& marks, const char* p,
                                const char* end, char* out) {
    const AsciiChanges<32> changes32(table.asciiChanges);
    const AsciiChanges<16> changes(table.asciiChanges);
    const char* begin = p;
    for (; end - p >= 32; p += 32) {
        auto offset = static_cast<std::size_t>(p - begin);
        out = block<form>(changes32, p, out, TwoBlocks16<form, M>{changes, table, marks, offset},
                          std::bool_constant<M::some>{}, marks.of(offset, 32));
    }
    if (end - p >= 16) {
        out = block16<form>(changes, table, p, out, marks, static_cast<std::size_t>(p - begin));
        p += 16;
    }
    return fillBytes(table, marks, static_cast<std::size_t>(p - begin), p, end, out);
}

template <class M>
char* fillAll(const ByteTable& table, const M& marks, const char* p, const char* end, char* out) {
    return byLetterForm(table, [&](auto form) {
        return fillBlocks<decltype(form)::value>(table, marks, p, end, out);
    });
}

}  // namespace

char* fillAvx2(const ByteTable& table, const char* p, const char* end, char* out) {
    return fillAll(table, NoMarks{}, p, end, out);
}

char* fillAvx2(const ByteTable& table, const Marks& marks, const char* p, const char* end,
               char* out) {
    return fillAll(table, marks, p, end, out);
}

}  // namespace velmora::detail

#endif
