#include <QAccessible>
#include <QAccessibleWidget>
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
#include <unordered_map>

#include "OutputCopy.h"
#include "Panes.h"
#include "TextBridge.h"
#include "conversion.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VELMORA_PANES_SSE2 1
#endif

namespace velmora {
namespace {

// The converter stores whole registers past the end of what it writes.
constexpr std::size_t kSlack = Converter::outputSlack;

bool isWordBreak(unsigned char byte) {
    return endsWord(byte) || byte == '\r' || byte == '\n';
}

bool sameOptions(const ConversionOptions& a, const ConversionOptions& b) {
    return a.lat == b.lat && a.amp == b.amp && a.dollar == b.dollar && a.quote == b.quote &&
           a.apostr == b.apostr && a.bolmen == b.bolmen && a.mode == b.mode;
}

std::size_t commonPrefix(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    constexpr std::size_t kBlock = 4096;
    std::size_t i = 0;
    while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock) == 0) i += kBlock;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// The length of the common end of `a` and `b`, at most `limit`.
std::size_t commonSuffix(std::string_view a, std::string_view b, std::size_t limit) {
    const char* pa = a.data() + a.size();
    const char* pb = b.data() + b.size();
    constexpr std::size_t kBlock = 4096;
    std::size_t i = 0;
    while (i + kBlock <= limit && std::memcmp(pa - i - kBlock, pb - i - kBlock, kBlock) == 0)
        i += kBlock;
    while (i < limit &&
           pa[-1 - static_cast<std::ptrdiff_t>(i)] == pb[-1 - static_cast<std::ptrdiff_t>(i)])
        ++i;
    return i;
}

// Whether the conversion of `text` holds a word of kLongWord bytes or more.
// A word of the output is the conversion of a word of the input, at most
// Converter::maxExpansion times as long, so only the rare long input words
// are converted to be measured.
bool convertsToLongWord(std::string_view text, const Converter& converter) {
    const std::size_t least = static_cast<std::size_t>(kLongWord) / Converter::maxExpansion;
    const auto isLong = [&](std::size_t end, std::size_t length) {
        return length >= least && converter.outputSize(text.substr(end - length, length)) >=
                                      static_cast<std::size_t>(kLongWord);
    };
    std::size_t i = 0;
    // The length of the word that runs up to i.
    std::size_t run = 0;
#ifdef VELMORA_PANES_SSE2
    // 16 bytes at a time: a word that could be long is longer than a block,
    // so only the words that cross a block's edges are measured.
    static_assert(static_cast<std::size_t>(kLongWord) / Converter::maxExpansion > 16);
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i breaks =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(' ')),
                                      _mm_cmpeq_epi8(block, _mm_set1_epi8('\t'))),
                         _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\r')),
                                      _mm_cmpeq_epi8(block, _mm_set1_epi8('\n'))));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(breaks));
        if (mask == 0) {
            run += 16;
            continue;
        }
        const auto first = static_cast<std::size_t>(__builtin_ctz(mask));
        if (isLong(i + first, run + first)) return true;
        run = 15 - static_cast<std::size_t>(31 - __builtin_clz(mask));
    }
#endif
    for (; i <= text.size(); ++i) {
        if (i != text.size() && !isWordBreak(static_cast<unsigned char>(text[i]))) {
            ++run;
            continue;
        }
        if (isLong(i, run)) return true;
        run = 0;
    }
    return false;
}

// The words of `text` that the bytes from `from` to `to` touch.
std::string_view wordsAround(std::string_view text, std::size_t from, std::size_t to) {
    while (from > 0 && !isWordBreak(static_cast<unsigned char>(text[from - 1]))) --from;
    while (to < text.size() && !isWordBreak(static_cast<unsigned char>(text[to]))) ++to;
    return text.substr(from, to - from);
}

}  // namespace

// The output pane's interface for screen readers (OutputPaneAccessible,
// at the end of this file).
QAccessibleInterface* accessibleOutputPane(const QString& key, QObject* object);

struct OutputPane::Shown {
    // What the text was converted from, and with what.
    std::string input;
    ConversionOptions options;
    std::optional<Converter> converter;
    // The conversion, `size` bytes, followed by room for the converter's
    // slack; and where its lines start.
    std::unique_ptr<char[]> bytes = std::make_unique<char[]>(kSlack);
    std::size_t size = 0, room = kSlack;
    LineIndex lines;
    // The input's lines, which are the output's: a line break converts to
    // itself and nothing else converts to one.
    LineIndex inputLines;
};

