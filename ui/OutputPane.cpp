#include <QAccessible>
#include <QApplication>
#include <QBasicTimer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "GapBuffer.h"
#include "OutputCopy.h"
#include "OutputEdit.h"
#include "OutputKeys.h"
#include "OutputPainter.h"
#include "OutputPaneAccessible.h"
#include "OutputRows.h"
#include "Panes.h"
#include "TextBridge.h"
#include "conversion.h"

namespace velmora {
namespace {

// The converter stores whole registers past the end of what it writes.
constexpr std::size_t kSlack = Converter::outputSlack;

// Decides whether showConversion may patch the old output. An option that changes the output but
// is not compared here would leave the old converter and the old bytes in use.
bool sameOptions(const ConversionOptions& a, const ConversionOptions& b) {
    return a.lat == b.lat && a.amp == b.amp && a.dollar == b.dollar && a.quote == b.quote &&
           a.apostr == b.apostr && a.bolmen == b.bolmen && a.mode == b.mode;
}

// The rows of `text`, a line's characters, wrapped at `width` pixels: at
// every character when `anywhere`, else where a text layout would break
// the line, which is after every run of spaces or tab and where the
// Unicode rules allow; within what the pane shows as a word, that is after
// some of the odd characters that UTF-8 bytes look like (an ellipsis, a
// soft hyphen).
std::vector<std::size_t> wrapShownLine(std::string_view text, const Advances& advances, float width,
                                       bool anywhere) {
    std::vector<std::size_t> rows;
    if (anywhere) {
        wrapLine(text, advances, width, true, rows);
        return rows;
    }
    const QString characters = fromWindows1251(text);
    std::vector<bool> breaks(text.size() + 1);
    for (std::size_t i = 1; i < text.size(); ++i)
        breaks[i] = endsWord(static_cast<unsigned char>(text[i - 1]));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, characters);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
        breaks[static_cast<std::size_t>(at)] = true;
    wrapLine(text, advances, width, false, rows, &breaks);
    return rows;
}

}  // namespace

struct OutputPane::Shown {
    // What the text was converted with, and the size of what it was
    // converted from.
    ConversionOptions options;
    std::size_t inputSize = 0;
    std::optional<Converter> converter;
    // The conversion, with room for the converter's slack; and where its
    // lines start.
    GapBuffer text{kSlack};
    LineIndex lines;
    // The input's lines, which are the output's: a line break converts to
    // itself and nothing else converts to one.
    LineIndex inputLines;
    // How many words of kLongWord bytes or more the text holds.
    std::size_t longWords = 0;

    // Makes the text the conversion of `now` by `edit`, keeping what is
    // around its span unless `whole`; returns which lines of the output
    // changed, or nullopt when all of them did.
    std::optional<LineIndex::Change> apply(const OutputEdit& edit, const GapBuffer& now,
                                           bool whole);
    void replaceSpan(const OutputEdit& edit, std::string_view added, bool whole);
};

std::optional<LineIndex::Change> OutputPane::Shown::apply(const OutputEdit& edit,
                                                          const GapBuffer& now, bool whole) {
    const std::size_t added = now.size() - edit.suffix - edit.prefix;
    constexpr auto kLong = static_cast<std::size_t>(kLongWord);
    const std::size_t wereLong =
        whole ? 0 : longWordsTouched(text, edit.from, edit.from + edit.removed, kLong);
    replaceSpan(edit, now.span(edit.prefix, edit.prefix + added), whole);
    longWords = whole ? convertedLongWords(now.all(), *converter)
                      : longWords - wereLong +
                            longWordsTouched(text, edit.from, edit.from + edit.added, kLong);
    const std::size_t removed = inputSize - edit.prefix - edit.suffix;
    inputSize = now.size();
    if (whole) {
        inputLines.rebuild(now.all());
        lines.rebuild(text.all());
        return std::nullopt;
    }
    inputLines.replace([&](std::size_t a, std::size_t b) { return now.span(a, b); }, now.size(),
                       edit.prefix, removed, added);
    return lines.replace([this](std::size_t a, std::size_t b) { return text.span(a, b); },
                         text.size(), edit.from, edit.removed, edit.added);
}

