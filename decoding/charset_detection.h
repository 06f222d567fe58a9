// What charset a text is in, told from its bytes: the filter's --from=auto.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "charsets.h"

namespace velmora {

// A byte-order mark: the charset it says the text is in, and its length.
struct ByteOrderMark {
    Charset charset;
    std::size_t size;
};

// The mark `start` begins with, if any: UTF-8 (EF BB BF), UTF-16LE (FF FE)
// or UTF-16BE (FE FF).
//   byteOrderMark("\xFF\xFE\x1F\x04")->charset == Charset::utf16le
std::optional<ByteOrderMark> byteOrderMark(std::string_view start);

// How many bytes after its first byte beyond ASCII the detection looks at,
// when the text holds that many.
inline constexpr std::size_t kDetectionWindow = 4096;

// The charset of a text read as ASCII up to its first byte beyond ASCII,
// told from `window`: that byte and the kDetectionWindow - 1 after it, or
// fewer where the text ends (`cut` says that it goes on after them).
// UTF-8 when they are well-formed UTF-8 (a sequence the window's end cuts
// counts, when `cut`) of characters that Russian pages hold: letters,
// digits, punctuation and symbols of the Latin, Greek and Cyrillic
// scripts, CJK and emoji, but no C1 control and none of the scripts that a
// Windows-1251 capital and a sign after it would spell ("\xDF\xBB", "Я»",
// is NKo). Otherwise Windows-1251, KOI8-R or CP866, whichever reads the
// bytes as the likeliest Russian (Windows-1251 on a tie, and always for
// one byte beyond ASCII alone, which is no evidence): letters in the orders Russian words have them, small letters
// but for a word's first, few signs outside the letters.
//   detectCharset("\xD0\x9F\xD1\x80\xD0\xB8", false) == Charset::utf8
//   detectCharset("\xCF\xF0\xE8\xE2\xE5\xF2", false) == Charset::windows1251
//   detectCharset("\xF0\xD2\xC9\xD7\xC5\xD4", false) == Charset::koi8r
//   detectCharset("\x8F\xE0\xA8\xA2\xA5\xE2", false) == Charset::cp866
Charset detectCharset(std::string_view window, bool cut);

// The encoding that an XML declaration at the very start of `start`
// declares (a byte-order mark before it is skipped): the value of its
// `encoding`. Empty when the text starts with no declaration or the
// declaration names none; `complete` is false when `start` ends before the
// declaration does and more text could still hold it (at most
// kDeclarationLength bytes are looked at).
//   declaredEncoding("<?xml version=\"1.0\" encoding=\"koi8-r\"?><wml/>").name == "koi8-r"
inline constexpr std::size_t kDeclarationLength = 1024;
struct Declaration {
    bool complete = true;
    std::optional<std::string> name;
};
Declaration declaredEncoding(std::string_view start);

// Where the first byte beyond ASCII of `text` is; text.size() when none is.
std::size_t firstBeyondAscii(std::string_view text);

// Where the first two UTF-8 Cyrillic letters in a row (0xD0 or 0xD1 and a
// continuation byte, twice) start in `bytes`; npos when none do. In a text
// read as an 8-bit charset they say that UTF-8 text was joined to it.
//   findUtf8Cyrillic("\xCF\xF0\xE8 \xD0\x9F\xD1\x80") == 4
std::size_t findUtf8Cyrillic(std::string_view bytes);

}  // namespace velmora
