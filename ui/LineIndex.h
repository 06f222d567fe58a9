// The output pane's bookkeeping, without Qt: where each line of the
// converted text starts, and where a line's rows start once it is wrapped
// at the pane's width.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "ShiftedValues.h"

namespace velmora {

// Where a word ends for the line-breaking rule: a space or a tab (within a
// line; CR and LF end the line itself).
constexpr bool endsWord(unsigned char byte) {
    return byte == ' ' || byte == '\t';
}

// A text pane's rules for words, on one line of the pane: its bytes as the
// Windows-1251 characters they show, each byte one cursor position. A word
// is a run of anything but spaces and separators, or a run of separators;
// letters, digits and every character beyond ASCII but the no-break space
// are alike, so the odd characters that UTF-8 bytes show as ("Рџ", "С‚")
// stay within their word. The spaces are those of Unicode: tab to CR,
// space and the no-break space (0xA0).
constexpr bool isCursorSpace(unsigned char byte) {
    return byte == ' ' || (byte >= 0x09 && byte <= 0x0D) || byte == 0xA0;
}
// The ASCII punctuation that a word stops at: . , ? ! @ # $ : ; - < > [ ]
// ( ) { } = / + % & ^ * ' " ` ~ | and backslash.
bool isWordSeparator(unsigned char byte);

// Where Ctrl+Right and Ctrl+Left go from `at` within `line`: past the rest
// of the word or run of separators and the spaces after it; back over the
// spaces before `at` and the word or run before them. Neither leaves the
// line; at its end (start) each stays.
//   nextWordStop("ab, cd", 0) == 2;  nextWordStop("ab, cd", 2) == 4
//   previousWordStop("ab, cd", 4) == 2
std::size_t nextWordStop(std::string_view line, std::size_t at);
std::size_t previousWordStop(std::string_view line, std::size_t at);

// The word a double click at `at` selects, [start, end): from the start of
// the word that holds `at` (or of the one before, for a space) to its end.
// A click between a word and the spaces after it takes the word.
//   wordAt("ab cd", 4) == {3, 5};  wordAt("ab cd", 2) == {0, 2}
struct WordSpan {
    std::size_t start, end;
    bool operator==(const WordSpan&) const = default;
};
WordSpan wordAt(std::string_view line, std::size_t at);

// A text cursor's start and end of the word at `at`, as the two steps of
// wordAt and as a screen reader's word: nullopt where the cursor does not
// go (for the start, at the line's start and at its end after a space or
// separator; for the end, at a space and at the line's end).
//   startOfWord("ab cd", 4) == 3;  endOfWord("ab cd", 3) == 5
std::optional<std::size_t> startOfWord(std::string_view line, std::size_t at);
std::optional<std::size_t> endOfWord(std::string_view line, std::size_t at);

// The lines of a text whose line breaks are CR LF pairs: line 0 starts at
// byte 0, and each CR LF starts a new line after it. A lone CR or LF is a
// character of its line. Offsets are byte offsets; a character offset
// counts each line break as one character, as the pane shows it.
//   LineIndex("ab\r\ncd") has lines starting at 0 and 4
class LineIndex {
public:
    LineIndex() = default;
    explicit LineIndex(std::string_view text) { rebuild(text); }

    void rebuild(std::string_view text);

    // Which lines an edit replaced: lines [first, first + removed) of the
    // index before it became lines [first, first + added); the lines after
    // hold what they held, shifted.
    struct Change {
        std::size_t first = 0, removed = 0, added = 0;
    };

    // Brings the index up to date with `text`, the text after `removed`
    // bytes at `from` were replaced by `added` bytes: only the lines that
    // span touched are looked at again, the others are shifted.
    Change replace(std::string_view text, std::size_t from, std::size_t removed, std::size_t added);
    // The same for a text of `size` bytes of which `bytes(a, b)` gives the
    // bytes [a, b) in one piece: it is asked once, for the bytes around the
    // added ones.
    using Bytes = std::function<std::string_view(std::size_t from, std::size_t to)>;
    Change replace(const Bytes& bytes, std::size_t size, std::size_t from, std::size_t removed,
                   std::size_t added);

    std::size_t lineCount() const { return starts_.size(); }
    std::size_t start(std::size_t line) const { return starts_[line]; }
    // The end of the line's characters, before its CR LF; `size` is the
    // text's length.
    std::size_t end(std::size_t line, std::size_t size) const {
        return line + 1 < starts_.size() ? starts_[line + 1] - 2 : size;
    }
    // The line that holds the byte at `offset` (the last line for the end).
    std::size_t lineOf(std::size_t offset) const;

    // The character offset of the byte offset `offset`, and back: an
    // offset within a CR LF is its line's end.
    std::size_t characterOf(std::size_t offset) const { return offset - lineOf(offset); }
    std::size_t offsetOfCharacter(std::size_t character, std::size_t size) const;

    const std::vector<std::size_t>& starts() const { return starts_.settled(); }

private:
    // Where each line starts: an edit within a line moves the starts after
    // it by one pending shift.
    ShiftedValues starts_{{0}};
};

// How wide each byte's character is, in pixels, and how far apart the tab
// stops are.
struct Advances {
    std::array<float, 256> width{};
    float tabStop = 80;
    // The hyphen shown where a row breaks after a soft hyphen (0xAD).
    float hyphen = 0;
};

// The rows of `line` (a line's characters, without its line break) wrapped
// at `width` pixels, as offsets into `line` where each row starts; the
// first is 0. A row may start where `breaks[i]` is set (a text layout's
// line-break opportunities), or, with no `breaks`, after a space or a tab;
// after a soft hyphen only if the hyphen shown there fits. Spaces hang past
// the edge; a tab that crosses it ends its row. A word
// wider than a row, or every character when `anywhere`, breaks where the
// row is full. A row holds at least one character.
//   wrapLine("ab cd", advances of 1 each, 3) == {0, 3}
void wrapLine(std::string_view line, const Advances& advances, float width, bool anywhere,
              std::vector<std::size_t>& rows, const std::vector<bool>* breaks = nullptr);

}  // namespace velmora