// The new bytes converted straight into their place, the slack that the
// converter writes over the bytes after them put back. The gap is left at
// the start of the line the edit begins on, so that the lines the pane
// wraps and paints stay in one piece; after a new text, at its end, where
// typing goes on.
void OutputPane::Shown::replaceSpan(const OutputEdit& edit, std::string_view added, bool whole) {
    char* const to = whole ? text.assign(edit.added)
                           : text.replace(edit.from, edit.removed, edit.added,
                                          lines.start(lines.lineOf(edit.from)));
    char kept[kSlack];
    std::memcpy(kept, to + edit.added, kSlack);
    converter->convert(added, to);
    std::memcpy(to + edit.added, kept, kSlack);
}

struct OutputPane::View {
    explicit View(OutputRows::Wrap wrap) : rows(std::move(wrap)) {}
    Advances advances;
    qreal averageAdvance = 8;
    qreal lineSpacing = 16;
    // A row's height unrounded: the font's ascent and descent.
    qreal naturalHeight = 16;
    // The fraction of a pixel that scrolling the view by whole pixels left.
    qreal scrollFraction = 0;
    // Around the text, as a text document has.
    qreal margin = 4;
    float wrapWidth = 100;
    bool anywhere = false;
    OutputRows rows;
    std::size_t anchor = 0, position = 0, top = 0;
    std::optional<qreal> goalX;
    // Where in the view the caret was when a run of page moves began, which
    // each of them puts it back to.
    std::optional<qreal> pageY;
    // A press of the left button selects as the mouse moves until released.
    bool selecting = false;
    // The word a double click selected and the line a triple click did,
    // which a drag from them extends by words or by lines.
    std::optional<Selection> word, block;
    QPoint pressedAt, tripleClickAt;
    // A press within the selection, which a move drags out of the pane.
    bool mightDrag = false;
    bool caretShown = true;
    QBasicTimer caretBlink, tripleClick, autoScroll;
    QPoint lastMouse;
    bool settingScroll = false;
};

OutputPane::OutputPane(QWidget* parent)
    : QAbstractScrollArea(parent),
      shown_(std::make_unique<Shown>()),
      view_(std::make_unique<View>([this](std::size_t start, std::size_t end) {
          return wrapShownLine(bytes(start, end), view_->advances, view_->wrapWidth,
                               view_->anywhere);
      })) {
    static const bool readable = (QAccessible::installFactory(accessibleOutputPane), true);
    Q_UNUSED(readable);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    view_->rows.reset(shown_->lines, 0);
    updateMetrics();
    updateScrollBars();
}

// Defined here because destroying Shown and View needs their full definitions, which this file
// alone holds.
OutputPane::~OutputPane() = default;

std::string_view OutputPane::bytes() const {
    return shown_->text.all();
}

std::string_view OutputPane::bytes(std::size_t from, std::size_t to) const {
    return shown_->text.span(from, to);
}

std::size_t OutputPane::byteCount() const {
    return shown_->text.size();
}

// One character for each byte. The layout code counts on that: cursor position k in a row's string
// is byte start + k of the output.
QString OutputPane::text() const {
    return fromWindows1251(bytes());
}

const LineIndex& OutputPane::lines() const {
    return shown_->lines;
}

bool OutputPane::breaksAnywhere() const {
    return view_->anywhere;
}

// The setting holds until showConversion next sees a changed input or options, as that decides
// afresh from the long words in the text.
void OutputPane::breakLinesAnywhere(bool anywhere) {
    if (view_->anywhere == anywhere) return;
    view_->anywhere = anywhere;
    relayout();
}

std::size_t OutputPane::showConversion(std::string_view input, const ConversionOptions& options) {
    GapBuffer whole;
    whole.assign(input);
    return showConversion(whole, options, std::nullopt);
}

std::size_t OutputPane::showConversion(const GapBuffer& input, const ConversionOptions& options,
                                       std::optional<InputChange> change) {
    Shown& s = *shown_;
    View& v = *view_;
    const bool same = s.converter && sameOptions(s.options, options);
    if (!same) {
        s.converter.emplace(options);
        s.options = options;
    }
    if (!same) change.reset();
    const OutputEdit edit =
        outputEdit(input, change, *s.converter, s.inputLines, s.inputSize, s.lines, s.text.size());
    if (edit.none) return s.text.size();
    // An edit that leaves nothing of the text before is a new text.
    const bool whole = !same || !change || edit.removed == s.text.size();
    const bool reader = QAccessible::isActive();
    const std::size_t fromCharacter = s.lines.characterOf(edit.from);
    const QString removedText =
        reader ? fromWindows1251(bytes(edit.from, edit.from + edit.removed)) : QString();

    const std::optional<LineIndex::Change> lines = s.apply(edit, input, whole);
    if (lines) {
        v.rows.replace(s.lines, s.text.size(), *lines);
    } else {
        v.rows.reset(s.lines, s.text.size());
        v.scrollFraction = 0;
    }
    const bool anywhere = s.longWords > 0;
    if (anywhere != v.anywhere) {
        v.anywhere = anywhere;
        v.rows.reset(s.lines, s.text.size());
    }

    // The view and the selection stay with the text they were on.
    v.anchor = snap(edit.follow(v.anchor));
    v.position = snap(edit.follow(v.position));
    v.word.reset();
    v.block.reset();
    v.top = rows().rowAt(snap(edit.followTop(v.top))).start;
    updateScrollBars();
    viewport()->update();

    if (reader) {
        const QString addedText = fromWindows1251(bytes(edit.from, edit.from + edit.added));
        QAccessibleTextUpdateEvent update(this, static_cast<int>(fromCharacter), removedText,
                                          addedText);
        QAccessible::updateAccessibility(&update);
    }
    return s.text.size();
}

