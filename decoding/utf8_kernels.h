// The UTF-8 decoder's block loops: each takes the blocks that hold only
// ASCII and the letters U+0410 to U+044F, and leaves everything else to the
// decoder's plain loop. Internal to the decoding library.
#pragma once

#include "paths.h"

namespace velmora::detail {

// How far a block loop got: the first input byte it left and the end of
// what it wrote.
struct LetterBlocks {
    const char* in;
    char* out;
};

// From p on, decodes block after block for as long as each holds only
// ASCII and whole two-byte letters U+0410 to U+044F (a lead in a block's
// last place goes with the next block), stopping at the first block that
// holds anything else, a malformed sequence included, or when fewer than
// a block's bytes are left. It writes one byte for each letter, each ASCII
// byte as it is, and stores nothing past out + (end - p); p must start a
// sequence.
//   decodeLettersSsse3("\xD0\x9F" ... 16 bytes of letters and ASCII ...) writes "\xCF" ...
LetterBlocks decodeLettersSsse3(const char* p, const char* end, char* out);
LetterBlocks decodeLettersAvx2(const char* p, const char* end, char* out);

}  // namespace velmora::detail
