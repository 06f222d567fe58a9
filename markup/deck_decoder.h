// An old deck back into text that can be read and edited: the references
// and "$$" that the conversion writes become the characters they stand
// for. The filter's --decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "conversion.h"
#include "markup.h"

namespace velmora::decode {

// The character set of the decoder's input or output.
enum class Charset : unsigned char {
    windows1251,
    utf8,
};

// Decodes WML-ready text, one piece at a time. Without `markup` the whole
// text is decoded, as the escapes were applied to the whole text:
// - a numeric character reference naming a character XML allows
//   (`&#x41F;`, `&#x041F;`, `&#1055;`, hex digits in either case) becomes
//   that character, and the entities WML defines (`&quot;`, `&amp;`,
//   `&apos;`, `&lt;`, `&gt;`, `&nbsp;`, `&shy;`) become theirs;
// - "$$" becomes "$";
// - anything else passes unchanged: a malformed reference (`&#x;`,
//   `&#xD800;`, `&#0;`, `&#X41F;`), an entity WML lacks (`&copy;`), a lone
//   "$", a reference longer than markup::kLookahead.
// The text's bytes beyond ASCII are read in the charset the input is in
// (setInput) and written in the output's. A character that Windows-1251
// lacks, when the output is Windows-1251, is written as a reference: a
// reference stays as it was written, a UTF-8 character becomes `&#x2192;`
// (at least four hex digits, upper case); referencesKept counts both.
// With `markup` the text is read as WML, as the conversion's --markup
// reads it (markup::Reader, after the control characters it drops): only
// the references in text and attribute values are decoded, and not those
// whose character would change what the deck reads as: "&", "<", ">", "$",
// "]" and CR anywhere, in a value its own quote, tab and line feed, and
// any ASCII character within markup::kLookahead bytes after a "<" that is
// text (which it might make markup: `<a b="x &quot;>`).
// Tags, comments, declarations, variable references ("$$" among them) and
// CDATA sections pass unchanged, with two exceptions: the XML declaration's
// encoding comes to name the output's charset when it names another, and a
// UTF-8 character that must become a reference in a CDATA section leaves
// the section for it ("]]>&#x2192;<![CDATA[").
// UTF-8 input must be well-formed and each piece must end between two
// sequences (the filter checks it first, as it reads UTF-8 for the
// conversion). Without `markup` nothing is dropped, control characters
// included.
// Decoding the pieces of a text one after the other gives the same bytes as
// decoding it whole.
//   decodeDeck("&#x041F;&#x440;&#1080; $$5", Charset::windows1251, Charset::utf8)
//       == "\xD0\x9F\xD1\x80\xD0\xB8 $5"
//   decodeDeck("&#x041F; &#x2192; &copy;", Charset::utf8, Charset::windows1251)
//       == "\xCF &#x2192; &copy;"
//   decodeDeck("<p a='&#x27;&#x22;'>&lt;&#x41F; $$</p>", Charset::windows1251,
//              Charset::windows1251, true) == "<p a='&#x27;\"'>&lt;\xCF $$</p>"
class DeckDecoder {
public:
    explicit DeckDecoder(Charset to, bool markup = false);
    ~DeckDecoder();
    DeckDecoder(const DeckDecoder&) = delete;
    DeckDecoder& operator=(const DeckDecoder&) = delete;

    // The most bytes one input byte can become: a UTF-8 pair that
    // Windows-1251 lacks becomes "&#x0100;", and in a CDATA section
    // "]]>&#x0100;<![CDATA[".
    static constexpr std::size_t maxExpansion = 10;

    // The most bytes one call of decode or finish writes for a piece of
    // `size` bytes, slack included.
    static constexpr std::size_t maxOutputSize(std::size_t size) {
        return (markup::kLookahead + size) * maxExpansion + Converter::outputSlack;
    }

    // The charset of the pieces that follow (each file has its own);
    // Windows-1251 until it is set.
    void setInput(Charset from) { from_ = from; }

    // Makes the output's charset the input's: that of the first piece with
    // bytes beyond ASCII, or the one its XML declaration names (with
    // `markup`). The `to` given is the output's only when a character beyond
    // ASCII must be written before either shows. Called before the first
    // piece.
    void followInput() { followsInput_ = true; }

    // Writes the decoded next piece at `out` and returns the end of what it
    // wrote; a reference or "$" cut by the piece's end waits for the next.
    // `ascii` says that the piece is known to hold ASCII alone (its reader
    // looked), so followInput need not look for a byte beyond it there.
    char* decode(std::string_view piece, char* out, bool ascii = false);
    // Writes what was held back at the end of the input.
    char* finish(char* out);

    // Characters written as references for want of a Windows-1251 form.
    std::uint64_t referencesKept() const { return referencesKept_; }

private:
    class MarkupSink;
    struct MarkupReading;

    char* feed(std::string_view piece, bool last, char* out, bool ascii = false);

    Charset from_ = Charset::windows1251;
    Charset to_;
    bool followsInput_ = false;              // `to_` is still open
    std::string carry_;                      // the start of a reference the last piece cut
    std::unique_ptr<MarkupReading> markup_;  // with markup
    std::uint64_t referencesKept_ = 0;
};

// The whole text decoded at once.
std::string decodeDeck(std::string_view text, Charset from, Charset to, bool markup = false);

}  // namespace velmora::decode
