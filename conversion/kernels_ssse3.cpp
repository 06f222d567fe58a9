// The 16-byte block loops, for processors with SSSE3.
#include "kernels.h"

#ifdef VELMORA_X86_BLOCKS

#define VELMORA_TARGET __attribute__((target("ssse3,popcnt")))
#include "blocks.h"

namespace velmora::detail {
namespace {

template <LetterForm form, class M>
VELMORA_TARGET char* fillBlocks(const ByteTable& table, const M& marks, const char* p,
                                const char* end, char* out) {
    const AsciiChanges<16> changes(table.asciiChanges);
    const char* begin = p;
    for (; end - p >= 16; p += 16)
        out = block16<form>(changes, table, p, out, marks, static_cast<std::size_t>(p - begin));
    return fillBytes(table, marks, static_cast<std::size_t>(p - begin), p, end, out);
}

template <class M>
char* fillAll(const ByteTable& table, const M& marks, const char* p, const char* end, char* out) {
    return byLetterForm(table, [&](auto form) {
        return fillBlocks<decltype(form)::value>(table, marks, p, end, out);
    });
}

}  // namespace

char* fillSsse3(const ByteTable& table, const char* p, const char* end, char* out) {
    return fillAll(table, NoMarks{}, p, end, out);
}

char* fillSsse3(const ByteTable& table, const Marks& marks, const char* p, const char* end,
                char* out) {
    return fillAll(table, marks, p, end, out);
}

VELMORA_TARGET std::size_t countSsse3(const ByteTable& table, const char* p, const char* end) {
    const AsciiChanges<16> changes(table.asciiChanges);
    std::size_t n = 0;
    for (; end - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned changed = changes.of(v);
        unsigned high = nonAscii<16>(v);
        if ((changed | high) == 0)
            n += 16;
        else if (changed == 0 && table.letterLength != 0 && noSigns<16>(v))
            n += 16 + static_cast<std::size_t>(std::popcount(high)) * (table.letterLength - 1);
        else
            n += countBytes(table, p, p + 16);
    }
    return n + countBytes(table, p, end);
}

}  // namespace velmora::detail

#endif
