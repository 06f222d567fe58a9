// UTF-8 text to Windows-1251, block by block, for a stream that arrives in
// pieces: the filter's --from=utf-8; or, in the same pass, to the output of
// a conversion that keeps UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "charsets.h"

namespace velmora {

class Converter;

// The byte-order mark, which at the start of a UTF-8 text only says that
// the text is UTF-8.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What one Utf8Decoder::decode did.
struct Utf8Result {
    std::size_t written = 0;   // Windows-1251 bytes written at `out`
    std::size_t consumed = 0;  // input bytes used up
    // Where the malformed sequence that stopped the decoding starts, counted
    // in bytes from the start of the stream; empty when there is none.
    std::optional<std::uint64_t> malformedAt;
};

// Decodes one stream of UTF-8. Only well-formed UTF-8 is taken: no
// overlong forms, no surrogates, nothing above U+10FFFF. A character with
// no Windows-1251 form becomes kBeyond, which collectBeyond turns back into
// the character. A byte-order mark at the very start of the stream is
// dropped; anywhere else it is a character like any other (U+FEFF).
class Utf8Decoder {
public:
    Utf8Decoder() = default;
    // A decoder for the rest of a stream whose first `start` bytes were
    // read as ASCII, the same in every charset: its offsets count them, and
    // a byte-order mark after them is a character.
    explicit Utf8Decoder(std::uint64_t start) : offset_(start) {}

    // Decodes `in`, writing at most in.size() bytes at `out`, and stops at
    // the first malformed sequence. When `in` ends inside a sequence that
    // may yet be completed, the bytes of that sequence are not consumed:
    // the caller puts them in front of the next block. `last` says that no
    // block follows, so an unfinished sequence is malformed.
    //   decode("\xD0\x9F\xD0", false, out) == {.written = 1, .consumed = 2}, out[0] == '\xCF'
    //   decode("a\xFF", true, out).malformedAt == 1
    Utf8Result decode(std::string_view in, bool last, char* out);

    // What convert did: `written` counts the output's bytes, `characters`
    // the text's (what decode would have written).
    struct Converted : Utf8Result {
        std::size_t characters = 0;
    };

    // Decodes `in` as decode does, and in the same pass writes at `out` what
    // `converter`, which must keep UTF-8 (Converter::keepsUtf8), makes of
    // the text, with room for that and Converter::outputSlack. A character
    // the code page lacks comes out as its own bytes, or as the conversion's
    // marker with the character appended to `beyond`, as collectBeyond does.
    //   convert("Ð&", true, uni with amp, out, beyond) writes "Ð&amp;"
    Converted convert(std::string_view in, bool last, const Converter& converter, char* out,
                      std::vector<char32_t>& beyond);

private:
    std::uint64_t offset_ = 0;  // bytes consumed by the calls before
};

// Appends to `out` the characters that stand as kBeyond in `decoded`, in
// their order: `decoded` is what Utf8Decoder::decode wrote for the whole
// sequences `utf8Text` (without the byte-order mark it dropped).
//   collectBeyond("\xE2\x88\x92\xD0\x9F", "\x98\xCF", out) appends U'\u2212'
void collectBeyond(std::string_view utf8Text, std::string_view decoded, std::vector<char32_t>& out);

}  // namespace velmora