struct OutputPane::View {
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
    // Rows of each line at wrapWidth, once it has been wrapped; 0 until
    // then, when an estimate from its length stands in.
    std::vector<std::uint32_t> rows;
    // Rows above each line, and in all at the end; right up to the line
    // `stale` (all of them at kCounted).
    std::vector<std::size_t> rowsBefore;
    static constexpr std::size_t kCounted = SIZE_MAX;
    std::size_t stale = 0;
    void recount(std::size_t line) { stale = std::min(stale, line); }
    // The lines wrapped since the text, the width or the font last changed.
    std::unordered_map<std::size_t, std::vector<std::size_t>> wrapped;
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
      view_(std::make_unique<View>()) {
    static const bool readable = (QAccessible::installFactory(accessibleOutputPane), true);
    Q_UNUSED(readable);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    view_->rows.assign(1, 0);
    updateMetrics();
    updateScrollBars();
}

OutputPane::~OutputPane() = default;

std::string_view OutputPane::bytes() const {
    return std::string_view(shown_->bytes.get(), shown_->size);
}

QString OutputPane::text() const {
    return fromWindows1251(bytes());
}

const LineIndex& OutputPane::lines() const {
    return shown_->lines;
}

bool OutputPane::breaksAnywhere() const {
    return view_->anywhere;
}

void OutputPane::breakLinesAnywhere(bool anywhere) {
    if (view_->anywhere == anywhere) return;
    view_->anywhere = anywhere;
    relayout();
}

std::size_t OutputPane::showConversion(const std::string& input, const ConversionOptions& options) {
    Shown& s = *shown_;
    View& v = *view_;
    const bool sameText = s.converter && sameOptions(s.options, options);
    if (!sameText) {
        s.converter.emplace(options);
        s.options = options;
    }
    const Converter& converter = *s.converter;
    const std::string_view now(input);
    const std::string_view before(s.input);

    // The changed span of the input: all of it under new options. The
    // input's only CRs and LFs are the CR LF pairs of its line breaks, and
    // a cut never falls inside one: after a common CR both go on with LF.
    std::size_t prefix = 0, suffix = 0;
    if (sameText) {
        prefix = commonPrefix(before, now);
        suffix = commonSuffix(before, now, std::min(before.size(), now.size()) - prefix);
        if (prefix == now.size() && prefix == before.size()) return s.size;
    }
    const std::string_view added = now.substr(prefix, now.size() - prefix - suffix);
    const std::string_view removed =
        sameText ? before.substr(prefix, before.size() - prefix - suffix) : std::string_view();
    const std::size_t addedBytes = converter.outputSize(added);
    const std::size_t removedBytes = sameText ? converter.outputSize(removed) : s.size;
    // Where the span starts in the output: where its line starts there,
    // and the conversion of the line's part before it.
    std::size_t from = 0;
    if (sameText) {
        const std::size_t line = s.inputLines.lineOf(prefix);
        const std::size_t lineStart = s.inputLines.start(line);
        from =
            s.lines.start(line) + converter.outputSize(now.substr(lineStart, prefix - lineStart));
    }

    const bool reader = QAccessible::isActive();
    QString removedText;
    const std::size_t fromCharacter = s.lines.characterOf(from);
    if (reader) removedText = fromWindows1251(bytes().substr(from, removedBytes));

    // The span replaced in place: the tail moved once, the new bytes
    // converted straight into the gap, the slack that the converter writes
    // over the tail put back.
    const std::size_t size = s.size - removedBytes + addedBytes;
    // Room is kept when the output shrinks: fresh memory costs more than
    // the conversion that fills it. It is not cleared before it is filled.
    if (s.room < size + kSlack) {
        // Growth by typing gets some room to spare; a first text none.
        const std::size_t room = size + kSlack + (s.size != 0 ? size / 8 : 0);
        std::unique_ptr<char[]> grown(new char[room]);
        if (sameText) std::memcpy(grown.get(), s.bytes.get(), s.size);
        s.bytes.reset();
        s.bytes = std::move(grown);
        s.room = room;
    }
    char* const data = s.bytes.get();
    if (addedBytes != removedBytes)
        std::memmove(data + from + addedBytes, data + from + removedBytes,
                     s.size - from - removedBytes);
    char kept[kSlack];
    std::memcpy(kept, data + from + addedBytes, kSlack);
    converter.convert(added, data + from);
    std::memcpy(data + from + addedBytes, kept, kSlack);
    s.size = size;
    if (sameText) {
        s.input.replace(prefix, removed.size(), added);
        s.inputLines.replace(s.input, prefix, removed.size(), added.size());
    } else if (s.input != input) {
        s.input.assign(input);
        s.inputLines.rebuild(s.input);
    }

    if (sameText) {
        const LineIndex::Change change = s.lines.replace(bytes(), from, removedBytes, addedBytes);
        const auto at = v.rows.begin() + static_cast<std::ptrdiff_t>(change.first);
        v.rows.erase(at, at + static_cast<std::ptrdiff_t>(change.removed));
        v.rows.insert(v.rows.begin() + static_cast<std::ptrdiff_t>(change.first), change.added, 0);
        v.recount(change.first + 1);
    } else {
        s.lines.rebuild(bytes());
        v.rows.assign(s.lines.lineCount(), 0);
        v.recount(0);
        v.scrollFraction = 0;
    }
    v.wrapped.clear();

    // Long words are looked for where the text changed, or everywhere when
    // the pane breaks anywhere and may go back to words.
    const bool anywhere =
        breaksAnywhere() || !sameText
            ? convertsToLongWord(now, converter)
            : convertsToLongWord(wordsAround(now, prefix, now.size() - suffix), converter);
    if (anywhere != v.anywhere) {
        v.anywhere = anywhere;
        v.rows.assign(s.lines.lineCount(), 0);
    }

    // The view and the selection stay with the text they were on.
    auto follow = [&](std::size_t offset) {
        if (offset < from) return snap(offset);
        if (offset >= from + removedBytes) return snap(offset - removedBytes + addedBytes);
        return snap(from);
    };
    v.anchor = follow(v.anchor);
    v.position = follow(v.position);
    v.word.reset();
    v.block.reset();
    // The view stays on text inserted where it starts.
    v.top = rowAt(v.top <= from ? snap(v.top) : follow(v.top)).start;
    updateScrollBars();
    viewport()->update();

    if (reader) {
        const QString addedText = fromWindows1251(bytes().substr(from, addedBytes));
        QAccessibleTextUpdateEvent update(this, static_cast<int>(fromCharacter), removedText,
                                          addedText);
        QAccessible::updateAccessibility(&update);
    }
    return s.size;
}

std::size_t OutputPane::snap(std::size_t offset) const {
    const std::string_view b = bytes();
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
}

void OutputPane::relayout() {
    View& v = *view_;
    v.rows.assign(shown_->lines.lineCount(), 0);
    v.wrapped.clear();
    v.recount(0);
    v.top = rowAt(v.top).start;
    updateScrollBars();
    viewport()->update();
}

const std::vector<std::size_t>& OutputPane::rowsOf(std::size_t line) const {
    View& v = *view_;
    if (auto it = v.wrapped.find(line); it != v.wrapped.end()) return it->second;
    const LineIndex& lines = shown_->lines;
    const std::size_t start = lines.start(line);
    const std::size_t end = lines.end(line, shown_->size);
    std::vector<std::size_t> rows;
    const std::string_view text = bytes().substr(start, end - start);
    if (v.anywhere) {
        wrapLine(text, v.advances, v.wrapWidth, true, rows);
    } else {
        // Where a text layout would break the line: after every run of
        // spaces or tab, and where the Unicode rules allow, which within
        // what the pane shows as a word is after some of the odd characters
        // that UTF-8 bytes look like (an ellipsis, a soft hyphen).
        const QString characters = fromWindows1251(text);
        std::vector<bool> breaks(text.size() + 1);
        for (std::size_t i = 1; i < text.size(); ++i)
            breaks[i] = endsWord(static_cast<unsigned char>(text[i - 1]));
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, characters);
        for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
            breaks[static_cast<std::size_t>(at)] = true;
        wrapLine(text, v.advances, v.wrapWidth, false, rows, &breaks);
    }
    for (std::size_t& r : rows) r += start;
    if (v.rows[line] != rows.size()) {
        v.rows[line] = static_cast<std::uint32_t>(rows.size());
        v.recount(line + 1);
    }
    return v.wrapped.emplace(line, std::move(rows)).first->second;
}