bool OutputPane::bringGapToward(std::size_t inputOffset, std::size_t most) {
    Shown& s = *shown_;
    const std::size_t line = s.inputLines.lineOf(inputOffset);
    return line < s.lines.lineCount() ? s.text.moveGapToward(s.lines.start(line), most) : true;
}

std::size_t OutputPane::snap(std::size_t offset) const {
    const GapBuffer& b = shown_->text;
    offset = std::min(offset, b.size());
    if (offset > 0 && offset < b.size() && b[offset - 1] == '\r' && b[offset] == '\n') --offset;
    return offset;
}

// Layout

void OutputPane::updateMetrics() {
    View& v = *view_;
    const QFontMetricsF metrics(font());
    for (int b = 0; b < 256; ++b)
        v.advances.width[static_cast<std::size_t>(b)] =
            static_cast<float>(metrics.horizontalAdvance(
                QString(QChar(windows1251ToUnicode(static_cast<unsigned char>(b))))));
    // A text layout's tab stops when its option names none.
    const qreal tabStop = QTextOption().tabStopDistance();
    v.advances.tabStop = static_cast<float>(tabStop > 0 ? tabStop : 80);
    v.advances.hyphen = static_cast<float>(metrics.horizontalAdvance(QStringLiteral("-")));
    v.averageAdvance = std::max<qreal>(1, metrics.horizontalAdvance(QStringLiteral("x")));
    // A text layout's line is its font's line spacing, rounded up.
    v.lineSpacing = std::max<qreal>(1, std::ceil(metrics.lineSpacing()));
    v.naturalHeight = metrics.height();
    v.rows.setEstimate(v.averageAdvance, v.wrapWidth);
}

void OutputPane::relayout() {
    View& v = *view_;
    v.rows.reset(shown_->lines, shown_->text.size());
    v.top = rows().rowAt(v.top).start;
    updateScrollBars();
    viewport()->update();
}

const OutputRows& OutputPane::rows() const {
    return view_->rows;
}

std::vector<std::size_t> OutputPane::rowStarts(std::size_t line) const {
    return rows().rowsOf(line);
}

std::size_t OutputPane::moveRows(std::size_t offset, std::ptrdiff_t count,
                                 std::ptrdiff_t* shortfall) const {
    return view_->rows.moveRows(offset, count, shortfall);
}

// Whole rows only, so a row cut by the lower edge does not count. It is at least 1, which
// ensureVisible needs to subtract one from it.
int OutputPane::visibleRows() const {
    return std::max(1, static_cast<int>(viewport()->height() / view_->lineSpacing));
}

qreal OutputPane::firstRowY() const {
    return view_->top == 0 ? view_->margin : 0;
}
std::size_t OutputPane::offsetInRow(std::size_t rowStart, qreal x) const {
    const OutputRows::Row row = rows().rowAt(rowStart);
    QTextLayout layout;
    layOutRow(layout, fromWindows1251(bytes(row.start, row.end)), font());
    const QTextLine line = layout.lineAt(0);
    std::size_t offset = row.start;
    if (line.isValid())
        offset += static_cast<std::size_t>(std::max(0, line.xToCursor(x - view_->margin)));
    // The end of a row that goes on below is the next row's start.
    if (!row.last && offset >= row.end && row.end > row.start) offset = row.end - 1;
    return std::min(offset, row.end);
}

