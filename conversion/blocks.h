// The block loops' pieces, compiled once in each file of the block loops for
// that file's processor: the file defines VELMORA_TARGET as its target
// attribute before including this. A piece that reads the same at every
// width is written once over the register (Bytes<width>); this file gives the
// 16-byte register, kernels_avx2.cpp the 32-byte one. Internal to
// kernels_*.cpp.
#pragma once

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "bytes.h"
#include "kernels.h"

#ifndef VELMORA_TARGET
#error "define VELMORA_TARGET before including blocks.h"
#endif

namespace velmora::detail {
namespace {

static_assert(sizeof(__m128i) <= kOutputSlack);

// The letter forms a block computes, for each width (LetterBlocks<width>::widen
// and ::reference): their registers' layouts differ, so each width writes
// its own.
template <unsigned width>
struct LetterBlocks;

// UTF-8 letters. The loops interleave eight bytes with their would-be trail
// bytes, (b0, t0, b1, t1, ...); an ASCII byte keeps only its b. Row `ascii`
// (bit i set when byte i is ASCII) is the shuffle that drops those t's and
// closes the gaps; 0x80 marks the unused end, which the shuffle zeroes.
constexpr auto makeDropAsciiTrails() {
    std::array<std::array<std::uint8_t, 16>, 256> order{};
    for (unsigned ascii = 0; ascii < 256; ++ascii) {
        unsigned k = 0;
        for (unsigned i = 0; i < 8; ++i) {
            order[ascii][k++] = static_cast<std::uint8_t>(2 * i);
            if (!(ascii >> i & 1)) order[ascii][k++] = static_cast<std::uint8_t>(2 * i + 1);
        }
        while (k < 16) order[ascii][k++] = 0x80;
    }
    return order;
}
alignas(16) constexpr auto kDropAsciiTrails = makeDropAsciiTrails();

// Reference letters, two bytes at a time. The loops hold eight bytes as
// (x0, d0, x1, d1, ...): for a letter its code point's last two hex digits,
// for an ASCII byte the byte itself and a spare. Pair j is x and d of bytes
// 2j and 2j+1; `kind` has bit 0 set when the first is a letter and bit 1
// when the second is. The output of a pair is shuffle[j][kind] applied to
// the eight bytes, ORed with constants[kind] (the prefix, "&#x04" or
// "&#x4", and the ";" around each letter's digits, where the shuffle writes
// zeros), `length[kind]` bytes long.
struct PairTables {
    std::array<std::array<std::array<std::uint8_t, 16>, 4>, 4> shuffle{};
    std::array<std::array<std::uint8_t, 16>, 4> constants{};
    std::array<std::uint8_t, 4> length{};
};

constexpr PairTables makePairTables(std::string_view prefix) {
    PairTables t;
    for (unsigned kind = 0; kind < 4; ++kind) {
        for (unsigned j = 0; j < 4; ++j) {
            unsigned k = 0;
            auto constant = [&](char c) {
                t.shuffle[j][kind][k] = 0x80;
                t.constants[kind][k++] = static_cast<std::uint8_t>(c);
            };
            for (unsigned second = 0; second < 2; ++second) {
                auto x = static_cast<std::uint8_t>(4 * j + 2 * second);
                if (kind >> second & 1) {
                    for (char c : prefix) constant(c);
                    t.shuffle[j][kind][k++] = x;
                    t.shuffle[j][kind][k++] = static_cast<std::uint8_t>(x + 1);
                    constant(';');
                } else {
                    t.shuffle[j][kind][k++] = x;
                }
            }
            t.length[kind] = static_cast<std::uint8_t>(k);
            while (k < 16) t.shuffle[j][kind][k++] = 0x80;
        }
    }
    return t;
}

alignas(16) constexpr PairTables kReferencePairs = makePairTables("&#x04");
alignas(16) constexpr PairTables kShortFormPairs = makePairTables("&#x4");
static_assert(kReferencePairs.length[3] == 16 && kShortFormPairs.length[3] == 14);

template <LetterForm form>
constexpr const PairTables& pairTables() {
    static_assert(form == LetterForm::reference || form == LetterForm::shortForm);
    return form == LetterForm::reference ? kReferencePairs : kShortFormPairs;
}

// Bit i is set when byte i is 0x80 or above.
template <unsigned width>
VELMORA_TARGET inline unsigned nonAscii(Register<width> v) {
    return Bytes<width>::topBits(v);
}

// Whether no byte is in 0x80 to 0xBF, where the signs and the other
// alphabets' letters are: as signed bytes those are the ones below -64.
template <unsigned width>
VELMORA_TARGET inline bool noSigns(Register<width> v) {
    using B = Bytes<width>;
    return B::topBits(B::less(v, B::splat(-64))) == 0;
}

// (lead, trail) of each letter b's UTF-8 form, for a block of letters and
// ASCII: 0xC0 to 0xEF become 0xD0 and b - 0x30 (0x90 to 0xBF), 0xF0 to 0xFF
// become 0xD1 and b - 0x70 (0x80 to 0x8F). An ASCII byte is its own lead.
template <unsigned width>
struct Utf8Halves {
    Register<width> lead;
    Register<width> trail;
};

template <unsigned width>
VELMORA_TARGET inline Utf8Halves<width> utf8Halves(Register<width> v) {
    using B = Bytes<width>;
    using Reg = typename B::Reg;
    Reg letter = B::less(v, B::zero());
    // 0xF0 to 0xFF are -16 to -1 as signed bytes: all-ones there, which as a
    // number is -1, so subtracting it turns 0xD0 into 0xD1.
    Reg fromF0 = B::both(B::greater(v, B::splat(-17)), letter);
    Reg lead = B::sub(B::splat(static_cast<char>(0xD0)), fromF0);
    Reg trail = B::sub(B::sub(v, B::splat(0x30)), B::both(fromF0, B::splat(0x40)));
    return {B::select(letter, lead, v), trail};
}

// Writes the pairs of eight bytes, without the trails of the ASCII ones.
VELMORA_TARGET inline char* dropAsciiTrails(__m128i pairs, unsigned ascii, char* out) {
    __m128i order =
        _mm_load_si128(reinterpret_cast<const __m128i*>(kDropAsciiTrails[ascii].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(pairs, order));
    return out + 16 - std::popcount(ascii);
}

VELMORA_TARGET inline char* widenLetters(__m128i v, char* out) {
    Utf8Halves<16> h = utf8Halves<16>(v);
    unsigned ascii = ~nonAscii<16>(v) & 0xFFFF;
    out = dropAsciiTrails(_mm_unpacklo_epi8(h.lead, h.trail), ascii & 0xFF, out);
    return dropAsciiTrails(_mm_unpackhi_epi8(h.lead, h.trail), ascii >> 8, out);
}

// (x, d) of each byte, for a block of letters and ASCII: a letter's code
// point is U+0410 to U+044F, so its last two digits are b + 0x50 (0x10 to
// 0x4F, wrapping past 0xFF), written with the hex digits; an ASCII byte
// stays in x.
template <unsigned width>
struct DigitHalves {
    Register<width> x;
    Register<width> d;
};

template <unsigned width>
VELMORA_TARGET inline DigitHalves<width> digitHalves(Register<width> v) {
    using B = Bytes<width>;
    using Reg = typename B::Reg;
    const Reg hex = B::hexDigits();
    Reg letter = B::less(v, B::zero());
    Reg low = B::add(v, B::splat(0x50));
    Reg high = B::lookUp(hex, B::highNibbles(low));
    Reg last = B::lookUp(hex, B::lowNibbles(low));
    return {B::select(letter, high, v), last};
}

template <LetterForm form>
VELMORA_TARGET inline char* writePair(__m128i xd, unsigned j, unsigned kind, char* out) {
    const PairTables& t = pairTables<form>();
    __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(t.shuffle[j][kind].data()));
    __m128i constants = _mm_load_si128(reinterpret_cast<const __m128i*>(t.constants[kind].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(_mm_shuffle_epi8(xd, order), constants));
    return out + t.length[kind];
}

// `letters` has bit i set when byte i is a letter.
template <LetterForm form>
VELMORA_TARGET inline char* referenceLetters(__m128i v, unsigned letters, char* out) {
    DigitHalves<16> h = digitHalves<16>(v);
    const __m128i halves[2] = {_mm_unpacklo_epi8(h.x, h.d), _mm_unpackhi_epi8(h.x, h.d)};
    for (unsigned half = 0; half < 2; ++half)
        for (unsigned j = 0; j < 4; ++j)
            out = writePair<form>(halves[half], j, letters >> (8 * half + 2 * j) & 3, out);
    return out;
}

template <>
struct LetterBlocks<16> {
    VELMORA_TARGET static char* widen(__m128i v, char* out) { return widenLetters(v, out); }
    template <LetterForm form>
    VELMORA_TARGET static char* reference(__m128i v, unsigned letters, char* out) {
        return referenceLetters<form>(v, letters, out);
    }
};

// One block of `width` bytes: passed whole when no byte changes, computed when
// it holds only letters in `form` and unchanged ASCII, and otherwise given
// to `lookUp(p, out)`, which returns the end of what it writes. With
// `marked` (the block's marks, when the loop has some), a marked printable
// byte counts as unchanged.
template <LetterForm form, unsigned width, class LookUp, bool some = false>
VELMORA_TARGET inline char* block(const AsciiChanges<width>& changes, const char* p, char* out,
                                  LookUp lookUp, std::bool_constant<some> = {},
                                  unsigned marked = 0) {
    using B = Bytes<width>;
    using Reg = typename B::Reg;
    Reg v = B::load(p);
    unsigned changed = some ? changes.of(v, marked) : changes.of(v);
    unsigned high = nonAscii<width>(v);
    if ((changed | high) == 0) {
        B::store(out, v);
        return out + B::size;
    }
    if constexpr (form == LetterForm::utf8) {
        if (changed == 0 && noSigns<width>(v)) return LetterBlocks<width>::widen(v, out);
    } else if constexpr (form != LetterForm::other) {
        if (changed == 0 && noSigns<width>(v))
            return LetterBlocks<width>::template reference<form>(v, high, out);
    }
    return lookUp(p, out);
}

// The look-up of a block of 16 bytes. A function object rather than a
// lambda, so that it carries the target attribute and inlines into the loop.
template <class M = NoMarks>
struct LookUpSixteen {
    const ByteTable& table;
    M marks;
    unsigned marked;
    VELMORA_TARGET char* operator()(const char* p, char* out) const {
        return fillSixteen(table, p, out, marks, marked);
    }
};

// One block of 16 bytes, `offset` bytes into the text, looked up by
// fillSixteen when it must be.
template <LetterForm form, class M = NoMarks>
VELMORA_TARGET inline char* block16(const AsciiChanges<16>& changes, const ByteTable& table,
                                    const char* p, char* out, const M& marks = {},
                                    std::size_t offset = 0) {
    const unsigned marked = marks.of(offset, 16);
    return block<form>(changes, p, out, LookUpSixteen<M>{table, marks, marked},
                       std::bool_constant<M::some>{}, marked);
}

// fill<form>() for the table's letter form, each form a loop of its own.
template <class Fill>
inline char* byLetterForm(const ByteTable& table, Fill fill) {
    using enum LetterForm;
    switch (table.letters) {
        case utf8:
            return fill(std::integral_constant<LetterForm, utf8>{});
        case reference:
            return fill(std::integral_constant<LetterForm, reference>{});
        case shortForm:
            return fill(std::integral_constant<LetterForm, shortForm>{});
        case other:
            break;
    }
    return fill(std::integral_constant<LetterForm, other>{});
}

}  // namespace
}  // namespace velmora::detail