OutputPane::Row OutputPane::rowAt(std::size_t offset) const {
    const LineIndex& lines = shown_->lines;
    const std::size_t line = lines.lineOf(offset);
    const std::vector<std::size_t>& rows = rowsOf(line);
    const auto k = static_cast<std::size_t>(std::upper_bound(rows.begin(), rows.end(), offset) -
                                            rows.begin()) -
                   1;
    const bool last = k + 1 == rows.size();
    return {rows[k], last ? lines.end(line, shown_->size) : rows[k + 1], last};
}

namespace {

// Brings before[i], the rows above line i, up to date from line `stale`.
void countRows(const LineIndex& lines, std::size_t size, const std::vector<std::uint32_t>& rows,
               qreal averageAdvance, float width, std::size_t stale,
               std::vector<std::size_t>& before) {
    const std::size_t n = lines.lineCount();
    before.resize(n + 1);
    before[0] = 0;
    for (std::size_t i = std::max<std::size_t>(stale, 1); i <= n; ++i) {
        std::size_t above = rows[i - 1];
        if (above == 0) {
            // A line not yet wrapped counts as its length would fill rows.
            const auto length = static_cast<qreal>(lines.end(i - 1, size) - lines.start(i - 1));
            above = std::max<std::size_t>(
                1, static_cast<std::size_t>(std::ceil(length * averageAdvance / width)));
        }
        before[i] = before[i - 1] + above;
    }
}

}  // namespace