qreal OutputPane::xOf(std::size_t offset) const {
    const OutputRows::Row row = rows().rowAt(offset);
    QTextLayout layout;
    layOutRow(layout, fromWindows1251(bytes(row.start, row.end)), font());
    const QTextLine line = layout.lineAt(0);
    return view_->margin +
           (line.isValid() ? line.cursorToX(static_cast<int>(offset - row.start)) : 0);
}

void OutputPane::updateScrollBars() {
    View& v = *view_;
    const int shown = pageRows();
    const auto total = static_cast<int>(std::min<std::size_t>(rows().rowCount(), INT_MAX));
    v.settingScroll = true;
    verticalScrollBar()->setRange(0, std::max(0, total - shown));
    verticalScrollBar()->setPageStep(shown);
    verticalScrollBar()->setSingleStep(1);
    // While the user drags the slider, the view follows it, not the
    // other way round.
    if (!verticalScrollBar()->isSliderDown())
        verticalScrollBar()->setValue(static_cast<int>(rows().rowNumber(v.top)));
    horizontalScrollBar()->setRange(0, 0);
    v.settingScroll = false;
}

void OutputPane::scrollContentsBy(int, int) {
    View& v = *view_;
    if (v.settingScroll) return;
    setTop(rows().offsetOfRow(static_cast<std::size_t>(verticalScrollBar()->value())));
    viewport()->update();
}

std::size_t OutputPane::topOffset() const {
    return view_->top;
}

void OutputPane::scrollToTop(std::size_t offset) {
    setTop(rows().rowAt(snap(offset)).start);
    updateScrollBars();
    viewport()->update();
}

void OutputPane::ensureVisible(std::size_t offset) {
    View& v = *view_;
    const std::size_t row = rows().rowNumber(offset);
    const std::size_t top = rows().rowNumber(v.top);
    const auto shown = static_cast<std::size_t>(visibleRows());
    if (row < top)
        setTop(rows().rowAt(offset).start);
    else if (row >= top + shown)
        setTop(moveRows(offset, -static_cast<std::ptrdiff_t>(shown - 1)));
    else
        return;
    updateScrollBars();
    viewport()->update();
}

void OutputPane::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    View& v = *view_;
    const float width = std::max(1.0f, static_cast<float>(viewport()->width() - 2 * v.margin));
    if (width != v.wrapWidth) {
        v.wrapWidth = width;
        v.rows.setEstimate(v.averageAdvance, v.wrapWidth);
        relayout();
    } else {
        updateScrollBars();
    }
}

void OutputPane::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Has to come first, as relayout wraps with the widths measured here.
        updateMetrics();
        relayout();
    } else if (event->type() == QEvent::PaletteChange ||
               event->type() == QEvent::ActivationChange) {
        viewport()->update();
    }
}

// Painting

void OutputPane::paintEvent(QPaintEvent* event) {
    View& v = *view_;
    if (v.rows.wrappedLines() > 4096) v.rows.forgetWrapped();
    const std::size_t recounts = v.rows.recounts();
    QPainter painter(viewport());
    const bool caret = hasFocus() && v.caretShown;
    paintRows(painter, font(), palette(), event->rect(),
              {shown_->text, shown_->lines, v.rows, v.top, firstRowY(), v.lineSpacing, v.margin,
               v.wrapWidth, std::min(v.anchor, v.position), std::max(v.anchor, v.position),
               caret ? std::optional<std::size_t>(v.position) : std::nullopt});
    // Lines wrapped for the first time may hold more or fewer rows than
    // their length let the scroll bar guess.
    if (v.rows.recounts() != recounts)
        QMetaObject::invokeMethod(
            this, [this] { updateScrollBars(); }, Qt::QueuedConnection);
}

// Selection

std::size_t OutputPane::anchor() const {
    return view_->anchor;
}

std::size_t OutputPane::position() const {
    return view_->position;
}

// The anchor is set first, so that moveCaret, told to keep it, reports the finished selection.
void OutputPane::setSelection(std::size_t anchor, std::size_t position) {
    view_->anchor = snap(anchor);
    moveCaret(position, true);
}

std::string_view OutputPane::selectedBytes() const {
    const std::size_t from = std::min(view_->anchor, view_->position);
    const std::size_t to = std::max(view_->anchor, view_->position);
    return bytes(from, to);
}

void OutputPane::selectAll() {
    view_->anchor = 0;
    view_->position = shown_->text.size();
    viewport()->update();
    tellSelection();
}

QMimeData* OutputPane::createMimeDataFromSelection() const {
    return outputMimeData(bytes(), std::min(view_->anchor, view_->position),
                          std::max(view_->anchor, view_->position));
}

