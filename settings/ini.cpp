#include "ini.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace velmora::ini {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view trimmed(std::string_view s) {
    auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

bool sameName(std::string_view a, std::string_view b) {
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
    return trimmed(line.substr(1, close - 1));
}

// Where the value of a "key=value" line starts and how long it is.
struct ValueSpan {
    std::size_t at, length;
};

std::optional<ValueSpan> valueOf(std::string_view line, std::string_view key) {
    auto equals = line.find('=');
    if (equals == std::string_view::npos || !sameName(trimmed(line.substr(0, equals)), key))
        return std::nullopt;
    auto rest = line.substr(equals + 1);
    auto first = rest.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return ValueSpan{equals + 1, 0};
    return ValueSpan{equals + 1 + first, trimmed(rest).size()};
}

bool isBlank(std::string_view line) {
    return trimmed(line).empty();
}

template <class Int>
std::optional<Int> digits(std::string_view text, int base) {
    Int value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

IniText::IniText(std::string_view text) {
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        byteOrderMark_ = kByteOrderMark;
        text.remove_prefix(kByteOrderMark.size());
    }
    while (!text.empty()) {
        auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        Line entry{std::string(line), newline == std::string_view::npos ? "" : "\n"};
        if (!entry.end.empty() && !entry.content.empty() && entry.content.back() == '\r') {
            entry.content.pop_back();
            entry.end = "\r\n";
        }
        lines_.push_back(std::move(entry));
    }
}

std::size_t IniText::sectionStart(std::string_view section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        auto name = sectionName(lines_[i].content);
        if (name && sameName(*name, section)) return i;
    }
    return lines_.size();
}

std::size_t IniText::sectionEnd(std::size_t start) const {
    std::size_t i = start + 1;
    while (i < lines_.size() && !sectionName(lines_[i].content)) ++i;
    return i;
}

std::optional<std::size_t> IniText::keyLine(std::size_t start, std::size_t end,
                                            std::string_view key) const {
    for (std::size_t i = start + 1; i < end; ++i)
        if (valueOf(lines_[i].content, key)) return i;
    return std::nullopt;
}

std::optional<std::string_view> IniText::value(std::string_view section,
                                               std::string_view key) const {
    std::size_t start = sectionStart(section);
    if (start == lines_.size()) return std::nullopt;
    auto line = keyLine(start, sectionEnd(start), key);
    if (!line) return std::nullopt;
    std::string_view content = lines_[*line].content;
    auto span = *valueOf(content, key);
    return content.substr(span.at, span.length);
}

void IniText::set(std::string_view section, std::string_view key, std::string_view value) {
    std::string entry;
    entry.append(key).append("=").append(value);
    std::size_t start = sectionStart(section);
    if (start == lines_.size()) {
        std::string header;
        header.append("[").append(section).append("]");
        insertLine(lines_.size(), std::move(header));
        insertLine(lines_.size(), std::move(entry));
        return;
    }
    std::size_t end = sectionEnd(start);
    if (auto line = keyLine(start, end, key)) {
        std::string& content = lines_[*line].content;
        auto span = *valueOf(content, key);
        content.replace(span.at, span.length, value);
        return;
    }
    while (end > start + 1 && isBlank(lines_[end - 1].content)) --end;
    insertLine(end, std::move(entry));
}

void IniText::insertLine(std::size_t at, std::string content) {
    if (at > 0 && lines_[at - 1].end.empty()) lines_[at - 1].end = "\r\n";
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at),
                  Line{std::move(content), "\r\n"});
}

std::string IniText::text() const {
    std::string out = byteOrderMark_;
    for (const Line& line : lines_) out += line.content + line.end;
    return out;
}

std::optional<std::int32_t> parseInteger(std::string_view text) {
    text = trimmed(text);
    for (std::string_view prefix : {"0x", "0X", "$"}) {
        if (text.substr(0, prefix.size()) != prefix) continue;
        auto hex = digits<std::uint32_t>(text.substr(prefix.size()), 16);
        if (!hex) return std::nullopt;
        return static_cast<std::int32_t>(*hex);
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    return digits<std::int32_t>(text, 10);
}

}  // namespace velmora::ini
