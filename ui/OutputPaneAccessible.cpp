#include "OutputPaneAccessible.h"

#include "OutputRows.h"

#include <QAccessibleWidget>
#include <algorithm>

#include "Panes.h"
#include "TextBridge.h"

namespace velmora {

// A screen reader's view of the output pane: a read-only text over the
// whole output, each line break one character, read by the rows shown.
class OutputPaneAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit OutputPaneAccessible(OutputPane* pane)
        : QAccessibleWidget(pane, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.editable = false;
        s.multiLine = true;
        s.selectableText = true;
        s.focusable = true;
        return s;
    }

    void selection(int n, int* start, int* end) const override {
        *start = *end = 0;
        if (n != 0 || pane()->anchor() == pane()->position()) return;
        *start = character(std::min(pane()->anchor(), pane()->position()));
        *end = character(std::max(pane()->anchor(), pane()->position()));
    }
    int selectionCount() const override { return pane()->anchor() != pane()->position() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override {
        pane()->setSelection(pane()->position(), pane()->position());
    }
    void setSelection(int, int start, int end) override {
        pane()->setSelection(offset(start), offset(end));
    }
    int cursorPosition() const override { return character(pane()->position()); }
    void setCursorPosition(int position) override {
        pane()->setSelection(offset(position), offset(position));
    }

    QString text(QAccessible::Text t) const override { return QAccessibleWidget::text(t); }
    QString text(int start, int end) const override {
        const std::size_t from = offset(start), to = offset(end);
        if (to <= from) return {};
        return fromWindows1251(pane()->bytes(from, to));
    }
    int characterCount() const override {
        return static_cast<int>(pane()->lines().characterOf(pane()->byteCount()));
    }
    QRect characterRect(int at) const override {
        return pane()
            ->characterRect(offset(at))
            .translated(pane()->viewport()->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint local = pane()->viewport()->mapFromGlobal(point);
        if (!pane()->viewport()->rect().contains(local)) return -1;
        return character(pane()->offsetAt(local));
    }
    void scrollToSubstring(int start, int end) override {
        pane()->ensureVisible(offset(end));
        pane()->ensureVisible(offset(start));
    }
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

    QString textBeforeOffset(int at, QAccessible::TextBoundaryType type, int* start,
                             int* end) const override {
        return around(at, type, -1, start, end);
    }
    QString textAfterOffset(int at, QAccessible::TextBoundaryType type, int* start,
                            int* end) const override {
        return around(at, type, 1, start, end);
    }
    QString textAtOffset(int at, QAccessible::TextBoundaryType type, int* start,
                         int* end) const override {
        return around(at, type, 0, start, end);
    }

private:
    OutputPane* pane() const { return static_cast<OutputPane*>(widget()); }
    int character(std::size_t offset) const {
        return static_cast<int>(pane()->lines().characterOf(offset));
    }
    std::size_t offset(int character) const {
        return pane()->lines().offsetOfCharacter(static_cast<std::size_t>(std::max(0, character)),
                                                 pane()->byteCount());
    }

    // The word a text cursor at the character `at` takes: from its start of
    // the word to that point's end of the word.
    std::pair<int, int> wordAround(int at) const {
        const std::size_t p = offset(at);
        const auto [lineStart, line] = pane()->lineAround(p);
        const std::size_t from = startOfWord(line, p - lineStart).value_or(p - lineStart);
        const std::size_t to = endOfWord(line, from).value_or(from);
        return {character(lineStart + from), character(lineStart + to)};
    }

    // The text of one line as a text interface of its own, for Qt's rules
    // of words and sentences within it.
    struct LineText : QAccessibleTextInterface {
        QString line;
        void selection(int, int* s, int* e) const override { *s = *e = 0; }
        int selectionCount() const override { return 0; }
        void addSelection(int, int) override {}
        void removeSelection(int) override {}
        void setSelection(int, int, int) override {}
        int cursorPosition() const override { return 0; }
        void setCursorPosition(int) override {}
        QString text(int s, int e) const override { return line.mid(s, e - s); }
        int characterCount() const override { return static_cast<int>(line.size()); }
        QRect characterRect(int) const override { return {}; }
        int offsetAtPoint(const QPoint&) const override { return -1; }
        void scrollToSubstring(int, int) override {}
        QString attributes(int, int* s, int* e) const override {
            *s = *e = 0;
            return {};
        }
    };

    // The piece of `type` before (-1), at (0) or after (1) the character
    // `at`.
    QString around(int at, QAccessible::TextBoundaryType type, int which, int* start,
                   int* end) const {
        const int count = characterCount();
        *start = *end = -1;
        if (at < 0 || at > count) return {};
        switch (type) {
            case QAccessible::NoBoundary:
                if (which != 0) return {};
                *start = 0;
                *end = count;
                return text(0, count);
            case QAccessible::CharBoundary: {
                const int c = at + which;
                if (c < 0 || c >= count) return {};
                *start = c;
                *end = c + 1;
                return text(c, c + 1);
            }
            case QAccessible::LineBoundary:
                return rowAround(at, which, start, end);
            case QAccessible::ParagraphBoundary:
                return paragraphAround(at, which, start, end);
            case QAccessible::WordBoundary: {
                // A text cursor's word, as a double click takes it; before and
                // after it, the words at its start less one and at its end.
                std::pair<int, int> word = wordAround(at);
                if (which < 0 && word.first > 0) word = wordAround(word.first - 1);
                if (which > 0) word = wordAround(word.second);
                *start = word.first;
                *end = word.second;
                return text(word.first, word.second);
            }
            default:
                return sentenceAround(at, type, which, start, end);
        }
    }

    // The bytes from `from` to `to` as characters, and a line break after
    // them when `withBreak`.
    QString piece(std::size_t from, std::size_t to, bool withBreak, int* start, int* end) const {
        *start = character(from);
        *end = character(to) + (withBreak ? 1 : 0);
        return text(*start, *end);
    }

    // The row shown (a screen reader's line) before, at or after `at`.
    QString rowAround(int at, int which, int* start, int* end) const {
        const LineIndex& lines = pane()->lines();
        std::size_t row = pane()->rows().rowAt(offset(at)).start;
        if (which != 0) {
            const std::size_t moved = pane()->moveRows(row, which);
            if (moved == row) return {};
            row = moved;
        }
        const OutputRows::Row r = pane()->rows().rowAt(row);
        return piece(r.start, r.end, r.last && lines.lineOf(r.start) + 1 < lines.lineCount(), start,
                     end);
    }

    // The line (a screen reader's paragraph) before, at or after `at`.
    QString paragraphAround(int at, int which, int* start, int* end) const {
        const LineIndex& lines = pane()->lines();
        const auto line = static_cast<std::ptrdiff_t>(lines.lineOf(offset(at))) + which;
        if (line < 0 || static_cast<std::size_t>(line) >= lines.lineCount()) return {};
        const auto l = static_cast<std::size_t>(line);
        return piece(lines.start(l), lines.end(l, pane()->byteCount()), l + 1 < lines.lineCount(),
                     start, end);
    }

    // Sentences within the line of `at`, by Qt's rules.
    QString sentenceAround(int at, QAccessible::TextBoundaryType type, int which, int* start,
                           int* end) const {
        const LineIndex& lines = pane()->lines();
        const std::size_t line = lines.lineOf(offset(at));
        LineText lineText;
        const std::size_t from = lines.start(line);
        lineText.line = text(character(from), character(lines.end(line, pane()->byteCount())));
        const int base = character(from);
        int s = -1, e = -1;
        const QString found =
            which < 0 ? lineText.QAccessibleTextInterface::textBeforeOffset(at - base, type, &s, &e)
            : which > 0
                ? lineText.QAccessibleTextInterface::textAfterOffset(at - base, type, &s, &e)
                : lineText.QAccessibleTextInterface::textAtOffset(at - base, type, &s, &e);
        if (s >= 0) {
            *start = s + base;
            *end = e + base;
        }
        return found;
    }
};

QAccessibleInterface* accessibleOutputPane(const QString& key, QObject* object) {
    if (key == QLatin1String("velmora::OutputPane"))
        if (auto* pane = qobject_cast<OutputPane*>(object)) return new OutputPaneAccessible(pane);
    return nullptr;
}

}  // namespace velmora
