#include "LineIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora {
namespace {

// Appends the start of every line that a CR LF in text[from, to) begins;
// the CR may stand just before `from`. `window` holds the text's bytes from
// `windowStart` on, the one before `from` among them.
void findStarts(std::string_view window, std::size_t windowStart, std::size_t from, std::size_t to,
                std::vector<std::size_t>& out) {
    const char* const base = window.data();
    std::size_t at = from - windowStart;
    const std::size_t end = to - windowStart;
    while (at < end) {
        const void* lf = std::memchr(base + at, '\n', end - at);
        if (!lf) break;
        const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
        if (i > 0 && base[i - 1] == '\r') out.push_back(windowStart + i + 1);
        at = i + 1;
    }
}

}  // namespace

void LineIndex::rebuild(std::string_view text) {
    std::vector<std::size_t>& starts = starts_.settled();
    starts.assign(1, 0);
    findStarts(text, 0, 0, text.size(), starts);
    // Room for the lines typing adds, so that a line break does not move
    // the index to fresh memory.
    starts.reserve(starts.size() + starts.size() / 8);
}

LineIndex::Change LineIndex::replace(std::string_view text, std::size_t from, std::size_t removed,
                                     std::size_t added) {
    return replace([&](std::size_t a, std::size_t b) { return text.substr(a, b - a); }, text.size(),
                   from, removed, added);
}

LineIndex::Change LineIndex::replace(const Bytes& bytes, std::size_t size, std::size_t from,
                                     std::size_t removed, std::size_t added) {
    // The line before the edit's first byte may end in a CR whose LF the
    // edit brings or takes away, so it is looked at again too.
    const std::size_t first = lineOf(from > 0 ? from - 1 : 0);
    // Old starts whose CR LF overlaps the removed bytes, or begins at its
    // last one.
    const std::size_t oldEnd = std::max(first + 1, starts_.lastAtMost(from + removed + 1) + 1);
    const std::size_t removedLines = oldEnd - first;

    std::vector<std::size_t> found;
    // An LF at `from - 1` is unchanged, but its line's start is one of
    // those taken out above; an LF just after the added bytes may now
    // follow a CR that the edit brought.
    const std::size_t scanFrom = std::max(std::max(from, std::size_t{1}) - 1, starts_[first]);
    const std::size_t scanTo = std::min(size, from + added + 1);
    const std::size_t windowStart = scanFrom > 0 ? scanFrom - 1 : 0;
    if (scanFrom < scanTo)
        findStarts(bytes(windowStart, scanTo), windowStart, scanFrom, scanTo, found);

    const std::ptrdiff_t shift =
        static_cast<std::ptrdiff_t>(added) - static_cast<std::ptrdiff_t>(removed);
    const std::size_t replaced = removedLines - 1;
    const Change change{first, removedLines, found.size() + 1};
    if (found.size() == replaced) {
        // As many lines as before, as most keystrokes leave: the lines
        // after them move all at once.
        starts_.shiftAfter(oldEnd - 1, shift);
        for (std::size_t k = 0; k < replaced; ++k) starts_.set(first + 1 + k, found[k]);
        return change;
    }
    std::vector<std::size_t>& starts = starts_.settled();
    for (auto it = starts.begin() + static_cast<std::ptrdiff_t>(oldEnd); it != starts.end(); ++it)
        *it = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(*it) + shift);
    const auto at = starts.begin() + static_cast<std::ptrdiff_t>(first) + 1;
    const std::size_t common = std::min(replaced, found.size());
    std::copy_n(found.begin(), common, at);
    if (found.size() > replaced)
        starts.insert(at + static_cast<std::ptrdiff_t>(common),
                      found.begin() + static_cast<std::ptrdiff_t>(common), found.end());
    else
        starts.erase(at + static_cast<std::ptrdiff_t>(common),
                     at + static_cast<std::ptrdiff_t>(replaced));
    return change;
}

std::size_t LineIndex::lineOf(std::size_t offset) const {
    return starts_.lastAtMost(offset);
}

std::size_t LineIndex::offsetOfCharacter(std::size_t character, std::size_t size) const {
    // Line n starts at character starts_[n] - n, each break before it being
    // two bytes and one character.
    std::size_t low = 0, high = starts_.size();
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        if (starts_[middle] - middle <= character)
            low = middle;
        else
            high = middle;
    }
    return std::min(character + low, end(low, size));
}

