// What changed between two conversions shown in the output pane, without
// Qt: the span of the output to replace, where offsets into the old output
// go, and whether the new output holds a word long enough to change how
// the pane breaks its lines.
#pragma once

#include <cstddef>
#include <string_view>

#include "LineIndex.h"

namespace velmora {

class Converter;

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

// The edit from the output of `before` to that of `now`, both converted by
// `converter`, given the lines of `before` (`inputLines`) and of its output
// (`outputLines`, `outputSize` bytes). The input's only CRs and LFs are the
// CR LF pairs of its line breaks, which convert to themselves alone, so a
// line of the input is a line of the output and the span's start in the
// output is its line's start there plus the conversion of the line's part
// before it. With `sameOptions` false, the whole output is replaced.
//   outputEdit("ab", "axb", ...) == {prefix 1, suffix 1, from 1, removed 0,
//                                    added outputSize("x")}
OutputEdit outputEdit(std::string_view before, std::string_view now, const Converter& converter,
                      const LineIndex& inputLines, const LineIndex& outputLines,
                      std::size_t outputSize, bool sameOptions);

// Whether the conversion of `text` holds a word of kLongWord bytes or
// more, a word being a run with no space, tab, CR or LF in it.
//   convertsToLongWord(std::string(1024, 'a'), plain) == true
bool convertsToLongWord(std::string_view text, const Converter& converter);

// The words of `text` that the bytes from `from` to `to` touch: where a
// change between them may have made a long word or ended one.
//   wordsAround("ab cd ef", 4, 4) == "cd"
std::string_view wordsAround(std::string_view text, std::size_t from, std::size_t to);

}  // namespace velmora
