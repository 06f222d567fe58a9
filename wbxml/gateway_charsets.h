// The character sets the WAP gateway's WML compiler takes in an XML
// declaration, and what it reads in each of a deck this compiler reads as
// UTF-8: the table encoding_names.inc, which scripts/gateway-encodings.py
// writes from the system's iconv and ICU, whose converters the gateway's
// XML parser uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::wbxml::detail {

struct GatewayCharset {
    std::string_view name;
    // The ASCII characters the gateway reads as others in the set; only
    // '?' and '>' of them when it reads those so, or holds back the last
    // byte (then it reads no deck at all).
    std::string_view misread;
    bool utf8;  // it reads UTF-8's bytes as UTF-8 does
};

// The set the gateway reads a deck declaring `name` in, or null when it
// knows no such name: its own names for CP125x (WIN-125x, WINDOWS-125x),
// the parser's and glibc's iconv's names in any case, and ICU's aliases in
// any case with all but letters and digits ignored (and a zero starting a
// number), again without a leading "x-".
//   gatewayCharset("koi8-r")->misread == "", gatewayCharset("abc") == nullptr
const GatewayCharset* gatewayCharset(std::string_view name);

// Why the gateway does not compile the deck whose XML declaration names
// `name` as this compiler compiles it: it knows no such set, or reads a
// byte of the deck after the name's closing quote (`declarationEnd`, then
// `rest`; the white space that ends it and a DOCTYPE's system identifier,
// which it compiles nothing of, aside) as a character other than the one
// this compiler reads.
//   misreadDeck("ISO646-DE", "?>", "<wml>[</wml>") ==
//       "the XML declaration names the encoding 'ISO646-DE', in which the gateway "
//       "reads the deck's '[' as another character"
std::optional<std::string> misreadDeck(std::string_view name, std::string_view declarationEnd,
                                       std::string_view rest);

}  // namespace velmora::wbxml::detail