std::size_t OutputPane::rowNumber(std::size_t offset) const {
    const std::size_t line = shown_->lines.lineOf(offset);
    const std::vector<std::size_t>& rows = rowsOf(line);
    View& v = *view_;
    if (v.stale != View::kCounted) {
        countRows(shown_->lines, shown_->size, v.rows, v.averageAdvance, v.wrapWidth, v.stale,
                  v.rowsBefore);
        v.stale = View::kCounted;
    }
    return v.rowsBefore[line] +
           static_cast<std::size_t>(std::upper_bound(rows.begin(), rows.end(), offset) -
                                    rows.begin()) -
           1;
}

std::size_t OutputPane::rowCount() const {
    View& v = *view_;
    if (v.stale != View::kCounted) {
        countRows(shown_->lines, shown_->size, v.rows, v.averageAdvance, v.wrapWidth, v.stale,
                  v.rowsBefore);
        v.stale = View::kCounted;
    }
    return v.rowsBefore.back();
}

std::size_t OutputPane::offsetOfRow(std::size_t row) const {
    rowCount();
    const View& v = *view_;
    const std::size_t n = shown_->lines.lineCount();
    const std::size_t line =
        static_cast<std::size_t>(
            std::upper_bound(v.rowsBefore.begin(),
                             v.rowsBefore.begin() + static_cast<std::ptrdiff_t>(n), row) -
            v.rowsBefore.begin()) -
        1;
    const std::size_t k = row - v.rowsBefore[line];
    const std::vector<std::size_t>& rows = rowsOf(line);
    return rows[std::min(k, rows.size() - 1)];
}

std::size_t OutputPane::moveRows(std::size_t offset, std::ptrdiff_t count,
                                 std::ptrdiff_t* shortfall) const {
    const LineIndex& lines = shown_->lines;
    std::size_t line = lines.lineOf(offset);
    const std::vector<std::size_t>* rows = &rowsOf(line);
    auto k = static_cast<std::size_t>(std::upper_bound(rows->begin(), rows->end(), offset) -
                                      rows->begin()) -
             1;
    for (; count > 0; --count) {
        if (k + 1 < rows->size()) {
            ++k;
        } else if (line + 1 < lines.lineCount()) {
            rows = &rowsOf(++line);
            k = 0;
        } else {
            break;
        }
    }
    for (; count < 0; ++count) {
        if (k > 0) {
            --k;
        } else if (line > 0) {
            rows = &rowsOf(--line);
            k = rows->size() - 1;
        } else {
            break;
        }
    }
    if (shortfall) *shortfall = count;
    return (*rows)[k];
}

int OutputPane::visibleRows() const {
    return std::max(1, static_cast<int>(viewport()->height() / view_->lineSpacing));
}

qreal OutputPane::firstRowY() const {
    return view_->top == 0 ? view_->margin : 0;
}

namespace {

// One row laid out as the pane shows it: no wrapping, the tab stops of a
// text document.
void layOut(QTextLayout& layout, const QString& text, const QFont& font) {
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

}  // namespace

std::size_t OutputPane::offsetInRow(std::size_t rowStart, qreal x) const {
    const Row row = rowAt(rowStart);
    QTextLayout layout;
    layOut(layout, fromWindows1251(bytes().substr(row.start, row.end - row.start)), font());
    const QTextLine line = layout.lineAt(0);
    std::size_t offset = row.start;
    if (line.isValid())
        offset += static_cast<std::size_t>(std::max(0, line.xToCursor(x - view_->margin)));
    // The end of a row that goes on below is the next row's start.
    if (!row.last && offset >= row.end && row.end > row.start) offset = row.end - 1;
    return std::min(offset, row.end);
}

qreal OutputPane::xOf(std::size_t offset) const {
    const Row row = rowAt(offset);
    QTextLayout layout;
    layOut(layout, fromWindows1251(bytes().substr(row.start, row.end - row.start)), font());
    const QTextLine line = layout.lineAt(0);
    return view_->margin +
           (line.isValid() ? line.cursorToX(static_cast<int>(offset - row.start)) : 0);
}

void OutputPane::updateScrollBars() {
    View& v = *view_;
    const int shown = pageRows();
    const auto total = static_cast<int>(std::min<std::size_t>(rowCount(), INT_MAX));
    v.settingScroll = true;
    verticalScrollBar()->setRange(0, std::max(0, total - shown));
    verticalScrollBar()->setPageStep(shown);
    verticalScrollBar()->setSingleStep(1);
    // While the user drags the slider, the view follows it, not the
    // other way round.
    if (!verticalScrollBar()->isSliderDown())
        verticalScrollBar()->setValue(static_cast<int>(rowNumber(v.top)));
    horizontalScrollBar()->setRange(0, 0);
    v.settingScroll = false;
}

void OutputPane::scrollContentsBy(int, int) {
    View& v = *view_;
    if (v.settingScroll) return;
    setTop(offsetOfRow(static_cast<std::size_t>(verticalScrollBar()->value())));
    viewport()->update();
}

std::size_t OutputPane::topOffset() const {
    return view_->top;
}

void OutputPane::scrollToTop(std::size_t offset) {
    setTop(rowAt(snap(offset)).start);
    updateScrollBars();
    viewport()->update();
}

void OutputPane::ensureVisible(std::size_t offset) {
    View& v = *view_;
    const std::size_t row = rowNumber(offset);
    const std::size_t top = rowNumber(v.top);
    const auto shown = static_cast<std::size_t>(visibleRows());
    if (row < top)
        setTop(rowAt(offset).start);
    else if (row >= top + shown)
        setTop(moveRows(offset, -static_cast<std::ptrdiff_t>(shown - 1)));
    else
        return;
    updateScrollBars();
    viewport()->update();
}

void OutputPane::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    const float width = std::max(1.0f, static_cast<float>(viewport()->width() - 2 * view_->margin));
    if (width != view_->wrapWidth) {
        view_->wrapWidth = width;
        relayout();
    } else {
        updateScrollBars();
    }
}