void OutputPane::copy() const {
    // With nothing selected the clipboard keeps what it has.
    if (selectedBytes().empty()) return;
    QApplication::clipboard()->setMimeData(createMimeDataFromSelection());
}

void OutputPane::moveCaret(std::size_t position, bool keepAnchor, bool keepGoal) {
    View& v = *view_;
    v.position = snap(position);
    if (!keepAnchor) v.anchor = v.position;
    if (!keepGoal) v.goalX.reset();
    v.pageY.reset();
    ensureVisible(v.position);
    restartCaret();
    viewport()->update();
    tellSelection();
}

// Offsets go out as character numbers, in which a line break counts as one.
void OutputPane::tellSelection() {
    if (!QAccessible::isActive()) return;
    const LineIndex& lines = shown_->lines;
    const View& v = *view_;
    const auto caret = static_cast<int>(lines.characterOf(v.position));
    if (v.anchor != v.position) {
        QAccessibleTextSelectionEvent event(
            this, static_cast<int>(lines.characterOf(std::min(v.anchor, v.position))),
            static_cast<int>(lines.characterOf(std::max(v.anchor, v.position))));
        // The caret may be at either end of the selection, so it is given apart from the range.
        event.setCursorPosition(caret);
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextCursorEvent event(this, caret);
        QAccessible::updateAccessibility(&event);
    }
}

// Starts the blinking over with the caret visible, so that it does not vanish while it is being
// moved. The flash time is a full cycle, hence the half; at 0 or less the caret stays on.
void OutputPane::restartCaret() {
    View& v = *view_;
    v.caretShown = true;
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0)
        v.caretBlink.start(flash / 2, this);
    else
        v.caretBlink.stop();
}

std::pair<std::size_t, std::string_view> OutputPane::lineAround(std::size_t offset) const {
    const LineIndex& lines = shown_->lines;
    const std::size_t line = lines.lineOf(offset);
    const std::size_t start = lines.start(line);
    return {start, bytes(start, lines.end(line, shown_->text.size()))};
}

std::size_t OutputPane::nextWord(std::size_t offset) const {
    const auto [start, line] = lineAround(offset);
    return nextWordOffset(bytes(), start, start + line.size(), offset);
}

std::size_t OutputPane::previousWord(std::size_t offset) const {
    const auto [start, line] = lineAround(offset);
    return previousWordOffset(bytes(), start, start + line.size(), offset);
}

void OutputPane::offerSelection() const {
    if (QClipboard* clipboard = QApplication::clipboard();
        clipboard->supportsSelection() && !selectedBytes().empty())
        clipboard->setMimeData(createMimeDataFromSelection(), QClipboard::Selection);
}

void OutputPane::extendByWords(std::size_t offset, qreal x) {
    View& v = *view_;
    const Selection word = *v.word;
    const std::size_t from = std::min(word.anchor, word.position);
    const std::size_t to = std::max(word.anchor, word.position);
    if (offset >= from && offset <= to) {
        v.anchor = word.anchor;
        moveCaret(word.position, true);
        return;
    }
    // The word under the mouse, when it lies within one row and the mouse
    // within it: the selection takes it whole, to its nearer end.
    const auto [lineStart, line] = lineAround(offset);
    const std::optional<std::size_t> start = startOfWord(line, offset - lineStart);
    if (!start) return;
    const std::optional<std::size_t> end = endOfWord(line, *start);
    if (!end) return;
    const std::size_t wordStart = lineStart + *start, wordEnd = lineStart + *end;
    if (rows().rowAt(wordEnd).start != rows().rowAt(wordStart).start) return;
    const qreal startX = xOf(wordStart), endX = xOf(wordEnd);
    if (x < startX || x > endX) return;
    v.anchor = offset < word.position ? to : from;
    moveCaret(x - startX < endX - x ? wordStart : wordEnd, true);
    offerSelection();
}

void OutputPane::extendByLines(std::size_t offset) {
    View& v = *view_;
    const Selection block = *v.block;
    if (offset >= block.anchor && offset <= block.position) {
        v.anchor = block.anchor;
        moveCaret(block.position, true);
        return;
    }
    const LineIndex& lines = shown_->lines;
    const std::size_t line = lines.lineOf(offset);
    if (offset < block.position) {
        v.anchor = block.position;
        moveCaret(lines.start(line), true);
    } else {
        v.anchor = block.anchor;
        moveCaret(line + 1 < lines.lineCount() ? lines.start(line + 1) : shown_->text.size(), true);
    }
    offerSelection();
}

