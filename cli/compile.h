// --compile, and the compiled sizes that --report and --check --deck-limit
// give: a deck as the filter read it (Windows-1251 bytes) converted as the
// options say and compiled to WBXML, or the findings that refuse it, placed
// in the deck as its author wrote it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compiler.h"
#include "conversion.h"
#include "deck_check.h"

namespace velmora::filter {

struct CompiledSource {
    std::vector<markup::Finding> findings;  // empty when it compiled
    std::string wbxml;
    std::vector<wbxml::CardSize> cards;
};

// Converts `source` with `options` as --markup does and compiles the
// result. Refused, with findings at their places in `source`: what --check
// --markup with the same escapes finds, template code, and what the
// compiler refuses. A source over wbxml::kMaxDeckBytes is refused whole.
// A big one is checked on a thread of its own while it is converted and
// compiled, which says the same: template code alone, else what the check
// finds, else the compile's refusal or its deck.
//   compileSource("<wml><card><p>Hi</p></card></wml>", {}).wbxml.size() == 14
CompiledSource compileSource(std::string_view source, const ConversionOptions& options,
                             markup::FileCharset charset = markup::FileCharset::windows1251);

// The size limit --deck-limit names: a number of bytes or one of
// wbxml::kDeviceLimits. Throws std::invalid_argument, worded for the user.
//   deckLimitNamed("nokia7110") == 1397
std::size_t deckLimitNamed(std::string_view value);

// "479 байт", "1 байт", "2 байта": a count of bytes, in Russian.
std::string bytesInRussian(std::size_t count);

// The --report lines for one deck: its compiled size and its largest
// card's, and whether the mode changes the compiled deck ("FILE: ..." each).
std::string compiledReport(const std::string& file, std::string_view source,
                           const ConversionOptions& options, markup::FileCharset charset);

// The --check finding for a deck over `limit` bytes once compiled, with its
// three largest cards; none when it fits. A deck that does not compile
// gives its findings instead.
std::vector<markup::Finding> deckLimitFindings(std::string_view source,
                                               const ConversionOptions& options,
                                               markup::FileCharset charset, std::size_t limit,
                                               std::string_view limitName);

// The text --help gives for the named limits.
std::string deviceLimitsHelp();

}  // namespace velmora::filter
