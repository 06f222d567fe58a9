// Checking a WML deck for what would break it on a phone or not show as
// meant: the faults the markup reader finds, and control characters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion.h"
#include "markup.h"

namespace velmora::markup {

struct Finding {
    std::uint64_t line = 1;    // from 1; a line ends at LF
    std::uint64_t column = 1;  // in characters, from 1
    std::string message;

    bool operator==(const Finding&) const = default;
};

// The character set a deck's file is in. The check reads the deck as
// Windows-1251 bytes either way (UTF-8 decoded first) and holds the deck's
// encoding declaration to the file's own.
// The other 8-bit charsets the filter reads are held to a declaration of
// any of their names.
enum class FileCharset : unsigned char {
    windows1251,
    utf8,
    koi8r,
    koi8u,
    cp866,
    iso88595,
    macCyrillic
};

// Reads one deck piece by piece (Windows-1251 bytes, one character each)
// and calls `report` for each finding, in the order of the text (a comment,
// CDATA section or element left open is known only at the end, so it comes
// last, at its opener's place). Reported:
//   "&" that starts no reference, a named entity neither WML (quot, amp,
//   apos, lt, gt, nbsp and shy) nor the deck's DOCTYPE defines, a numeric
//   reference to no character; "$" that starts no variable reference and is
//   not doubled, "$(" left unclosed or naming no conversion; "<" in text
//   that starts no markup, "<" in an attribute value, a malformed tag, an
//   attribute value without quotes, an attribute given twice, "]]>" in
//   text; a tag, comment or CDATA section left open at the end; "--" inside
//   a comment; a control character other than tab, LF and CR;
//   what keeps the deck from being one element: an end tag with no element
//   open or not matching the one open, an element left open at the end,
//   text or a second element outside the root element, an XML declaration
//   not at the start (and elements nested deeper than the check follows);
//   the first character beyond ASCII when the encoding the deck declares
//   (UTF-8 when it declares none) is not its file's.
// With `conversion`, it reports only what converting the deck as markup
// with those options would leave: --amp fixes the "&" faults, --dollar the
// "$" ones, --bolmen those of "<" and "]]>" (a tag with a value not in
// quotes becomes text, but not what was meant: that stays), the conversion
// always writes a declaration that says what the converted deck is in, and
// it always drops control characters (so the deck is read without them, as
// the conversion reads it; the places reported are still the deck's). The
// deck's structure is the conversion's: it changes no tag.
//   checkDeck("a & b\n<p") == {{1, 3, "'&' starts no reference (write &amp;)"},
//                               {2, 1, "tag left open at the end of the input"}}
class DeckChecker {
public:
    using Report = std::function<void(const Finding&)>;

    explicit DeckChecker(Report report,
                         const std::optional<ConversionOptions>& conversion = std::nullopt);
    ~DeckChecker();
    DeckChecker(const DeckChecker&) = delete;
    DeckChecker& operator=(const DeckChecker&) = delete;

    // The next piece, and the character set its file was read in (the one
    // a reader that tells it from the bytes has settled on so far).
    void read(std::string_view piece, FileCharset charset = FileCharset::windows1251);
    // The end of the deck.
    void finish();

    std::uint64_t findings() const;

private:
    class Positions;

    Reader reader_;
    std::unique_ptr<Positions> positions_;
};

// The findings for a whole deck at once.
std::vector<Finding> checkDeck(std::string_view text,
                               const std::optional<ConversionOptions>& conversion = std::nullopt,
                               FileCharset charset = FileCharset::windows1251);

}  // namespace velmora::markup