int OutputPane::pageRows() const {
    const View& v = *view_;
    return std::max(1, static_cast<int>((viewport()->height() - 2 * v.margin - 1) / v.lineSpacing));
}

std::ptrdiff_t OutputPane::rowsBetween(std::size_t from, std::size_t to) const {
    return view_->rows.rowsBetween(from, to);
}

// A text pane reckons page moves in its document's terms: rows a line
// spacing apart from the start of the line the top row is in, the view
// starting at the bottom of the row above the top one, which is that row's
// natural height below its top (not the height rounded up that rows are
// laid out by), or at the margin above the text.
qreal OutputPane::rowGap(std::size_t top) const {
    const View& v = *view_;
    const std::vector<std::size_t>& rows = v.rows.rowsOf(shown_->lines.lineOf(top));
    if (top != rows.front()) return v.naturalHeight - v.lineSpacing;
    return top == 0 ? -v.margin : 0;
}

qreal OutputPane::viewStart(std::size_t top) const {
    const View& v = *view_;
    const std::vector<std::size_t>& rows = v.rows.rowsOf(shown_->lines.lineOf(top));
    const auto k =
        static_cast<std::size_t>(std::lower_bound(rows.begin(), rows.end(), top) - rows.begin());
    return static_cast<qreal>(k) * v.lineSpacing + rowGap(top) + v.scrollFraction;
}

void OutputPane::setTop(std::size_t top) {
    View& v = *view_;
    if (top == v.top) return;
    // A text pane scrolls its view by whole pixels and keeps the fraction
    // of a pixel left over, which the next page move reckons with.
    const qreal rows =
        static_cast<qreal>(v.rows.rowNumber(top)) - static_cast<qreal>(v.rows.rowNumber(v.top));
    const qreal moved = -rows * v.lineSpacing + rowGap(v.top) + v.scrollFraction - rowGap(top);
    const qreal whole = std::trunc(moved);
    v.scrollFraction = whole != 0 ? moved - whole : 0;
    v.top = top;
}

qreal OutputPane::viewY(std::size_t offset, std::size_t top) const {
    const std::size_t lineStart = shown_->lines.start(shown_->lines.lineOf(top));
    return static_cast<qreal>(rowsBetween(lineStart, offset)) * view_->lineSpacing - viewStart(top);
}

void OutputPane::movePage(bool down, bool keepAnchor) {
    View& v = *view_;
    ensureVisible(v.position);
    if (!v.goalX) v.goalX = xOf(v.position);
    const qreal caretY = v.pageY.value_or(viewY(v.position, v.top));
    const qreal height = viewport()->height();
    const OutputRows::PageMetrics metrics{v.lineSpacing, v.naturalHeight, v.margin};
    const std::size_t topLine = shown_->lines.lineOf(v.top);
    std::size_t caret = rows().rowAt(v.position).start;
    // The caret moves a row at a time, at least one, until it is back at
    // its height in the view.
    const auto step = [&](std::ptrdiff_t by, auto further) {
        do {
            std::ptrdiff_t shortfall = 0;
            const std::size_t next = moveRows(caret, by, &shortfall);
            if (shortfall != 0) break;
            caret = next;
        } while (further(viewY(caret, v.top)));
    };
    if (down) {
        const std::size_t lastRow = rows().rowAt(shown_->text.size()).start;
        const std::optional<std::size_t> top =
            v.rows.pageDownTop(topLine, height + viewStart(v.top), metrics);
        if (!top) {
            caret = lastRow;
        } else {
            // As far as the scroll bar goes.
            setTop(std::min(*top, moveRows(lastRow, 1 - pageRows())));
            step(1, [&](qreal y) { return y < caretY; });
        }
    } else {
        const bool atStart = v.top == 0;
        setTop(v.rows.pageUpTop(topLine, viewStart(v.top) - height, metrics));
        if (atStart)
            caret = 0;
        else
            step(-1, [&](qreal y) { return y > caretY; });
    }
    moveCaret(offsetInRow(caret, *v.goalX), keepAnchor, true);
    v.pageY = caretY;
    updateScrollBars();
    if (keepAnchor) offerSelection();
}

// Keyboard and mouse

