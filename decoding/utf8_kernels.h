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

// From p, which starts a character, decodes block after block of ASCII
// and two-byte letters U+0410 to U+044F, a letter cut by a block's end
// being completed by the next: each ASCII byte as it is, each letter as
// its byte. Stops before the first character that is neither (another
// character or a malformed sequence, the plain loop's to decode or
// report), or when fewer than a block's bytes are left (a letter cut there
// is left whole). Stores nothing past out + (end - p).
//   decodeLettersSsse3 on "\xD0\x9Fabcdefghijk\xC2\xABxyz" writes "\xCFabcdefghijk"
//   and stops at "\xC2"
LetterBlocks decodeLettersSsse3(const char* p, const char* end, char* out);
LetterBlocks decodeLettersAvx2(const char* p, const char* end, char* out);

}  // namespace velmora::detail