void OutputPane::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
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
    if (v.wrapped.size() > 4096) v.wrapped.clear();
    QPainter painter(viewport());
    const QRect area = event->rect();
    const QPalette& colours = palette();
    painter.setPen(colours.color(QPalette::Text));
    const std::size_t selectionStart = std::min(v.anchor, v.position);
    const std::size_t selectionEnd = std::max(v.anchor, v.position);
    QTextCharFormat selected;
    selected.setBackground(colours.brush(QPalette::Highlight));
    selected.setForeground(colours.brush(QPalette::HighlightedText));
    const bool caret = hasFocus() && v.caretShown;
    const bool wasCounted = v.stale == View::kCounted;

    const LineIndex& lines = shown_->lines;
    std::size_t line = lines.lineOf(v.top);
    qreal y = firstRowY();
    const std::vector<std::size_t>* rows = &rowsOf(line);
    auto k = static_cast<std::size_t>(std::lower_bound(rows->begin(), rows->end(), v.top) -
                                      rows->begin());
    QTextLayout layout;
    while (y < area.bottom() + 1) {
        if (k == rows->size()) {
            if (++line == lines.lineCount()) break;
            rows = &rowsOf(line);
            k = 0;
        }
        const bool last = k + 1 == rows->size();
        const std::size_t start = (*rows)[k];
        const std::size_t end = last ? lines.end(line, shown_->size) : (*rows)[k + 1];
        if (y + v.lineSpacing > area.top()) {
            QString shown = fromWindows1251(bytes().substr(start, end - start));
            // A row that ends with a soft hyphen, but for spaces, shows it
            // as a hyphen, which is not selected with it.
            auto selectable = static_cast<qsizetype>(end - start);
            if (!last) {
                qsizetype hyphen = shown.size();
                while (hyphen > 0 && shown[hyphen - 1] == u' ') --hyphen;
                if (hyphen > 0 && shown[hyphen - 1] == QChar::SoftHyphen) {
                    shown[hyphen - 1] = u'-';
                    selectable = hyphen - 1;
                }
            }
            layOut(layout, shown, font());
            // Nor are the spaces and tabs at its end that cross the edge.
            const QTextLine row = layout.lineAt(0);
            while (selectable > 0 &&
                   (shown[selectable - 1] == u' ' || shown[selectable - 1] == u'\t') &&
                   row.cursorToX(static_cast<int>(selectable)) > v.wrapWidth)
                --selectable;
            QList<QTextLayout::FormatRange> ranges;
            if (selectionStart < end && selectionEnd > start) {
                const std::size_t from = std::max(selectionStart, start) - start;
                const std::size_t to = std::min(
                    {selectionEnd - start, end - start, static_cast<std::size_t>(selectable)});
                if (to > from)
                    ranges.append({static_cast<int>(from), static_cast<int>(to - from), selected});
            }
            const QPointF at(v.margin, y);
            layout.draw(&painter, at, ranges);
            if (caret && v.position >= start && (v.position < end || (last && v.position == end)))
                layout.drawCursor(&painter, at, static_cast<int>(v.position - start), 1);
        }
        y += v.lineSpacing;
        ++k;
    }
    // Lines wrapped for the first time may hold more or fewer rows than
    // their length let the scroll bar guess.
    if (wasCounted && v.stale != View::kCounted)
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

void OutputPane::setSelection(std::size_t anchor, std::size_t position) {
    view_->anchor = snap(anchor);
    moveCaret(position, true);
}

std::string_view OutputPane::selectedBytes() const {
    const std::size_t from = std::min(view_->anchor, view_->position);
    const std::size_t to = std::max(view_->anchor, view_->position);
    return bytes().substr(from, to - from);
}

void OutputPane::selectAll() {
    view_->anchor = 0;
    view_->position = shown_->size;
    viewport()->update();
    tellSelection();
}

QMimeData* OutputPane::createMimeDataFromSelection() const {
    return outputMimeData(bytes(), std::min(view_->anchor, view_->position),
                          std::max(view_->anchor, view_->position));
}

