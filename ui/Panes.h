// The two panes of the main window: It, where the user types or pastes,
// and Ot, which shows the conversion of It's text.
#pragma once

#include <QAbstractScrollArea>
#include <QPlainTextEdit>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "GapBuffer.h"
#include "LineIndex.h"
#include "OutputEdit.h"

namespace velmora {

struct ConversionOptions;
class OutputRows;

// A pane whose text holds a word of at least this many characters breaks
// its lines anywhere instead of at words. Qt breaks a word wider than the
// pane by measuring the rest of the word again for every line it makes, so
// a word costs the square of its length to lay out; breaking anywhere
// costs its length. The pane's one layout applies one way of breaking to
// every line, so the ordinary words of such a pane break anywhere too.
inline constexpr qsizetype kLongWord = 1024;

// What the two panes share: their lines break at words, and a word wider
// than the pane anywhere, except while the text holds a long word; a copy
// or a drag carries the selected characters as they are.
class Pane : public QPlainTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Pane)

public:
    explicit Pane(QWidget* parent = nullptr);

    bool breaksAnywhere() const;
    void breakLinesAnywhere(bool anywhere);

protected:
    // The selection as plain text only, each line break as LF. Qt's own
    // writes a no-break space as a plain one; it also renders the selection
    // as HTML, Markdown and ODF, which no one pastes here.
    QMimeData* createMimeDataFromSelection() const override;
};

// The input pane.
class InputPane : public Pane {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InputPane)

public:
    explicit InputPane(QWidget* parent = nullptr);

    // The pane's text in Windows-1251 with CR LF line breaks. The string is
    // the pane's: it follows each edit by the span the edit changed, and is
    // made again from the whole text when that cannot be told (a whole new
    // text, or an edit of most of it).
    const GapBuffer& windows1251Text();
    // How windows1251Text() changed since the last call (since the pane was
    // made, the first time): from the spans of the edits it followed, or by
    // comparing the texts when it was made again whole.
    InputChange takeChange();
    // Where the caret's paragraph starts in windows1251Text(); and the gap of its bytes moved
    // toward there by at most `most` bytes (see GapBuffer), whether it got there.
    std::size_t caretParagraph() const;
    bool bringGapToCaret(std::size_t most);

    // The time the window system gave the key press the pane is handling
    // now (its edit and change signal come within it), or 0.
    quint64 keyBeingTyped() const { return keyBeingTyped_; }

protected:
    // A paste or a drop inserts the plain text at the cursor, as typing it
    // would, without building a document fragment of it first.
    void insertFromMimeData(const QMimeData* source) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void watchForLongWords(int position, int removed, int added);
    void watchForNoLongWords();
    void followChange(int position, int removed, int added);
    // Where the character at `position`, in the paragraph numbered
    // `paragraph`, starts in bytes_.
    std::size_t byteAt(std::size_t position, std::size_t paragraph) const;
    // The long words around the bytes [from, to), the byte at `from` being
    // the character at `position` (see longWordsTouched).
    std::size_t longWordsAround(std::size_t from, std::size_t to, std::size_t position) const;

    quint64 keyBeingTyped_ = 0;
    GapBuffer bytes_;
    // Whether bytes_ holds the text; its length in positions.
    bool followed_ = false;
    std::size_t length_ = 0;
    // Where a character is not a position and a byte, in order: the line
    // breaks that end no paragraph (U+2028, LF), two bytes as a paragraph
    // break is, and the first halves of the surrogate pairs, two positions
    // and one byte.
    std::vector<std::size_t> lineBreaks_, pairs_;
    // How many words of kLongWord characters or more the text holds, while
    // bytes_ holds it.
    std::size_t longWords_ = 0;
    // The change of bytes_ since takeChange() last gave it; none when empty.
    std::optional<InputChange> change_;
};

// The read-only output pane: a view of its own over the converted bytes,
// shown one character per byte in Windows-1251. It keeps an index of where
// each line starts, brought up to date for the span an edit changed, and
// wraps and paints only the lines in view, so its cost follows what is
// shown, not what it holds.
class OutputPane : public QAbstractScrollArea {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OutputPane)

