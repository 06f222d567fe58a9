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

// Reads one deck piece by piece (Windows-1251 bytes, one character each)
// and calls `report` for each finding, in the order of the text (a comment
// or CDATA section left open is known only at the end, so it comes last,
// at its opener's place). Reported:
//   "&" that starts no reference, a named entity WML does not define (it
//   defines quot, amp, apos, lt, gt, nbsp and shy), a numeric reference to
//   no character; "$" that starts no variable reference and is not doubled,
//   "$(" left unclosed; "<" in text that starts no markup, "<" in an
//   attribute value, a malformed tag, "]]>" in text; a tag, comment or CDATA
//   section left open at the end; "--" inside a comment; a control
//   character other than tab, LF and CR.
// With `conversion`, it reports only what converting the deck as markup
// with those options would leave: --amp fixes the "&" faults, --dollar the
// "$" ones, --bolmen those of "<" and "]]>", and the conversion always
// drops control characters (so the deck is read without them, as the
// conversion reads it; the places reported are still the deck's).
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

    void read(std::string_view piece);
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
                               const std::optional<ConversionOptions>& conversion = std::nullopt);

}  // namespace velmora::markup