bool OutputPane::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver these keys to keyPressEvent instead of to a
        // shortcut set elsewhere in the window.
        if (key == QKeySequence::Copy || key == QKeySequence::SelectAll) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void OutputPane::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::SelectAll) {
        selectAll();
        offerSelection();
        return;
    }
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectNextPage || event == QKeySequence::SelectPreviousPage ||
        event == QKeySequence::MoveToNextPage || event == QKeySequence::MoveToPreviousPage) {
        movePage(
            event == QKeySequence::SelectNextPage || event == QKeySequence::MoveToNextPage,
            event == QKeySequence::SelectNextPage || event == QKeySequence::SelectPreviousPage);
        return;
    }
    if (event->key() == Qt::Key_Space) {
        // Space pages the view, the caret staying where it is.
        verticalScrollBar()->triggerAction(event->modifiers() & Qt::ShiftModifier
                                               ? QAbstractSlider::SliderPageStepSub
                                               : QAbstractSlider::SliderPageStepAdd);
        return;
    }
    const std::optional<KeyMove> key = keyMove(event);
    if (!key) {
        event->ignore();
        return;
    }
    View& v = *view_;
    const LineIndex& lines = shown_->lines;
    const OutputRows::Row row = rows().rowAt(v.position);
    const auto [lineStart, line] = lineAround(v.position);
    const CaretPlace place{bytes(),
                           v.anchor,
                           v.position,
                           row.start,
                           row.end,
                           row.last,
                           lines.lineOf(v.position) + 1 == lines.lineCount(),
                           lineStart,
                           lineStart + line.size()};
    const KeyMove move{placedMove(*key, place), key->select};
    if (move.move == CaretMove::up || move.move == CaretMove::down) {
        std::ptrdiff_t shortfall = 0;
        const std::size_t next =
            moveRows(v.position, move.move == CaretMove::down ? 1 : -1, &shortfall);
        // Nowhere to go: the caret and the selection stay.
        if (shortfall == 0) {
            if (!v.goalX) v.goalX = xOf(v.position);
            moveCaret(offsetInRow(next, *v.goalX), move.select, true);
        }
    } else {
        moveCaret(caretAfter(move, place), move.select);
    }
    offerSelection();
}

QVariant OutputPane::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (query != Qt::ImCursorRectangle) return QAbstractScrollArea::inputMethodQuery(query);
    const View& v = *view_;
    const std::size_t p = snap(v.position);
    const qreal rows =
        static_cast<qreal>(v.rows.rowNumber(p)) - static_cast<qreal>(v.rows.rowNumber(v.top));
    return QRectF(xOf(p), firstRowY() + rows * v.lineSpacing, 1, v.lineSpacing).toRect();
}

void OutputPane::mousePressEvent(QMouseEvent* event) {
    View& v = *view_;
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPoint point = event->position().toPoint();
    v.mightDrag = false;
    v.selecting = true;
    v.pressedAt = point;
    if (v.tripleClick.isActive() &&
        (point - v.tripleClickAt).manhattanLength() < QApplication::startDragDistance()) {
        // A third click selects the line with its line break.
        v.tripleClick.stop();
        const LineIndex& lines = shown_->lines;
        const std::size_t line = lines.lineOf(v.position);
        v.anchor = lines.start(line);
        moveCaret(line + 1 < lines.lineCount() ? lines.start(line + 1) : shown_->text.size(), true);
        v.block = Selection{v.anchor, v.position};
        return;
    }
    const std::size_t at = offsetAt(point);
    if (event->modifiers() == Qt::ShiftModifier) {
        if (v.block)
            extendByLines(at);
        else if (v.word)
            extendByWords(at, event->position().x());
        else
            moveCaret(at, true);
        return;
    }
    if (v.anchor != v.position && at >= std::min(v.anchor, v.position) &&
        at <= std::max(v.anchor, v.position)) {
        v.mightDrag = true;
        return;
    }
    v.word.reset();
    v.block.reset();
    moveCaret(at, false);
}

void OutputPane::mouseMoveEvent(QMouseEvent* event) {
    View& v = *view_;
    if (!(event->buttons() & Qt::LeftButton)) return;
    if (!(v.selecting || v.mightDrag || v.word || v.block)) return;
    const QPoint point = event->position().toPoint();
    if (v.mightDrag) {
        if ((point - v.pressedAt).manhattanLength() > QApplication::startDragDistance()) {
            // The selection dragged out carries what a copy of it would.
            v.mightDrag = false;
            v.selecting = false;
            auto* drag = new QDrag(this);
            drag->setMimeData(createMimeDataFromSelection());
            drag->exec(Qt::CopyAction);
        }
        return;
    }
    v.lastMouse = point;
    const bool outside = !viewport()->rect().contains(point);
    if (outside && !v.autoScroll.isActive()) v.autoScroll.start(50, this);
    if (!outside) v.autoScroll.stop();
    followMouse();
}

