// How the output pane draws its rows: a row's characters as shown, the
// part of the selection on it, and the rows from the top of the view down.
#pragma once

#include <QString>
#include <cstddef>
#include <optional>
#include <string_view>

#include "GapBuffer.h"
#include "OutputRows.h"

class QFont;
class QPainter;
class QPalette;
class QRect;
class QTextLayout;

namespace velmora {

// A row's characters as shown and how many of them a selection covers: a
// row that goes on below (`last` false) and ends with a soft hyphen, but
// for spaces, shows it as a hyphen, which is not selected with it.
//   shownRow("ab\xAD ", false) == {u"ab- ", 2}
struct ShownRow {
    QString text;
    qsizetype selectable;
};
ShownRow shownRow(std::string_view bytes, bool last);

// The part of the selection [selectionStart, selectionEnd) on the row that
// starts at `rowStart` and `rowEnd`, of whose characters the first
// `selectable` can be selected: {from, length} within the row, or nullopt.
//   selectionInRow(2, 9, 5, 8, 3) == {0, 3};  selectionInRow(0, 5, 5, 8, 3) == nullopt
struct RowSelection {
    int from, length;
    bool operator==(const RowSelection&) const = default;
};
std::optional<RowSelection> selectionInRow(std::size_t selectionStart, std::size_t selectionEnd,
                                           std::size_t rowStart, std::size_t rowEnd,
                                           qsizetype selectable);

// Whether the caret at `caret` is drawn in the row [rowStart, rowEnd): the
// end of a row that goes on below (`last` false) is the next row's start.
//   rowHoldsCaret(3, 0, 3, false) == false;  rowHoldsCaret(3, 0, 3, true) == true
constexpr bool rowHoldsCaret(std::size_t caret, std::size_t rowStart, std::size_t rowEnd,
                             bool last) {
    return caret >= rowStart && (caret < rowEnd || (last && caret == rowEnd));
}

// One row laid out as the pane shows it: no wrapping, the tab stops of a
// text document.
void layOutRow(QTextLayout& layout, const QString& text, const QFont& font);

// What a paint of the pane's rows needs: the text and its rows, the row
// at the top of the view and the height of its top, the rows' spacing and
// the margin at their left, the width they wrap at, the selection, and the
// caret's offset when it is shown.
struct RowsToPaint {
    const GapBuffer& bytes;
    const LineIndex& lines;
    const OutputRows& rows;
    std::size_t top;
    double firstY, lineSpacing, margin;
    float wrapWidth;
    std::size_t selectionStart, selectionEnd;
    std::optional<std::size_t> caret;
};
// Draws the rows that cross `area`, from the top of the view down.
void paintRows(QPainter& painter, const QFont& font, const QPalette& colours, const QRect& area,
               const RowsToPaint& what);

}  // namespace velmora
