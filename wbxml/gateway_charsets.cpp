#include "gateway_charsets.h"

#include <algorithm>
#include <utility>

#include "charset_detection.h"

namespace velmora::wbxml::detail {
namespace {

#include "encoding_names.inc"

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// An ICU alias as ICU matches it: its letters lower-cased and its digits,
// less a zero that starts a number before another digit.
std::string icuKey(std::string_view name) {
    std::string key;
    bool afterDigit = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool digit = c >= '0' && c <= '9';
        if (!digit && !((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) {
            afterDigit = false;
        } else if (c == '0' && !afterDigit && i + 1 < name.size() && name[i + 1] >= '0' &&
                   name[i + 1] <= '9') {
            continue;
        } else {
            key += digit ? c : static_cast<char>(c | 0x20);
            afterDigit = digit;
        }
    }
    return key;
}

template <std::size_t N>
const GatewayCharset* find(const GatewayCharset (&table)[N], std::string_view name) {
    const auto* it = std::lower_bound(
        std::begin(table), std::end(table), name,
        [](const GatewayCharset& entry, std::string_view n) { return entry.name < n; });
    return it != std::end(table) && it->name == name ? it : nullptr;
}

std::string shown(char c) {
    if (c == '\n') return "line break";
    if (c == '\t') return "tab";
    if (c == '\r') return "carriage return";
    return std::string("'") + c + "'";
}

// `rest` parted around the body of the system identifier of a DOCTYPE
// that starts it, which the gateway reads but compiles nothing of; `rest`
// and nothing when it has none.
std::pair<std::string_view, std::string_view> aroundSystemLiteral(std::string_view rest) {
    constexpr std::string_view kSpace = " \t\r\n";
    const std::size_t start = rest.find_first_not_of(kSpace);
    if (start == std::string_view::npos || rest.substr(start, 9) != "<!DOCTYPE") return {rest, {}};
    std::size_t open = rest.find_first_of("\"'", start);
    const std::string_view head = rest.substr(start, open - start);
    if (open == std::string_view::npos || head.find_first_of("[>") != std::string_view::npos)
        return {rest, {}};
    std::size_t close = rest.find(rest[open], open + 1);
    if (head.find("PUBLIC") != std::string_view::npos && close != std::string_view::npos) {
        open = rest.find_first_not_of(kSpace, close + 1);
        if (open == std::string_view::npos || (rest[open] != '"' && rest[open] != '\''))
            return {rest, {}};
        close = rest.find(rest[open], open + 1);
    } else if (head.find("SYSTEM") == std::string_view::npos) {
        return {rest, {}};
    }
    if (close == std::string_view::npos) return {rest, {}};
    return {rest.substr(0, open + 1), rest.substr(close)};
}

}  // namespace

const GatewayCharset* gatewayCharset(std::string_view name) {
    std::string spelled(name);
    std::ranges::transform(spelled, spelled.begin(), upper);
    if (const GatewayCharset* exact = find(kGatewayNames, spelled)) return exact;
    if (const GatewayCharset* loose = find(kGatewayLooseNames, icuKey(name))) return loose;
    if (name.starts_with("x-"))
        if (const GatewayCharset* loose = find(kGatewayLooseNames, icuKey(name.substr(2))))
            return loose;
    return find(kGatewayIcuOwnNames, icuKey(name));
}

std::optional<std::string> misreadDeck(std::string_view name, std::string_view declarationEnd,
                                       std::string_view rest) {
    const std::string named = "the XML declaration names the encoding '" + std::string(name) + "'";
    const GatewayCharset* charset = gatewayCharset(name);
    if (!charset) return named + ", which the gateway does not know";
    if (charset->misread.find_first_of("?>") != std::string_view::npos)
        return named +
               ", in which the gateway reads no deck: it loses ASCII's '?' or '>' "
               "there, or the deck's last '>'";
    // The gateway drops the white space that ends the deck before it reads.
    rest = rest.substr(0, rest.find_last_not_of(" \t\n\v\f\r") + 1);
    const auto [beforeSystem, afterSystem] = aroundSystemLiteral(rest);
    for (std::string_view part : {declarationEnd, beforeSystem, afterSystem}) {
        const std::size_t misread = part.find_first_of(charset->misread);
        if (!charset->misread.empty() && misread != std::string_view::npos)
            return named + ", in which the gateway reads the deck's " + shown(part[misread]) +
                   " as another character";
    }
    auto beyondAscii = [](std::string_view part) { return firstBeyondAscii(part) < part.size(); };
    if (!charset->utf8 && (beyondAscii(declarationEnd) || beyondAscii(rest)))
        return named +
               ", in which the gateway reads the deck's bytes beyond ASCII otherwise "
               "than as UTF-8";
    return std::nullopt;
}

}  // namespace velmora::wbxml::detail
