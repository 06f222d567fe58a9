// The conversion written plainly, the way it is described: one pass after
// another, each over the whole text. The fast converter is held against it.
#pragma once

#include <string>
#include <string_view>

#include "conversion.h"

namespace reference {

std::string convertText(std::string_view text, const velmora::ConversionOptions& options);
std::string encodeOutput(std::string_view text, velmora::EncodingMode mode);

// A code point's UTF-8 bytes, a surrogate's as any other's three:
// utf8(U'\u041F') == "\xD0\x9F".
std::string utf8(char32_t codePoint);

// Every combination of the six flags and three modes: 192 in all.
velmora::ConversionOptions optionsNumber(int i);
std::string describe(const velmora::ConversionOptions& options);

}  // namespace reference