void OutputPane::copy() const {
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

void OutputPane::tellSelection() {
    if (!QAccessible::isActive()) return;
    const LineIndex& lines = shown_->lines;
    const View& v = *view_;
    const auto caret = static_cast<int>(lines.characterOf(v.position));
    if (v.anchor != v.position) {
        QAccessibleTextSelectionEvent event(
            this, static_cast<int>(lines.characterOf(std::min(v.anchor, v.position))),
            static_cast<int>(lines.characterOf(std::max(v.anchor, v.position))));
        event.setCursorPosition(caret);
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextCursorEvent event(this, caret);
        QAccessible::updateAccessibility(&event);
    }
}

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
    return {start, bytes().substr(start, lines.end(line, shown_->size) - start)};
}

std::size_t OutputPane::nextWord(std::size_t offset) const {
    const auto [start, line] = lineAround(offset);
    if (offset - start < line.size()) return start + nextWordStop(line, offset - start);
    return offset + 2 <= shown_->size ? offset + 2 : offset;
}

std::size_t OutputPane::previousWord(std::size_t offset) const {
    const auto [start, line] = lineAround(offset);
    if (offset > start) return start + previousWordStop(line, offset - start);
    return offset >= 2 ? offset - 2 : offset;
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
    if (rowAt(wordEnd).start != rowAt(wordStart).start) return;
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
        moveCaret(line + 1 < lines.lineCount() ? lines.start(line + 1) : shown_->size, true);
    }
    offerSelection();
}

int OutputPane::pageRows() const {
    const View& v = *view_;
    return std::max(1, static_cast<int>((viewport()->height() - 2 * v.margin - 1) / v.lineSpacing));
}

std::ptrdiff_t OutputPane::rowsBetween(std::size_t from, std::size_t to) const {
    from = rowAt(from).start;
    to = rowAt(to).start;
    std::ptrdiff_t rows = 0;
    for (; from < to; ++rows) from = moveRows(from, 1);
    for (; from > to; --rows) from = moveRows(from, -1);
    return rows;
}

// A text pane reckons page moves in its document's terms: rows a line
// spacing apart from the start of the line the top row is in, the view
// starting at the bottom of the row above the top one, which is that row's
// natural height below its top (not the height rounded up that rows are
// laid out by), or at the margin above the text.
qreal OutputPane::rowGap(std::size_t top) const {
    const View& v = *view_;
    const std::vector<std::size_t>& rows = rowsOf(shown_->lines.lineOf(top));
    if (top != rows.front()) return v.naturalHeight - v.lineSpacing;
    return top == 0 ? -v.margin : 0;
}

qreal OutputPane::viewStart(std::size_t top) const {
    const View& v = *view_;
    const std::vector<std::size_t>& rows = rowsOf(shown_->lines.lineOf(top));
    const auto k =
        static_cast<std::size_t>(std::lower_bound(rows.begin(), rows.end(), top) - rows.begin());
    return static_cast<qreal>(k) * v.lineSpacing + rowGap(top) + v.scrollFraction;
}