public:
    explicit OutputPane(QWidget* parent = nullptr);
    ~OutputPane() override;

    // Makes the pane hold convertText(input, options) and returns its
    // length in bytes. Each input byte becomes a fixed string, so the span
    // of the input that `change` says differs from the last call's input
    // decides the only span of the output that changes, and only that span
    // is converted and indexed again: the text around it, the scroll
    // position and a selection outside it stay. New options, or no
    // `change`, replace all of it.
    std::size_t showConversion(const GapBuffer& input, const ConversionOptions& options,
                               std::optional<InputChange> change);
    // The same for bytes held whole: all of the output replaced.
    std::size_t showConversion(std::string_view input, const ConversionOptions& options);
    // The gap of the bytes shown moved by at most `most` bytes toward the
    // start of the line that the byte `inputOffset` of the last input is on
    // (see GapBuffer); whether it got there.
    bool bringGapToward(std::size_t inputOffset, std::size_t most);

    // The conversion shown, with its CR LF line breaks: all of it, the bytes
    // [from, to) of it, its length. A view stays good until the next call
    // or the next turn of the event loop (the bytes are held with a gap in
    // them where they were last edited, which a view moves out of its way
    // and which follows the input's caret).
    std::string_view bytes() const;
    std::string_view bytes(std::size_t from, std::size_t to) const;
    std::size_t byteCount() const;
    // The characters shown, each line break as LF.
    QString text() const;
    const LineIndex& lines() const;

    // The same rule as the input pane's: while the output holds a word of
    // kLongWord bytes or more, every line breaks anywhere.
    bool breaksAnywhere() const;
    void breakLinesAnywhere(bool anywhere);

    // The selection, as byte offsets into bytes(): the end that stays and
    // the one that moves (the caret). An offset within a CR LF is taken as
    // its line's end.
    std::size_t anchor() const;
    std::size_t position() const;
    void setSelection(std::size_t anchor, std::size_t position);
    std::string_view selectedBytes() const;
    void selectAll();
    void copy() const;

    // The byte offset where the top row in view starts; scrolls so that
    // the row holding `offset` is at the top.
    std::size_t topOffset() const;
    void scrollToTop(std::size_t offset);
    // Where the character at `offset` is drawn, in viewport coordinates,
    // and the offset nearest a viewport point.
    QRect characterRect(std::size_t offset) const;
    std::size_t offsetAt(QPoint point) const;

    // The start of the row `rows` rows below (above, when negative) the one
    // that holds `offset`, as far as the text goes; `shortfall` tells how many
    // rows it fell short by.
    std::size_t moveRows(std::size_t offset, std::ptrdiff_t rows,
                         std::ptrdiff_t* shortfall = nullptr) const;

    // Where the rows of `line` start, as byte offsets, at the pane's width.
    std::vector<std::size_t> rowStarts(std::size_t line) const;

    // What a copy of the selection carries: the selected bytes as
    // outputMimeData copies them, so UTF-8 output arrives as the characters
    // it encodes.
    QMimeData* createMimeDataFromSelection() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool event(QEvent* event) override;
    // The caret's rectangle, where the Menu key opens the context menu.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

private:
    struct Shown;
    struct View;
    friend class OutputPaneAccessible;
    struct Selection {
        std::size_t anchor, position;
    };

    // The rows of the lines, each wrapped at the pane's width when first
    // looked at.
    const OutputRows& rows() const;
    // The offset in the row starting at `rowStart` nearest `x` pixels from
    // its left, and the x of an offset in its row.
    std::size_t offsetInRow(std::size_t rowStart, qreal x) const;
    qreal xOf(std::size_t offset) const;
    int visibleRows() const;
    qreal firstRowY() const;

    void updateMetrics();
    void relayout();
    void updateScrollBars();
    void ensureVisible(std::size_t offset);
    void moveCaret(std::size_t position, bool keepAnchor, bool keepGoal = false);
    std::size_t snap(std::size_t offset) const;
    // The line that holds `offset`, as its start and its bytes.
    std::pair<std::size_t, std::string_view> lineAround(std::size_t offset) const;
    // Where Ctrl+Right and Ctrl+Left go from `offset`: within its line by
    // its words, from a line's end (start) to the next line's start (the
    // previous line's end).
    std::size_t nextWord(std::size_t offset) const;
    std::size_t previousWord(std::size_t offset) const;
    // What a drag after a double click or a triple click selects, the mouse
    // at `offset` (`x` in the viewport): whole words, whole lines.
    void extendByWords(std::size_t offset, qreal x);
    void extendByLines(std::size_t offset);
    // The selection follows the mouse held down at lastMouse.
    void followMouse();
    // A page down or up: the view by a page, the caret to the row at the
    // height in the view it was at.
    void movePage(bool down, bool keepAnchor);
    // The rows from the one that holds `from` down to the one that holds
    // `to`, walked (negative when `to` is above).
    std::ptrdiff_t rowsBetween(std::size_t from, std::size_t to) const;
    // Where the view starts, below the top of the line that holds the row
    // `top`, and the height of the row that holds `offset` in that view,
    // as a text pane reckons them for a page move.
    qreal viewStart(std::size_t top) const;
    qreal viewY(std::size_t offset, std::size_t top) const;
    // How far below the top row's top the view starts, but for the fraction
    // of a pixel that scrolling left: below a row of the same line, at that
    // row's natural bottom (a little above, the rows being laid out by their
    // height rounded up); at the text's start, the margin above it.
    qreal rowGap(std::size_t top) const;
    // Scrolls so that the row starting at `top` is the top one.
    void setTop(std::size_t top);
    // Rows a page of the scroll bar holds: those that fit with the text's
    // margins above and below.
    int pageRows() const;
    // The selection, when there is one, becomes the X primary selection.
    void offerSelection() const;
    void restartCaret();
    void tellSelection();
    std::unique_ptr<Shown> shown_;
    std::unique_ptr<View> view_;
};

}  // namespace velmora
