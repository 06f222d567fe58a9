// The 16-byte block loops, for processors with SSSE3.
#include "kernels.h"

#ifdef VELMORA_X86_BLOCKS

#define VELMORA_TARGET __attribute__((target("ssse3,popcnt")))
#include "blocks16.h"

namespace velmora::detail {
namespace {

template <LetterForm form>
VELMORA_TARGET char* fillBlocks(const ByteTable& table, const char* p, const char* end, char* out) {
    const AsciiChanges changes(table);
    // Stops with fewer than 16 bytes left, so no block reads past `end`; fillBytes takes the
    // remaining 0 to 15 from where `p` stopped.
    for (; end - p >= 16; p += 16) out = block16<form>(changes, table, p, out);
    return fillBytes(table, p, end, out);
}

}  // namespace

char* fillSsse3(const ByteTable& table, const char* p, const char* end, char* out) {
    // The form is chosen once per text, so each instance of the loop has it as a compile-time
    // constant.
    switch (table.letters) {
        case LetterForm::utf8:
            return fillBlocks<LetterForm::utf8>(table, p, end, out);
        case LetterForm::reference:
            return fillBlocks<LetterForm::reference>(table, p, end, out);
        case LetterForm::shortForm:
            return fillBlocks<LetterForm::shortForm>(table, p, end, out);
        case LetterForm::other:
            break;
    }
    return fillBlocks<LetterForm::other>(table, p, end, out);
}

VELMORA_TARGET std::size_t countSsse3(const ByteTable& table, const char* p, const char* end) {
    const AsciiChanges changes(table);
    std::size_t n = 0;
    for (; end - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned changed = changes.of(v);
        unsigned high = nonAscii(v);
        // With no signs in the block, each high byte is a letter and adds letterLength - 1 to its
        // own byte. Ten letters of length 7 and six ASCII bytes give 16 + 10 * 6 = 76. A
        // letterLength of 0 means the lengths differ, so those blocks are counted byte by byte.
        if ((changed | high) == 0)
            n += 16;
        else if (changed == 0 && table.letterLength != 0 && noSigns(v))
            n += 16 + static_cast<std::size_t>(std::popcount(high)) * (table.letterLength - 1);
        else
            n += countBytes(table, p, p + 16);
    }
    return n + countBytes(table, p, end);
}

}  // namespace velmora::detail

#endif
