#include "ini.h"

#include <algorithm>
#include <charconv>

namespace velmora::ini {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kNewLine = "\r\n";

std::string_view trimmed(std::string_view s) {
    auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

bool sameName(std::string_view a, std::string_view b) {
    // Folds ASCII letters only, independent of the locale; bytes of other UTF-8 characters must
    // match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// The name of a "[name]" line.
std::optional<std::string_view> sectionName(std::string_view line) {
    line = trimmed(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    auto close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // Whatever follows the first "]" is ignored, and blanks inside the brackets are dropped: "[ a
    // ] x" names a. "[]" is a header too, with an empty name.
    return trimmed(line.substr(1, close - 1));
}

// Where the value of a "key=value" line starts and how long it is.
struct ValueSpan {
    std::size_t at, length;
};

std::optional<ValueSpan> valueOf(std::string_view line, std::string_view key) {
    // The first "=" divides the line, so a value may contain further ones.
    auto equals = line.find('=');
    if (equals == std::string_view::npos || !sameName(trimmed(line.substr(0, equals)), key))
        return std::nullopt;
    auto rest = line.substr(equals + 1);
    auto first = rest.find_first_not_of(kBlanks);
    // An empty value is placed right after the "=", which gives a replacement somewhere to go.
    if (first == std::string_view::npos) return ValueSpan{equals + 1, 0};
    // The offset counts from the start of the line, not of the text. In "a = 1 " the "=" is at 2
    // and the first non-blank one further on, giving {4, 1}.
    return ValueSpan{equals + 1 + first, trimmed(rest).size()};
}

bool isBlank(std::string_view line) {
    return trimmed(line).empty();
}

template <class Int>
std::optional<Int> digits(std::string_view text, int base) {
    Int value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text has to be used up, so "12x" fails, as does a number too large for `Int`.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

IniText::IniText(std::string text) : text_(std::move(text)) {
    // The mark stays in the text but is left out of the search; otherwise a header on the first
    // line would not begin with "[".
    if (std::string_view(text_).substr(0, kByteOrderMark.size()) == kByteOrderMark)
        bodyStart_ = kByteOrderMark.size();
}

std::string_view IniText::content(const Line& line) const {
    // The view points into `text_`, so it must not be used after `set` has changed the string.
    return std::string_view(text_).substr(line.begin, line.end - line.begin);
}

std::optional<IniText::Line> IniText::lineAt(std::size_t begin) const {
    if (begin >= text_.size()) return std::nullopt;
    const char* first = text_.data() + begin;
    const char* last = text_.data() + text_.size();
    const char* end = std::find_if(first, last, [](char c) { return c == '\n' || c == '\r'; });
    std::size_t at = begin + static_cast<std::size_t>(end - first);
    std::size_t next = at;
    // "\r\n" counts as one line end and a lone "\r" or "\n" also as one. "ab\r\ncd" gives {0, 2,
    // 4} and then {4, 6, 6}; `next == end` happens only on a last line with no line end. `next` is
    // always past `begin`, so walks over the lines finish.
    if (end != last) next += (*end == '\r' && end + 1 != last && end[1] == '\n') ? 2 : 1;
    return Line{begin, at, next};
}

std::optional<IniText::Line> IniText::sectionHeader(std::string_view section) const {
    for (auto line = lineAt(bodyStart_); line; line = lineAt(line->next)) {
        auto name = sectionName(content(*line));
        // The first section of that name wins; a later one with the same name is not searched.
        if (name && sameName(*name, section)) return line;
    }
    return std::nullopt;
}

std::optional<IniText::Line> IniText::keyLine(const Line& header, std::string_view key,
                                              Line* lastFilled) const {
    // Starts at the header, so a section without any filled line still yields a place to insert.
    if (lastFilled) *lastFilled = header;
    for (auto line = lineAt(header.next); line; line = lineAt(line->next)) {
        std::string_view text = content(*line);
        // Tested before the key, so a line that starts with a bracketed name ends the section even
        // if it has an "=".
        if (sectionName(text)) break;
        if (valueOf(text, key)) return line;
        // Blank lines do not move the mark, which keeps a new key next to the section's other
        // lines and ahead of the gap before the next header.
        if (lastFilled && !isBlank(text)) *lastFilled = *line;
    }
    return std::nullopt;
}

std::optional<std::string_view> IniText::value(std::string_view section,
                                               std::string_view key) const {
    auto header = sectionHeader(section);
    if (!header) return std::nullopt;
    auto line = keyLine(*header, key, nullptr);
    if (!line) return std::nullopt;
    std::string_view text = content(*line);
    auto span = *valueOf(text, key);
    return text.substr(span.at, span.length);
}

void IniText::set(std::string_view section, std::string_view key, std::string_view value) {
    std::string entry;
    entry.append(key).append("=").append(value).append(kNewLine);
    auto header = sectionHeader(section);
    if (!header) {
        // Text that is empty or holds only the byte order mark gets no line end first, so the new
        // header does not follow a blank line.
        if (text_.size() > bodyStart_ && text_.back() != '\n' && text_.back() != '\r')
            text_.append(kNewLine);
        text_.append("[").append(section).append("]").append(kNewLine).append(entry);
        return;
    }
    Line last = *header;
    if (auto line = keyLine(*header, key, &last)) {
        // Cannot be empty: keyLine returns only lines for which valueOf found this key.
        auto span = *valueOf(content(*line), key);
        // Only the value's own bytes change; the key's spelling, the blanks around the value and
        // the line end stay.
        text_.replace(line->begin + span.at, span.length, value);
        return;
    }
    // A last line without its line end gets one before the new line.
    if (last.next == last.end) entry.insert(0, kNewLine);
    // In "[s]\na=1\n\n[t]" the last filled line has `next` 8, so the entry goes before the blank
    // line.
    text_.insert(last.next, entry);
}

std::optional<std::int32_t> parseInteger(std::string_view text) {
    text = trimmed(text);
    for (std::string_view prefix : {"0x", "0X", "$"}) {
        if (text.substr(0, prefix.size()) != prefix) continue;
        auto hex = digits<std::uint32_t>(text.substr(prefix.size()), 16);
        if (!hex) return std::nullopt;
        // Hexadecimal is read as 32 unsigned bits and then taken as signed, so "$FFFFFFFF" gives
        // -1, whereas a decimal number must fit the signed range.
        return static_cast<std::int32_t>(*hex);
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // `from_chars` takes no "+", hence its removal, but it does take "-", so "+-5" would pass
        // without this check.
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    return digits<std::int32_t>(text, 10);
}

namespace {

constexpr std::string_view kLittleEndianMark = "\xFF\xFE";
constexpr std::string_view kBigEndianMark = "\xFE\xFF";

// Surrogates are not refused but written as three bytes, which lets an unpaired one survive the
// trip. As an example, 0x41F becomes 0xD0 0x9F.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendUnit(std::string& out, char32_t unit, bool bigEndian) {
    const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
}

}  // namespace

std::optional<Utf16Text> fromUtf16(std::string_view bytes) {
    Utf16Text text;
    text.bigEndian = bytes.starts_with(kBigEndianMark);
    if (!text.bigEndian && !bytes.starts_with(kLittleEndianMark)) return std::nullopt;
    bytes.remove_prefix(2);
    if (bytes.size() % 2) {
        text.oddByte = bytes.back();
        bytes.remove_suffix(1);
    }
    text.utf8.reserve(bytes.size());
    const std::size_t low = text.bigEndian ? 1 : 0;
    auto unitAt = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(bytes[i + low]) |
                                     static_cast<unsigned char>(bytes[i + 1 - low]) << 8);
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t unit = unitAt(i);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 2 < bytes.size()) {
            char32_t low = unitAt(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                appendUtf8(text.utf8, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        appendUtf8(text.utf8, unit);
    }
    return text;
}

std::string toUtf16(const Utf16Text& text) {
    std::string out(text.bigEndian ? kBigEndianMark : kLittleEndianMark);
    out.reserve(2 + text.utf8.size() * 2 + text.oddByte.size());
    const std::string& s = text.utf8;
    for (std::size_t i = 0; i < s.size();) {
        auto byte = [&](std::size_t at) {
            return at < s.size() ? static_cast<char32_t>(static_cast<unsigned char>(s[at])) : 0;
        };
        char32_t lead = byte(i), c;
        // What fromUtf16 wrote, or ASCII that IniText added; a byte that
        // starts no sequence stands for itself.
        if (lead >= 0xF0 && lead < 0xF8) {
            c = (lead & 0x07) << 18 | (byte(i + 1) & 0x3F) << 12 | (byte(i + 2) & 0x3F) << 6 |
                (byte(i + 3) & 0x3F);
            i += 4;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            c = (lead & 0x0F) << 12 | (byte(i + 1) & 0x3F) << 6 | (byte(i + 2) & 0x3F);
            i += 3;
        } else if (lead >= 0xC0 && lead < 0xE0) {
            c = (lead & 0x1F) << 6 | (byte(i + 1) & 0x3F);
            i += 2;
        } else {
            c = lead;
            i += 1;
        }
        if (c >= 0x10000) {
            appendUnit(out, 0xD800 + ((c - 0x10000) >> 10), text.bigEndian);
            appendUnit(out, 0xDC00 + ((c - 0x10000) & 0x3FF), text.bigEndian);
        } else {
            appendUnit(out, c, text.bigEndian);
        }
    }
    out += text.oddByte;
    return out;
}

}  // namespace velmora::ini
