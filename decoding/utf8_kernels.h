// The UTF-8 decoder's block loops: each takes the blocks that hold only
// ASCII and two-byte Cyrillic letters, U+0400 to U+047F (leads 0xD0 and
// 0xD1), and leaves everything else to the decoder's plain loop. Internal
// to the decoding library.
#pragma once

#include <array>
#include <cstddef>

#include "charsets.h"
#include "conversion.h"
#include "paths.h"

namespace velmora::detail {

// The Windows-1251 bytes of U+0400 to U+040F and of U+0450 to U+045F: the
// letters on either side of the 64 that the code page has in order, which
// it holds here and there.
struct CyrillicRows {
    std::array<char, 16> before;  // U+0400 to U+040F
    std::array<char, 16> after;   // U+0450 to U+045F
};
const CyrillicRows& cyrillicRows();

// How far a block loop got: the first input byte it left and the end of
// what it wrote.
struct LetterBlocks {
    const char* in;
    char* out;
};

// From p, which starts a character, decodes block after block of ASCII
// and two-byte letters U+0400 to U+047F, a letter cut by a block's end
// being completed by the next: each ASCII byte as it is, each letter as
// its Windows-1251 byte (kBeyond when the code page lacks it). Stops before the
// first character that is neither (another character or a malformed
// sequence, the plain loop's to decode or report), or when fewer than a
// block's bytes are left (a letter cut there is left whole). Stores
// nothing past out + (end - p).
//   decodeLettersSsse3 on "\xD0\x9Fabcdefghijk\xC2\xABxyz" writes "\xCFabcdefghijk"
//   and stops at "\xC2"
LetterBlocks decodeLettersSsse3(const char* p, const char* end, char* out);
LetterBlocks decodeLettersAvx2(const char* p, const char* end, char* out);

// How far a copying loop got: as LetterBlocks, and the continuation bytes
// it copied.
struct PassedBlocks {
    const char* in;
    char* out;
    std::size_t trails;
};

// From p, which starts a character, copies block after block that holds
// only ASCII which `changes` leaves and well-formed sequences of two bytes
// and of three (but U+0098, the conversion's marker, and those with the
// leads 0xE0 and 0xED), which a conversion
// that keeps UTF-8 (Converter::keepsUtf8) writes as they stand. Stops
// before the first block that holds anything else, or when fewer than a
// block's bytes are left, leaving whole a sequence that the block's end
// cuts. Stores nothing past out + (end - p).
//   passLettersSsse3 on "\xD0\x9Fabcdefghijklmn\xF0\x9F\x98\x80xyzxyzxyzxyz" copies
//   "\xD0\x9Fabcdefghijklmn" (one continuation byte) and stops at "\xF0"
PassedBlocks passLettersSsse3(const char* p, const char* end, char* out,
                              const AsciiChangeSet& changes);
PassedBlocks passLettersAvx2(const char* p, const char* end, char* out,
                             const AsciiChangeSet& changes);

}  // namespace velmora::detail
