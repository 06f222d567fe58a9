// The output pane's caret moves by the keyboard: which key makes which
// move, and where each move that needs no layout takes the caret, as pure
// functions over the pane's bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

class QKeyEvent;

namespace velmora {

enum class CaretMove {
    left,
    right,
    wordLeft,
    wordRight,
    rowStart,
    rowEnd,
    lineStart,
    lineEnd,
    up,
    down,
    start,
    end
};

// The move a key makes and whether it extends the selection, looked up in
// the order a text pane looks them up; nullopt for a key that moves
// nothing.
struct KeyMove {
    CaretMove move;
    bool select;
};
std::optional<KeyMove> keyMove(const QKeyEvent* event);

// Where the caret is: the pane's bytes (CR LF line breaks), the selection,
// the row that holds the caret and the line it is in.
struct CaretPlace {
    std::string_view bytes;
    std::size_t anchor, position;
    std::size_t rowStart, rowEnd;
    bool lastRowOfLine, lastLine;
    std::size_t lineStart, lineEnd;
};

// Where Ctrl+Right and Ctrl+Left go from `offset` in the line
// [lineStart, lineEnd) of `bytes`: within the line by its words, from its
// end to the next line's start (from its start to the previous line's end).
//   nextWordOffset("ab cd", 0, 5, 0) == 3;  nextWordOffset("a\r\nb", 0, 1, 1) == 3
std::size_t nextWordOffset(std::string_view bytes, std::size_t lineStart, std::size_t lineEnd,
                           std::size_t offset);
std::size_t previousWordOffset(std::string_view bytes, std::size_t lineStart, std::size_t lineEnd,
                               std::size_t offset);

// The move as the caret's place makes it: with the selection extended, Up
// in the text's first row goes to its start and Down in its last to its end.
CaretMove placedMove(KeyMove key, const CaretPlace& place);

// Where a move other than up or down takes the caret. Left and Right step
// over a CR LF whole; without extending, they collapse a selection to its
// start or end; the end of a row that goes on below is before the space it
// broke at.
//   caretAfter({right, false}, {"ab\r\ncd", position 2, ...}) == 4
std::size_t caretAfter(KeyMove key, const CaretPlace& place);

}  // namespace velmora