void OutputPane::setTop(std::size_t top) {
    View& v = *view_;
    if (top == v.top) return;
    // A text pane scrolls its view by whole pixels and keeps the fraction
    // of a pixel left over, which the next page move reckons with.
    const qreal rows = static_cast<qreal>(rowNumber(top)) - static_cast<qreal>(rowNumber(v.top));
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
    const LineIndex& lines = shown_->lines;
    ensureVisible(v.position);
    if (!v.goalX) v.goalX = xOf(v.position);
    const qreal caretY = v.pageY.value_or(viewY(v.position, v.top));
    const qreal height = viewport()->height();
    const qreal spacing = v.lineSpacing;
    const std::size_t topLine = lines.lineOf(v.top);
    std::size_t top = v.top;
    std::size_t caret = rowAt(v.position).start;
    // The caret moves a row at a time, at least one, until it is back at
    // its height in the view.
    const auto step = [&](std::ptrdiff_t by, auto further) {
        do {
            std::ptrdiff_t shortfall = 0;
            const std::size_t next = moveRows(caret, by, &shortfall);
            if (shortfall != 0) break;
            caret = next;
        } while (further(viewY(caret, top)));
    };
    if (down) {
        // Whole lines from the top one while they fit: when the last does,
        // the view stays and the caret goes to the last row; else the first
        // row of the line that does not fit whose natural bottom is out of
        // view comes to the top, as far as the scroll bar goes.
        const qreal bottom = height + viewStart(v.top);
        qreal above = 0;
        std::size_t line = topLine;
        bool atEnd = false;
        for (;;) {
            const bool last = line + 1 == lines.lineCount();
            const qreal lineHeight =
                static_cast<qreal>(rowsOf(line).size()) * spacing + (last ? v.margin : 0);
            if (above + lineHeight > bottom) break;
            if (last) {
                atEnd = true;
                break;
            }
            above += lineHeight;
            ++line;
        }
        const std::size_t lastRow = rowAt(shown_->size).start;
        if (atEnd) {
            caret = lastRow;
        } else {
            const std::vector<std::size_t>& rows = rowsOf(line);
            std::size_t k = 0;
            while (k + 1 < rows.size() &&
                   static_cast<qreal>(k) * spacing + v.naturalHeight <= bottom - above)
                ++k;
            top = std::min(rows[k], moveRows(lastRow, 1 - pageRows()));
            setTop(top);
            step(1, [&](qreal y) { return y < caretY; });
        }
    } else {
        // The lines above, back to the one that holds the view's height
        // above the top; its first row at or below that height comes to the
        // top.
        const qreal upTop = viewStart(v.top) - height;
        const bool atStart = v.top == 0;
        std::size_t line = topLine;
        qreal above = 0;
        while (above >= upTop && line > 0) {
            --line;
            above -= static_cast<qreal>(rowsOf(line).size()) * spacing;
        }
        const std::vector<std::size_t>& rows = rowsOf(line);
        std::size_t k = 0;
        while (k < rows.size() && static_cast<qreal>(k) * spacing < upTop - above) ++k;
        if (k < rows.size())
            top = rows[k];
        else if (line + 1 < topLine)
            top = lines.start(line + 1);
        else
            top = rows.back();
        setTop(top);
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
        if (key == QKeySequence::Copy || key == QKeySequence::SelectAll) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

namespace {

// The caret's moves by the keyboard, in the order a text pane looks the
// keys up, with whether each extends the selection.
enum class Move {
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
struct KeyMove {
    QKeySequence::StandardKey key;
    Move move;
    bool select;
};
constexpr KeyMove kKeyMoves[] = {
    {QKeySequence::MoveToNextChar, Move::right, false},
    {QKeySequence::MoveToPreviousChar, Move::left, false},
    {QKeySequence::SelectNextChar, Move::right, true},
    {QKeySequence::SelectPreviousChar, Move::left, true},
    {QKeySequence::SelectNextWord, Move::wordRight, true},
    {QKeySequence::SelectPreviousWord, Move::wordLeft, true},
    {QKeySequence::SelectStartOfLine, Move::rowStart, true},
    {QKeySequence::SelectEndOfLine, Move::rowEnd, true},
    {QKeySequence::SelectStartOfBlock, Move::lineStart, true},
    {QKeySequence::SelectEndOfBlock, Move::lineEnd, true},
    {QKeySequence::SelectStartOfDocument, Move::start, true},
    {QKeySequence::SelectEndOfDocument, Move::end, true},
    {QKeySequence::SelectPreviousLine, Move::up, true},
    {QKeySequence::SelectNextLine, Move::down, true},
    {QKeySequence::MoveToNextWord, Move::wordRight, false},
    {QKeySequence::MoveToPreviousWord, Move::wordLeft, false},
    {QKeySequence::MoveToEndOfBlock, Move::lineEnd, false},
    {QKeySequence::MoveToStartOfBlock, Move::lineStart, false},
    {QKeySequence::MoveToNextLine, Move::down, false},
    {QKeySequence::MoveToPreviousLine, Move::up, false},
    {QKeySequence::MoveToStartOfLine, Move::rowStart, false},
    {QKeySequence::MoveToEndOfLine, Move::rowEnd, false},
    {QKeySequence::MoveToStartOfDocument, Move::start, false},
    {QKeySequence::MoveToEndOfDocument, Move::end, false},
};

}  // namespace

void OutputPane::keyPressEvent(QKeyEvent* event) {
    View& v = *view_;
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
    const auto found = std::find_if(std::begin(kKeyMoves), std::end(kKeyMoves),
                                    [&](const KeyMove& m) { return event == m.key; });
    if (found == std::end(kKeyMoves)) {
        event->ignore();
        return;
    }
    const std::string_view b = bytes();
    const LineIndex& lines = shown_->lines;
    const bool select = found->select;
    Move move = found->move;
    std::size_t p = v.position;
    const Row row = rowAt(p);
    // Shift+Up in the first row selects to the start, Shift+Down in the last
    // to the end.
    if (select && move == Move::up && row.start == 0) move = Move::start;
    if (select && move == Move::down && row.last && lines.lineOf(p) + 1 == lines.lineCount())
        move = Move::end;
    switch (move) {
        case Move::left:
            if (!select && v.anchor != v.position)
                p = std::min(v.anchor, v.position);
            else if (p >= 2 && b[p - 1] == '\n' && b[p - 2] == '\r')
                p -= 2;
            else if (p > 0)
                --p;
            break;
        case Move::right:
            if (!select && v.anchor != v.position)
                p = std::max(v.anchor, v.position);
            else if (p + 1 < b.size() && b[p] == '\r' && b[p + 1] == '\n')
                p += 2;
            else if (p < b.size())
                ++p;
            break;
        case Move::wordLeft:
            p = previousWord(p);
            break;
        case Move::wordRight:
            p = nextWord(p);
            break;
        case Move::rowStart:
            p = row.start;
            break;
        case Move::rowEnd:
            // A row that goes on below ends before the space it broke at.
            p = !row.last && row.end > row.start &&
                        isCursorSpace(static_cast<unsigned char>(b[row.end - 1]))
                    ? row.end - 1
                    : row.end;
            break;
        case Move::lineStart:
            p = lineAround(p).first;
            break;
        case Move::lineEnd: {
            const auto [start, line] = lineAround(p);
            p = start + line.size();
            break;
        }
        case Move::up:
        case Move::down: {
            std::ptrdiff_t shortfall = 0;
            const std::size_t next = moveRows(p, move == Move::down ? 1 : -1, &shortfall);
            // Nowhere to go: the caret and the selection stay.
            if (shortfall != 0) {
                offerSelection();
                return;
            }
            if (!v.goalX) v.goalX = xOf(p);
            moveCaret(offsetInRow(next, *v.goalX), select, true);
            offerSelection();
            return;
        }
        case Move::start:
            p = 0;
            break;
        case Move::end:
            p = b.size();
            break;
    }
    moveCaret(p, select);
    offerSelection();
}

QVariant OutputPane::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (query != Qt::ImCursorRectangle) return QAbstractScrollArea::inputMethodQuery(query);
    const View& v = *view_;
    const std::size_t p = snap(v.position);
    const qreal rows = static_cast<qreal>(rowNumber(p)) - static_cast<qreal>(rowNumber(v.top));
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
        moveCaret(line + 1 < lines.lineCount() ? lines.start(line + 1) : shown_->size, true);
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
    const Row row = rowAt(v.position);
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
    all->setEnabled(shown_->size != 0);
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
    if (shortfall > 0) return shown_->size;
    return offsetInRow(row, point.x());
}

QRect OutputPane::characterRect(std::size_t offset) const {
    const View& v = *view_;
    offset = snap(offset);
    const auto rows = static_cast<qreal>(rowNumber(offset)) - static_cast<qreal>(rowNumber(v.top));
    const qreal y = firstRowY() + rows * v.lineSpacing;
    const qreal x = xOf(offset);
    const std::string_view b = bytes();
    const qreal width = offset < b.size() && b[offset] != '\r'
                            ? v.advances.width[static_cast<unsigned char>(b[offset])]
                            : 0;
    return QRectF(x, y, width, v.lineSpacing).toAlignedRect();
}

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
        return fromWindows1251(pane()->bytes().substr(from, to - from));
    }
    int characterCount() const override {
        return static_cast<int>(pane()->lines().characterOf(pane()->bytes().size()));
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
                                                 pane()->bytes().size());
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
        const LineIndex& lines = pane()->lines();
        const std::size_t size = pane()->bytes().size();
        auto piece = [&](std::size_t from, std::size_t to, bool withBreak) {
            *start = character(from);
            *end = character(to) + (withBreak ? 1 : 0);
            return text(*start, *end);
        };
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
            case QAccessible::LineBoundary: {
                std::size_t row = pane()->rowAt(offset(at)).start;
                if (which != 0) {
                    const std::size_t moved = pane()->moveRows(row, which);
                    if (moved == row) return {};
                    row = moved;
                }
                const OutputPane::Row r = pane()->rowAt(row);
                return piece(r.start, r.end,
                             r.last && lines.lineOf(r.start) + 1 < lines.lineCount());
            }
            case QAccessible::ParagraphBoundary: {
                auto line = static_cast<std::ptrdiff_t>(lines.lineOf(offset(at))) + which;
                if (line < 0 || static_cast<std::size_t>(line) >= lines.lineCount()) return {};
                const auto l = static_cast<std::size_t>(line);
                return piece(lines.start(l), lines.end(l, size), l + 1 < lines.lineCount());
            }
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
            default: {
                // Sentences within the line of `at`.
                const std::size_t line = lines.lineOf(offset(at));
                LineText lineText;
                const std::size_t from = lines.start(line);
                lineText.line = text(character(from), character(lines.end(line, size)));
                const int base = character(from);
                int s = -1, e = -1;
                const QString found =
                    which < 0 ? lineText.QAccessibleTextInterface::textBeforeOffset(at - base, type,
                                                                                    &s, &e)
                    : which > 0
                        ? lineText.QAccessibleTextInterface::textAfterOffset(at - base, type, &s,
                                                                             &e)
                        : lineText.QAccessibleTextInterface::textAtOffset(at - base, type, &s, &e);
                if (s >= 0) {
                    *start = s + base;
                    *end = e + base;
                }
                return found;
            }
        }
    }
};

QAccessibleInterface* accessibleOutputPane(const QString& key, QObject* object) {
    if (key == QLatin1String("velmora::OutputPane"))
        if (auto* pane = qobject_cast<OutputPane*>(object)) return new OutputPaneAccessible(pane);
    return nullptr;
}

}  // namespace velmora
