// The byte table that a set of options compiles to, and the loops that
// apply it. Internal to the conversion library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "conversion.h"
#include "paths.h"

namespace velmora::detail {

// Each byte's output is stored as one word of this many bytes, whatever its
// length, and the pointer then moves by the length.
inline constexpr std::size_t kEntryBytes = 8;

// How far past the end of its output a loop may store is
// Converter::outputSlack: no store starts past the end, and none is wider
// than that (a 32-byte register).
inline constexpr std::size_t kOutputSlack = Converter::outputSlack;

// The string each of the 256 bytes becomes.
using Substitution = std::array<std::string, 256>;

// What the letters 0xC0 to 0xFF become, when it is a form the block loops
// compute instead of looking up.
enum class LetterForm : std::uint8_t {
    other,
    utf8,       // 0xD0 0x90 to 0xD1 0x8F
    reference,  // "&#x0410;" to "&#x044F;"
    shortForm,  // "&#x410;" to "&#x44F;"
};

struct ByteTable {
    // Every entry of `substitution` is at most kEntryBytes long.
    explicit ByteTable(const Substitution& substitution);

    std::array<std::array<char, kEntryBytes>, 256> bytes{};
    std::array<std::uint8_t, 256> length{};
    std::uint8_t longest = 0;

    // What the block loops need to pass a block whole, filled in only when
    // the table has a shape they handle (`blocksUsable`): the ASCII bytes
    // that change and the form of the letters.
    bool blocksUsable = false;
    AsciiChangeSet asciiChanges;
    LetterForm letters = LetterForm::other;
    // Every byte from 0x80 up becomes the UTF-8 of its character (0x98 that
    // of U+0098): Converter::keepsUtf8.
    bool highAsUtf8 = false;
    // The length every letter becomes, or 0 when they differ.
    std::size_t letterLength = 0;
};

std::size_t outputSize(const ByteTable& table, std::string_view text);

// Which bytes of a text go through a second table, one bit each from the
// text's first byte (bit i % 64 of bits[i / 64]): the markup among a deck's
// character data, converted without the escapes. The second table differs
// from the first only where the first changes a printable ASCII byte, which
// it leaves as it is. The block loops take the marks at offsets that are a
// multiple of their width.
struct Marks {
    static constexpr bool some = true;
    const ByteTable& marked;
    const std::uint64_t* bits;
    // The marks of the `width` (16 or 32) bytes from `offset`.
    unsigned of(std::size_t offset, unsigned width) const {
        std::uint64_t word = bits[offset / 64] >> (offset % 64);
        return static_cast<unsigned>(word & (width == 32 ? 0xFFFFFFFFu : 0xFFFFu));
    }
    const ByteTable& table(const ByteTable& unmarked, unsigned mark) const {
        return mark != 0 ? marked : unmarked;
    }
};

// The plain conversion's: no byte is marked.
struct NoMarks {
    static constexpr bool some = false;
    unsigned of(std::size_t, unsigned) const { return 0; }
    const ByteTable& table(const ByteTable& unmarked, unsigned) const { return unmarked; }
};

// Writes the converted text at `out`, which has room for
// text.size() * table.longest + kOutputSlack bytes, and returns its end;
// the bytes set in `marks` through its table.
char* fill(const ByteTable& table, std::string_view text, char* out);
char* fill(const ByteTable& table, const Marks& marks, std::string_view text, char* out);

// Replaces `out` with the converted text.
void convertInto(const ByteTable& table, std::string_view text, std::string& out);

// The block loops, in their own files, each compiled for its processor.
char* fillSsse3(const ByteTable& table, const char* p, const char* end, char* out);
char* fillSsse3(const ByteTable& table, const Marks& marks, const char* p, const char* end,
                char* out);
std::size_t countSsse3(const ByteTable& table, const char* p, const char* end);
char* fillAvx2(const ByteTable& table, const char* p, const char* end, char* out);
char* fillAvx2(const ByteTable& table, const Marks& marks, const char* p, const char* end,
               char* out);

// One byte through the table: the whole entry is stored, the pointer moves
// by its length.
inline char* put(const ByteTable& table, unsigned char c, char* out) {
    static_assert(kEntryBytes <= kOutputSlack);
    std::memcpy(out, table.bytes[c].data(), kEntryBytes);
    return out + table.length[c];
}

char* fillBytes(const ByteTable& table, const char* p, const char* end, char* out);
std::size_t countBytes(const ByteTable& table, const char* p, const char* end);

// [p, end), `offset` bytes into the marked text, byte by byte.
inline char* fillBytes(const ByteTable& table, const Marks& marks, std::size_t offset,
                       const char* p, const char* end, char* out) {
    for (; p != end; ++p, ++offset) {
        unsigned mark = marks.bits[offset / 64] >> (offset % 64) & 1;
        out = put(marks.table(table, mark), static_cast<unsigned char>(*p), out);
    }
    return out;
}
inline char* fillBytes(const ByteTable& table, const NoMarks&, std::size_t, const char* p,
                       const char* end, char* out) {
    return fillBytes(table, p, end, out);
}

// Sixteen bytes through the table, for the blocks that the block loops
// cannot pass whole; byte i through the marked table when bit i of `marked`
// is set. Each group of four reads its entries before it writes any: the
// compiler must assume a write may change the table, so a write between
// two reads would hold the second back.
template <class M = NoMarks>
inline char* fillSixteen(const ByteTable& table, const char* p, char* out, const M& marks = {},
                         unsigned marked = 0) {
    static_assert(kEntryBytes == sizeof(std::uint64_t));
    for (int group = 0; group < 16; group += 4) {
        std::uint64_t entry[4];
        std::size_t length[4];
        for (int i = 0; i < 4; ++i) {
            auto c = static_cast<unsigned char>(p[group + i]);
            const ByteTable& t = marks.table(table, marked >> (group + i) & 1);
            std::memcpy(&entry[i], t.bytes[c].data(), kEntryBytes);
            length[i] = t.length[c];
        }
        for (int i = 0; i < 4; ++i) {
            std::memcpy(out, &entry[i], kEntryBytes);
            out += length[i];
        }
    }
    return out;
}

}  // namespace velmora::detail
