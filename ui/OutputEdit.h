// What changed between two conversions shown in the output pane, without
// Qt: the span of the output to replace, where offsets into the old output
// go, and how many words the output holds that are long enough to change
// how the pane breaks its lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "LineIndex.h"

namespace velmora {

class Converter;
class GapBuffer;

// One conversion's output turned into the next: `removed` bytes at `from`
// replaced by `added` bytes, the conversion of the input's bytes between
// its common start (`prefix` bytes) and its common end (`suffix` bytes).
struct OutputEdit {
    std::size_t prefix = 0, suffix = 0;
    std::size_t from = 0, removed = 0, added = 0;
    // Nothing changed: the same input under the same options.
    bool none = false;

    // Where an offset into the old output goes: before the span it stays,
    // from the span's end on it moves with the text after it, within the
    // span it goes to the span's start.
    //   {from 2, removed 3, added 1}.follow(5) == 3; .follow(3) == 2
    std::size_t follow(std::size_t offset) const {
        if (offset < from) return offset;
        if (offset >= from + removed) return offset - removed + added;
        return from;
    }
    // The view's top: it stays on text inserted where it starts.
    std::size_t followTop(std::size_t top) const { return top <= from ? top : follow(top); }
};

// How the input changed since it was last converted: its first `prefix`
// bytes and its last `suffix` bytes are those it had then (together at most
// the length of either text). An edit of `removed` bytes at `from` in a
// text of `size` bytes is {from, size - from - removed}.
struct InputChange {
    std::size_t prefix = 0, suffix = 0;
};

// The change from `before` to `now` found by comparing them: their common
// start, then the common end of what is left.
//   commonEnds("abc", "axc") == {1, 1}
InputChange commonEnds(std::string_view before, std::string_view now);

// One change and then another as one change.
//   followedBy({3, 4}, {5, 1}) == {3, 1}
InputChange followedBy(InputChange first, InputChange then);

// The edit from the output of the input before `change` to that of `now`,
// both converted by `converter`, given the lines of the input before it
// (`inputLines`, `inputSize` bytes) and of its output (`outputLines`,
// `outputSize` bytes); only the changed span and the lines it starts and
// ends on are looked at. The input's only CRs and LFs are the CR LF pairs
// of its line breaks, which convert to themselves alone, so a line of the
// input is a line of the output, and where the span starts (ends) in the
// output is its line's start (end) there plus (less) the conversion of the
// line's part before (after) it. With no change (new options, or a change that does not
// fit the sizes), the whole output is replaced.
//   outputEdit("axb", {1, 1}, ...) == {prefix 1, suffix 1, from 1,
//                                      removed 0, added outputSize("x")}
OutputEdit outputEdit(const GapBuffer& now, std::optional<InputChange> change,
                      const Converter& converter, const LineIndex& inputLines,
                      std::size_t inputSize, const LineIndex& outputLines, std::size_t outputSize);

// How many words of kLongWord bytes or more the conversion of `text`
// holds, a word being a run with no space, tab, CR or LF in it: those of
// the conversion are the conversions of those of `text`.
//   convertedLongWords(std::string(1024, 'a'), plain) == 1
std::size_t convertedLongWords(std::string_view text, const Converter& converter);

// How many words of at least `length` bytes the bytes [from, to) of `text`
// touch: those within them and those they start or end in (the word around
// an empty span), which are all that an edit of those bytes changes. The
// count before an edit and after it, the span then its new bytes, tell how
// the text's count changed, at a cost of the edit and `length` bytes on
// either side of it.
//   longWordsTouched("abc de fghi", 1, 9, 3) == 2, ("abc de fghi", 5, 5, 3) == 0
std::size_t longWordsTouched(const GapBuffer& text, std::size_t from, std::size_t to,
                             std::size_t length);

}  // namespace velmora
