// Any bytes as a deck (see pieces.h for the layout): the first byte says
// whether the check is of the deck as it stands (below 64) or of what one of
// the 192 option combinations would leave of it. The pieces, one after the
// other, must give the same findings as the whole, every one counted, each
// at a place inside the deck. And what the check says a conversion with
// the fixing escapes (--amp, --dollar, --bolmen) would leave is what the
// check of the converted deck finds (the same messages; the places move;
// the converted deck is UTF-8 in `uni`). Only a value without quotes, and
// a tag that --bolmen makes text, are said to remain though the converted
// deck shows them as text; and an entity's name or text in a DOCTYPE's
// subset may change where a character beyond ASCII touches it (the
// reference modes write "_" or a reference, the look-alikes Latin letters,
// and `uni` two bytes for a letter, which may make the text too long to
// write in a reference's place), so decks with both are left out of that
// comparison.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "deck_check.h"
#include "markup.h"
#include "pieces.h"
#include "reference.h"

namespace {

using velmora::markup::DeckChecker;
using velmora::markup::Finding;

// Where a finding may stand: a line the deck has, a column its line has
// (one past its last character for what is open at the end).
bool inside(const Finding& f, std::string_view text) {
    std::size_t lineStart = 0;
    for (std::uint64_t line = 1; line < f.line; ++line) {
        lineStart = text.find('\n', lineStart);
        if (lineStart == text.npos) return false;
        ++lineStart;
    }
    std::size_t lineEnd = std::min(text.find('\n', lineStart), text.size());
    return f.column >= 1 && f.column <= lineEnd - lineStart + 1;
}

std::vector<std::string> messages(const std::vector<Finding>& findings) {
    std::vector<std::string> out;
    for (const Finding& f : findings)
        if (!f.message.starts_with("attribute value without quotes") &&
            !f.message.ends_with("(--bolmen writes it as text, so the phone shows it)"))
            out.push_back(f.message);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = fuzz::readCutText(data, size);
    if (!input) return 0;
    std::optional<velmora::ConversionOptions> conversion;
    if (input->choice >= 64) conversion = reference::optionsNumber(input->choice - 64);

    const std::vector<Finding> whole = velmora::markup::checkDeck(input->text, conversion);
    for (const Finding& f : whole)
        if (!inside(f, input->text) || f.message.empty()) std::abort();

    std::vector<Finding> found;
    DeckChecker checker([&](const Finding& f) { found.push_back(f); }, conversion);
    for (std::string_view piece : input->pieces()) checker.read(piece);
    checker.finish();
    if (found != whole || checker.findings() != whole.size()) std::abort();

    // (Read as the conversion reads it, without its control characters.)
    std::string scratch;
    const std::string_view read = velmora::markup::withoutControls(input->text, scratch);
    const bool namesMayChange = conversion && read.find("<!ENTITY") != std::string_view::npos &&
                                std::any_of(input->text.begin(), input->text.end(), [](char c) {
                                    return static_cast<unsigned char>(c) >= 0x80;
                                });
    // A declaration whose encoding holds 0x98, the filter's marker for a
    // character Windows-1251 lacks, is left as it is rather than rewritten,
    // so the converted deck declares what the check cannot foresee. (With
    // --lat its word may be spelt with Cyrillic twins of its letters.)
    std::string spelt(read);
    if (conversion && conversion->lat)
        std::transform(spelt.begin(), spelt.end(), spelt.begin(), velmora::latinTwin);
    const std::size_t declaration = spelt.find("encoding=");
    const bool markedEncoding =
        declaration != std::string::npos &&
        spelt.substr(declaration, spelt.find("?>", declaration) - declaration).find('\x98') !=
            std::string::npos;
    if (conversion && !namesMayChange && !markedEncoding) {
        velmora::ConversionOptions fixing = *conversion;
        fixing.amp = fixing.dollar = fixing.bolmen = true;
        const std::string converted = velmora::markup::convertMarkup(input->text, fixing);
        const auto charset = fixing.mode == velmora::EncodingMode::uni
                                 ? velmora::markup::FileCharset::utf8
                                 : velmora::markup::FileCharset::windows1251;
        if (messages(velmora::markup::checkDeck(input->text, fixing)) !=
            messages(velmora::markup::checkDeck(converted, std::nullopt, charset)))
            std::abort();
    }
    return 0;
}
