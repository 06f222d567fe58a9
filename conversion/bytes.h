// The byte operations of the vector block loops, by the names the loops
// use, for a register of 16 bytes and (where the file defines
// VELMORA_BYTES32) of 32: a loop that reads the same at every width is
// written once over Bytes<width>. Compiled for each file's processor: the
// file defines VELMORA_TARGET as its target attribute before including
// this. Internal to the block loops of the conversion and the decoding.
#pragma once

#include <immintrin.h>

#include "conversion.h"

#ifndef VELMORA_TARGET
#error "define VELMORA_TARGET before including bytes.h"
#endif

namespace velmora::detail {
namespace {

// Each operation is the one instruction of its width (select is three
// without SSE4.1's blend).
template <unsigned width>
struct Bytes;

template <unsigned width>
using Register = typename Bytes<width>::Reg;

template <>
struct Bytes<16> {
    using Reg = __m128i;
    static constexpr unsigned size = 16;
    VELMORA_TARGET static __m128i load(const char* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    VELMORA_TARGET static void store(char* out, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    }
    VELMORA_TARGET static __m128i splat(char c) { return _mm_set1_epi8(c); }
    VELMORA_TARGET static __m128i zero() { return _mm_setzero_si128(); }
    // All-ones in the bytes where the comparison holds, as signed bytes.
    VELMORA_TARGET static __m128i equal(__m128i a, __m128i b) { return _mm_cmpeq_epi8(a, b); }
    VELMORA_TARGET static __m128i less(__m128i a, __m128i b) { return _mm_cmplt_epi8(a, b); }
    VELMORA_TARGET static __m128i greater(__m128i a, __m128i b) { return _mm_cmpgt_epi8(a, b); }
    VELMORA_TARGET static __m128i both(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
    VELMORA_TARGET static __m128i either(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
    // All-ones where one of the masks is and the other is not.
    VELMORA_TARGET static __m128i differ(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
    // b where `a` is all-zeros.
    VELMORA_TARGET static __m128i butNot(__m128i a, __m128i b) { return _mm_andnot_si128(a, b); }
    VELMORA_TARGET static __m128i add(__m128i a, __m128i b) { return _mm_add_epi8(a, b); }
    VELMORA_TARGET static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi8(a, b); }
    // Each byte's high four bits, as its low four: the 16-bit shift moves
    // the next byte's bits into the top nibble, and the mask drops them.
    VELMORA_TARGET static __m128i highNibbles(__m128i v) {
        return _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
    }
    VELMORA_TARGET static __m128i lowNibbles(__m128i v) {
        return _mm_and_si128(v, _mm_set1_epi8(0x0F));
    }
    // Each byte of `places` (0 to 15) replaced by that byte of the row of 16.
    VELMORA_TARGET static __m128i lookUp(__m128i row, __m128i places) {
        return _mm_shuffle_epi8(row, places);
    }
    // kHexDigits as a row for lookUp.
    VELMORA_TARGET static __m128i hexDigits() {
        return _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D',
                             'E', 'F');
    }
    // The 16 bytes at `row` in each 16-byte half of a register, for lookUp.
    VELMORA_TARGET static __m128i lanes(const void* row) {
        return _mm_loadu_si128(static_cast<const __m128i*>(row));
    }
    // ifSet where `mask` is all-ones, ifClear where it is all-zeros.
    VELMORA_TARGET static __m128i select(__m128i mask, __m128i ifSet, __m128i ifClear) {
        return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
    }
    // Bit i is each byte i's top bit.
    VELMORA_TARGET static unsigned topBits(__m128i v) {
        return static_cast<unsigned>(_mm_movemask_epi8(v));
    }
};

#ifdef VELMORA_BYTES32
template <>
struct Bytes<32> {
    using Reg = __m256i;
    static constexpr unsigned size = 32;
    VELMORA_TARGET static __m256i load(const char* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    VELMORA_TARGET static void store(char* out, __m256i v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    }
    VELMORA_TARGET static __m256i splat(char c) { return _mm256_set1_epi8(c); }
    VELMORA_TARGET static __m256i zero() { return _mm256_setzero_si256(); }
    VELMORA_TARGET static __m256i equal(__m256i a, __m256i b) { return _mm256_cmpeq_epi8(a, b); }
    VELMORA_TARGET static __m256i less(__m256i a, __m256i b) { return _mm256_cmpgt_epi8(b, a); }
    VELMORA_TARGET static __m256i greater(__m256i a, __m256i b) { return _mm256_cmpgt_epi8(a, b); }
    VELMORA_TARGET static __m256i both(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
    VELMORA_TARGET static __m256i either(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
    VELMORA_TARGET static __m256i differ(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
    VELMORA_TARGET static __m256i butNot(__m256i a, __m256i b) { return _mm256_andnot_si256(a, b); }
    VELMORA_TARGET static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi8(a, b); }
    VELMORA_TARGET static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi8(a, b); }
    VELMORA_TARGET static __m256i highNibbles(__m256i v) {
        return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
    }
    VELMORA_TARGET static __m256i lowNibbles(__m256i v) {
        return _mm256_and_si256(v, _mm256_set1_epi8(0x0F));
    }
    // The shuffle looks up within each 16-byte half, so a row is given in
    // both halves.
    VELMORA_TARGET static __m256i lookUp(__m256i row, __m256i places) {
        return _mm256_shuffle_epi8(row, places);
    }
    VELMORA_TARGET static __m256i hexDigits() {
        return _mm256_broadcastsi128_si256(Bytes<16>::hexDigits());
    }
    VELMORA_TARGET static __m256i lanes(const void* row) {
        return _mm256_broadcastsi128_si256(Bytes<16>::lanes(row));
    }
    VELMORA_TARGET static __m256i select(__m256i mask, __m256i ifSet, __m256i ifClear) {
        return _mm256_blendv_epi8(ifClear, ifSet, mask);
    }
    VELMORA_TARGET static unsigned topBits(__m256i v) {
        return static_cast<unsigned>(_mm256_movemask_epi8(v));
    }
};

#endif

// Which ASCII bytes of a block a conversion changes: the conversion's
// block loops pass a block whole when none does, and the decoder's copy it.
template <unsigned width>
class AsciiChanges {
    using B = Bytes<width>;
    using Reg = typename B::Reg;

public:
    VELMORA_TARGET explicit AsciiChanges(const AsciiChangeSet& changes) {
        for (unsigned char c : changes.printable)
            if (c < 0x80) printable_[count_++] = B::splat(static_cast<char>(c));
        // isDroppedControl as masks: tab, LF and CR are kept (`of` below),
        // and as signed bytes the control bytes are the ones below 0x20 (with
        // the bytes from 0x80 up, which `of` leaves out); -128 when they
        // pass, since nothing is below it.
        controlLimit_ = B::splat(changes.controls ? 0x20 : -128);
    }

    // Bit i is set when byte i is below 0x80 and changes.
    VELMORA_TARGET unsigned of(Reg v) const {
        Reg changed = controls(v);
        for (unsigned i = 0; i < count_; ++i)
            changed = B::either(changed, B::equal(v, printable_[i]));
        return B::topBits(changed) & ~B::topBits(v);
    }

    // The same, but the printable bytes pass where bit i of `marked` is
    // set: the marked table leaves them as they are.
    VELMORA_TARGET unsigned of(Reg v, unsigned marked) const {
        Reg printable = B::zero();
        for (unsigned i = 0; i < count_; ++i)
            printable = B::either(printable, B::equal(v, printable_[i]));
        return (B::topBits(controls(v)) | (B::topBits(printable) & ~marked)) & ~B::topBits(v);
    }

private:
    // The control bytes that change.
    VELMORA_TARGET Reg controls(Reg v) const {
        Reg kept = B::either(B::either(B::equal(v, B::splat('\t')), B::equal(v, B::splat('\n'))),
                             B::equal(v, B::splat('\r')));
        return B::butNot(kept, B::less(v, controlLimit_));
    }

    Reg printable_[6];
    unsigned count_ = 0;
    Reg controlLimit_;
};

}  // namespace
}  // namespace velmora::detail
