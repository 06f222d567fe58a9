#include "OutputPainter.h"

#include <QPainter>
#include <QPalette>
#include <QTextLayout>
#include <algorithm>

#include "TextBridge.h"

namespace velmora {

ShownRow shownRow(std::string_view bytes, bool last) {
    ShownRow row{fromWindows1251(bytes), static_cast<qsizetype>(bytes.size())};
    if (last) return row;
    qsizetype hyphen = row.text.size();
    while (hyphen > 0 && row.text[hyphen - 1] == u' ') --hyphen;
    if (hyphen > 0 && row.text[hyphen - 1] == QChar::SoftHyphen) {
        row.text[hyphen - 1] = u'-';
        row.selectable = hyphen - 1;
    }
    return row;
}

std::optional<RowSelection> selectionInRow(std::size_t selectionStart, std::size_t selectionEnd,
                                           std::size_t rowStart, std::size_t rowEnd,
                                           qsizetype selectable) {
    if (selectionStart >= rowEnd || selectionEnd <= rowStart) return std::nullopt;
    const std::size_t from = std::max(selectionStart, rowStart) - rowStart;
    const std::size_t to = std::min(
        {selectionEnd - rowStart, rowEnd - rowStart, static_cast<std::size_t>(selectable)});
    if (to <= from) return std::nullopt;
    return RowSelection{static_cast<int>(from), static_cast<int>(to - from)};
}

void layOutRow(QTextLayout& layout, const QString& text, const QFont& font) {
    layout.setText(text);
    layout.setFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(1e6);
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
}

void paintRows(QPainter& painter, const QFont& font, const QPalette& colours, const QRect& area,
               const RowsToPaint& what) {
    painter.setPen(colours.color(QPalette::Text));
    QTextCharFormat selected;
    selected.setBackground(colours.brush(QPalette::Highlight));
    selected.setForeground(colours.brush(QPalette::HighlightedText));
    const LineIndex& lines = what.lines;
    std::size_t line = lines.lineOf(what.top);
    double y = what.firstY;
    const std::vector<std::size_t>* rows = &what.rows.rowsOf(line);
    auto k = static_cast<std::size_t>(std::lower_bound(rows->begin(), rows->end(), what.top) -
                                      rows->begin());
    QTextLayout layout;
    for (; y < area.bottom() + 1; y += what.lineSpacing, ++k) {
        if (k == rows->size()) {
            if (++line == lines.lineCount()) break;
            rows = &what.rows.rowsOf(line);
            k = 0;
        }
        if (y + what.lineSpacing <= area.top()) continue;
        const bool last = k + 1 == rows->size();
        const std::size_t start = (*rows)[k];
        const std::size_t end = last ? lines.end(line, what.bytes.size()) : (*rows)[k + 1];
        ShownRow shown = shownRow(what.bytes.span(start, end), last);
        layOutRow(layout, shown.text, font);
        // The spaces and tabs at its end that cross the edge are not
        // selected either.
        const QTextLine row = layout.lineAt(0);
        while (shown.selectable > 0 &&
               (shown.text[shown.selectable - 1] == u' ' ||
                shown.text[shown.selectable - 1] == u'\t') &&
               row.cursorToX(static_cast<int>(shown.selectable)) > what.wrapWidth)
            --shown.selectable;
        QList<QTextLayout::FormatRange> ranges;
        if (const auto part = selectionInRow(what.selectionStart, what.selectionEnd, start, end,
                                             shown.selectable))
            ranges.append({part->from, part->length, selected});
        const QPointF at(what.margin, y);
        layout.draw(&painter, at, ranges);
        if (what.caret && rowHoldsCaret(*what.caret, start, end, last))
            layout.drawCursor(&painter, at, static_cast<int>(*what.caret - start), 1);
    }
}

}  // namespace velmora