void wrapLine(std::string_view line, const Advances& advances, float width, bool anywhere,
              std::vector<std::size_t>& rows, const std::vector<bool>* breaks) {
    rows.assign(1, 0);
    std::size_t rowStart = 0;
    // The last place on this row where it may break, and how far the row
    // reached there.
    std::size_t wordStart = 0;
    float atWordStart = 0;
    float x = 0;
    auto startRow = [&](std::size_t at) {
        rowStart = wordStart = at;
        atWordStart = 0;
        rows.push_back(at);
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if (i > rowStart &&
            (breaks ? (*breaks)[i] : endsWord(static_cast<unsigned char>(line[i - 1]))) &&
            (line[i - 1] != '\xAD' || x + advances.hyphen <= width)) {
            wordStart = i;
            atWordStart = x;
        }
        if (byte == ' ') {
            x += advances.width[byte];
            continue;
        }
        if (byte == '\t') {
            x = advances.tabStop * (std::floor(x / advances.tabStop) + 1);
            if (x > width && i > rowStart && i + 1 < line.size()) {
                startRow(i + 1);
                x = 0;
            }
            continue;
        }
        const float a = advances.width[byte];
        if (x + a > width && i > rowStart) {
            if (!anywhere && wordStart > rowStart) {
                // The word goes down whole, and breaks again if it is
                // wider than the row.
                x -= atWordStart;
                startRow(wordStart);
            }
            if (x + a > width && i > rowStart) {
                startRow(i);
                x = 0;
            }
        }
        x += a;
    }
}

bool isWordSeparator(unsigned char byte) {
    switch (byte) {
        case '.':
        case ',':
        case '?':
        case '!':
        case '@':
        case '#':
        case '$':
        case ':':
        case ';':
        case '-':
        case '<':
        case '>':
        case '[':
        case ']':
        case '(':
        case ')':
        case '{':
        case '}':
        case '=':
        case '/':
        case '+':
        case '%':
        case '&':
        case '^':
        case '*':
        case '\'':
        case '"':
        case '`':
        case '~':
        case '|':
        case '\\':
            return true;
        default:
            return false;
    }
}

namespace {

bool spaceAt(std::string_view line, std::size_t i) {
    return isCursorSpace(static_cast<unsigned char>(line[i]));
}
bool separatorAt(std::string_view line, std::size_t i) {
    return isWordSeparator(static_cast<unsigned char>(line[i]));
}

}  // namespace

std::size_t nextWordStop(std::string_view line, std::size_t at) {
    const std::size_t n = line.size();
    if (at >= n) return at;
    if (separatorAt(line, at)) {
        while (at < n && separatorAt(line, at)) ++at;
    } else {
        while (at < n && !spaceAt(line, at) && !separatorAt(line, at)) ++at;
    }
    while (at < n && spaceAt(line, at)) ++at;
    return at;
}

std::size_t previousWordStop(std::string_view line, std::size_t at) {
    if (at == 0 || at > line.size()) return at;
    while (at > 0 && spaceAt(line, at - 1)) --at;
    if (at > 0 && separatorAt(line, at - 1)) {
        while (at > 0 && separatorAt(line, at - 1)) --at;
    } else {
        while (at > 0 && !spaceAt(line, at - 1) && !separatorAt(line, at - 1)) --at;
    }
    return at;
}

std::optional<std::size_t> startOfWord(std::string_view line, std::size_t at) {
    if (at == 0) return std::nullopt;
    if (at == line.size() && (spaceAt(line, at - 1) || separatorAt(line, at - 1)))
        return std::nullopt;
    // A step right first, so that a cursor at a word's start stays there.
    return previousWordStop(line, at < line.size() ? at + 1 : at);
}

std::optional<std::size_t> endOfWord(std::string_view line, std::size_t at) {
    const std::size_t n = line.size();
    if (at >= n) return std::nullopt;
    std::size_t end = at;
    if (separatorAt(line, end)) {
        while (end < n && separatorAt(line, end)) ++end;
    } else {
        while (end < n && !spaceAt(line, end) && !separatorAt(line, end)) ++end;
    }
    if (end == at) return std::nullopt;
    return end;
}

WordSpan wordAt(std::string_view line, std::size_t at) {
    const std::size_t start = startOfWord(line, at).value_or(at);
    return {start, endOfWord(line, start).value_or(start)};
}

}  // namespace velmora