void OutputPane::followMouse() {
    View& v = *view_;
    const std::size_t at = offsetAt(v.lastMouse);
    if (v.block)
        extendByLines(at);
    else if (v.word)
        extendByWords(at, v.lastMouse.x());
    else if (v.selecting)
        moveCaret(at, true);
}

void OutputPane::mouseReleaseEvent(QMouseEvent* event) {
    View& v = *view_;
    if (event->button() != Qt::LeftButton) return;
    v.autoScroll.stop();
    if (v.mightDrag) {
        // A click within the selection, not a drag: it puts the caret there.
        v.mightDrag = false;
        v.selecting = false;
        v.word.reset();
        v.block.reset();
        moveCaret(offsetAt(event->position().toPoint()), false);
        return;
    }
    if (!v.selecting) return;
    v.selecting = false;
    offerSelection();
}

void OutputPane::mouseDoubleClickEvent(QMouseEvent* event) {
    View& v = *view_;
    if (event->button() != Qt::LeftButton) return;
    v.mightDrag = false;
    const QPoint point = event->position().toPoint();
    v.word.reset();
    v.block.reset();
    moveCaret(offsetAt(point), false);
    const OutputRows::Row row = rows().rowAt(v.position);
    if (row.end > row.start) {
        const auto [start, line] = lineAround(v.position);
        const WordSpan word = wordAt(line, v.position - start);
        v.anchor = start + word.start;
        moveCaret(start + word.end, true);
        if (v.anchor != v.position) v.word = Selection{v.anchor, v.position};
        offerSelection();
    }
    v.tripleClickAt = point;
    v.tripleClick.start(QApplication::doubleClickInterval(), this);
}

void OutputPane::timerEvent(QTimerEvent* event) {
    View& v = *view_;
    if (event->timerId() == v.caretBlink.timerId()) {
        v.caretShown = !v.caretShown;
        viewport()->update();
    } else if (event->timerId() == v.tripleClick.timerId()) {
        v.tripleClick.stop();
    } else if (event->timerId() == v.autoScroll.timerId()) {
        followMouse();
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

void OutputPane::contextMenuEvent(QContextMenuEvent* event) {
    // The items and shortcuts of a read-only text pane's own menu.
    QMenu menu(this);
    QAction* copyAction =
        menu.addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy") + u'\t' +
                       QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText));
    copyAction->setEnabled(!selectedBytes().empty());
    connect(copyAction, &QAction::triggered, this, [this] { copy(); });
    menu.addSeparator();
    QAction* all =
        menu.addAction(QCoreApplication::translate("QWidgetTextControl", "Select All") + u'\t' +
                       QKeySequence(QKeySequence::SelectAll).toString(QKeySequence::NativeText));
    all->setEnabled(shown_->text.size() != 0);
    connect(all, &QAction::triggered, this, [this] { selectAll(); });
    menu.exec(event->globalPos());
}

void OutputPane::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    restartCaret();
    viewport()->update();
}

void OutputPane::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    view_->caretBlink.stop();
    viewport()->update();
}

std::size_t OutputPane::offsetAt(QPoint point) const {
    const View& v = *view_;
    const qreal y = point.y() - firstRowY();
    const auto rows = static_cast<std::ptrdiff_t>(std::floor(y / v.lineSpacing));
    std::ptrdiff_t shortfall = 0;
    const std::size_t row = moveRows(v.top, rows, &shortfall);
    // Above the first row is the text's start, below the last its end.
    if (shortfall < 0) return 0;
    if (shortfall > 0) return shown_->text.size();
    return offsetInRow(row, point.x());
}

QRect OutputPane::characterRect(std::size_t offset) const {
    const View& v = *view_;
    offset = snap(offset);
    const auto rows =
        static_cast<qreal>(v.rows.rowNumber(offset)) - static_cast<qreal>(v.rows.rowNumber(v.top));
    const qreal y = firstRowY() + rows * v.lineSpacing;
    const qreal x = xOf(offset);
    const GapBuffer& b = shown_->text;
    const qreal width = offset < b.size() && b[offset] != '\r'
                            ? v.advances.width[static_cast<unsigned char>(b[offset])]
                            : 0;
    return QRectF(x, y, width, v.lineSpacing).toAlignedRect();
}

}  // namespace velmora
