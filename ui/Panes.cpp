#include "Panes.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cstring>
#include <optional>

#include "TextBridge.h"
#include "conversion.h"

namespace velmora {
namespace {

// Where a word ends, for a character of the input pane: where it ends in
// the output's bytes, and at a line break of any kind.
bool isWordBreak(char16_t u) {
    return (u < 0x80 && endsWord(static_cast<unsigned char>(u))) || u == '\r' || u == '\n' ||
           u == 0x2028 || u == 0x2029;
}

// How many words of at least `length` characters `text` holds, a word
// being a run with no space, tab or line break (CR, LF, U+2028, U+2029) in
// it.
//   longWords(u"ab cde fghi", 3) == 2
qsizetype longWords(QStringView text, qsizetype length) {
    qsizetype count = 0, run = 0;
    for (QChar c : text) {
        run = isWordBreak(c.unicode()) ? 0 : run + 1;
        count += run == length ? 1 : 0;
    }
    return count;
}

}  // namespace

Pane::Pane(QWidget* parent) : QPlainTextEdit(parent) {
    breakLinesAnywhere(false);
}

bool Pane::breaksAnywhere() const {
    return wordWrapMode() == QTextOption::WrapAnywhere;
}

void Pane::breakLinesAnywhere(bool anywhere) {
    setWordWrapMode(anywhere ? QTextOption::WrapAnywhere
                             : QTextOption::WrapAtWordBoundaryOrAnywhere);
}

QMimeData* Pane::createMimeDataFromSelection() const {
    QString text = textCursor().selectedText();
    for (QChar& c : text)
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) c = u'\n';
    auto* data = new QMimeData;
    data->setText(text);
    return data;
}

InputPane::InputPane(QWidget* parent) : Pane(parent) {
    // The document tells of a change before its layout sees it, so a long
    // word is caught before it is laid out word by word.
    connect(document(), &QTextDocument::contentsChange, this, &InputPane::watchForLongWords);
    connect(this, &QPlainTextEdit::textChanged, this, &InputPane::watchForNoLongWords);
}

namespace {

// Appends to `lineBreaks` and `pairs` where `text`, standing at `offset`,
// holds a line break that ends no paragraph and the first half of a
// surrogate pair (see InputPane::lineBreaks_).
void findUneven(QStringView text, std::size_t offset, std::vector<std::size_t>& lineBreaks,
                std::vector<std::size_t>& pairs) {
    const char16_t* const units = text.utf16();
    const auto size = static_cast<std::size_t>(text.size());
    for (std::size_t i = 0; i < size; ++i) {
        const char16_t u = units[i];
        if (u < 0x2028 && u != u'\n') continue;  // the usual character, surrogates lying above
        if (u == u'\n' || u == 0x2028) {
            lineBreaks.push_back(offset + i);
        } else if (QChar::isHighSurrogate(u) && i + 1 < size &&
                   QChar::isLowSurrogate(units[i + 1])) {
            pairs.push_back(offset + i);
            ++i;
        }
    }
}

// How many of the positions `at` lie before `position`.
std::size_t before(const std::vector<std::size_t>& at, std::size_t position) {
    return static_cast<std::size_t>(std::lower_bound(at.begin(), at.end(), position) - at.begin());
}

// The positions `at` after the positions [from, to) of the text became
// `added` new ones, which hold `fresh`: those within the span give way to
// `fresh`, those after it move with its end.
void respan(std::vector<std::size_t>& at, std::size_t from, std::size_t to, std::size_t added,
            const std::vector<std::size_t>& fresh) {
    const auto first = std::lower_bound(at.begin(), at.end(), from);
    const auto last = std::lower_bound(first, at.end(), to);
    for (auto i = last; i != at.end(); ++i) *i = *i - to + from + added;
    at.insert(at.erase(first, last), fresh.begin(), fresh.end());
}

// An edit's span in positions: where it starts, where it ended before and
// where it ends now.
struct Span {
    std::size_t from, oldEnd, newEnd;
};

// The span of an edit, widened by a character on either side and further
// where that would part a surrogate pair, so that a pair the edit makes or
// parts at its ends lies within it and the bytes of the text around it stay.
Span widened(const QTextDocument& doc, std::size_t position, std::size_t removed, std::size_t added,
             std::size_t length) {
    const auto parts = [&](std::size_t at) {
        return at > 0 && at < length &&
               QChar::isHighSurrogate(doc.characterAt(static_cast<int>(at) - 1).unicode()) &&
               QChar::isLowSurrogate(doc.characterAt(static_cast<int>(at)).unicode());
    };
    std::size_t from = position > 0 ? position - 1 : 0;
    if (parts(from)) --from;
    std::size_t end = std::min(position + added + 1, length);
    if (parts(end)) ++end;
    return {from, end - added + removed, end};
}

// How the bytes changed when their bytes [from, to) became `now`, an edit
// widened by `lead` bytes before it and `trail` after: those stay, but for
// a surrogate pair that the edit parted or made there.
InputChange changeWithin(const GapBuffer& bytes, std::size_t from, std::size_t to,
                         std::string_view now, std::size_t lead, std::size_t trail) {
    std::size_t same = 0, sameAfter = 0;
    while (same < lead && same < now.size() && from + same < to && bytes[from + same] == now[same])
        ++same;
    while (sameAfter < trail && same + sameAfter < now.size() && from + same + sameAfter < to &&
           bytes[to - 1 - sameAfter] == now[now.size() - 1 - sameAfter])
        ++sameAfter;
    return {from + same, bytes.size() - to + sameAfter};
}

}  // namespace

const GapBuffer& InputPane::windows1251Text() {
    if (!followed_) {
        const QString text = document()->toRawText();
        const std::string now = toWindows1251(text);
        const InputChange made = commonEnds(bytes_.all(), now);
        change_ = change_ ? followedBy(*change_, made) : made;
        bytes_.assign(now);
        longWords_ = static_cast<std::size_t>(longWords(text, kLongWord));
        lineBreaks_.clear();
        pairs_.clear();
        findUneven(text, 0, lineBreaks_, pairs_);
        length_ = static_cast<std::size_t>(text.size());
        followed_ = true;
    }
    return bytes_;
}

InputChange InputPane::takeChange() {
    windows1251Text();
    const InputChange change = change_.value_or(InputChange{bytes_.size(), 0});
    change_.reset();
    return change;
}

std::size_t InputPane::byteAt(std::size_t position, std::size_t paragraph) const {
    return position + paragraph + before(lineBreaks_, position) - before(pairs_, position);
}

std::size_t InputPane::caretParagraph() const {
    const QTextBlock block = textCursor().block();
    return byteAt(static_cast<std::size_t>(block.position()),
                  static_cast<std::size_t>(block.blockNumber()));
}

bool InputPane::bringGapToCaret(std::size_t most) {
    return bytes_.moveGapToward(caretParagraph(), most);
}

// The bytes are the characters' but for line breaks, which end words
// either way, and surrogate pairs, each a "?" of two characters.
std::size_t InputPane::longWordsAround(std::size_t from, std::size_t to,
                                       std::size_t position) const {
    constexpr auto kLong = static_cast<std::size_t>(kLongWord);
    if (pairs_.empty()) return longWordsTouched(bytes_, from, to, kLong);
    const auto breaks = [&](std::size_t i) {
        const char b = bytes_[i];
        return endsWord(static_cast<unsigned char>(b)) || b == '\r' || b == '\n';
    };
    // How many characters the byte `i`, the character at `at`, stands for.
    const auto width = [&](std::size_t i, std::size_t at) -> std::size_t {
        return bytes_[i] == '?' && std::binary_search(pairs_.begin(), pairs_.end(), at) ? 2 : 1;
    };
    std::size_t run = 0, count = 0, at = position;
    for (std::size_t i = from; run < kLong && i > 0 && !breaks(i - 1); --i) {
        const std::size_t w = at >= 2 ? width(i - 1, at - 2) : 1;
        run += w;
        at -= w;
    }
    at = position;
    for (std::size_t i = from; i < to; ++i) {
        if (!breaks(i)) {
            const std::size_t w = width(i, at);
            run += w;
            at += w;
            continue;
        }
        count += run >= kLong ? 1 : 0;
        run = 0;
        if (bytes_[i] == '\r' && i + 1 < bytes_.size() && bytes_[i + 1] == '\n') ++i;
        ++at;
    }
    for (std::size_t i = to; run < kLong && i < bytes_.size() && !breaks(i); ++i) {
        const std::size_t w = width(i, at);
        run += w;
        at += w;
    }
    return count + (run >= kLong ? 1 : 0);
}

void InputPane::followChange(int position, int removed, int added) {
    if (!followed_) return;
    followed_ = false;
    QTextDocument* doc = document();
    const auto length = static_cast<std::size_t>(doc->characterCount() - 1);
    // An edit reported past the end (a whole new text is) or that leaves
    // the length other than it says is taken again whole; so is one that
    // brings most of the text, which the document gives faster whole than
    // through a cursor.
    if (position < 0 || static_cast<std::size_t>(position + added) > length ||
        static_cast<std::size_t>(added) > length / 2 ||
        length_ + static_cast<std::size_t>(added) != length + static_cast<std::size_t>(removed))
        return;
    const Span edit =
        widened(*doc, static_cast<std::size_t>(position), static_cast<std::size_t>(removed),
                static_cast<std::size_t>(added), length);
    QTextCursor span(doc);
    span.setPosition(static_cast<int>(edit.from));
    span.setPosition(static_cast<int>(edit.newEnd), QTextCursor::KeepAnchor);
    const QString text = span.selectedText();
    const QTextBlock block = doc->findBlock(static_cast<int>(edit.from));
    const auto paragraph = static_cast<std::size_t>(block.blockNumber());
    const std::size_t from = byteAt(edit.from, paragraph);
    // The bytes after the span are those of the characters after it, then
    // as now.
    const std::size_t after =
        length - edit.newEnd +
        static_cast<std::size_t>(doc->blockCount() - 1 -
                                 doc->findBlock(static_cast<int>(edit.newEnd)).blockNumber()) +
        (lineBreaks_.size() - before(lineBreaks_, edit.oldEnd)) -
        (pairs_.size() - before(pairs_, edit.oldEnd));
    if (after > bytes_.size() - from) return;
    const std::size_t to = bytes_.size() - after;
    const std::string bytes = toWindows1251(text);
    const QStringView widening(text);
    const auto lead = static_cast<qsizetype>(static_cast<std::size_t>(position) - edit.from);
    const auto trail =
        static_cast<qsizetype>(edit.newEnd - static_cast<std::size_t>(position + added));
    const InputChange change =
        changeWithin(bytes_, from, to, bytes, toWindows1251(widening.first(lead)).size(),
                     toWindows1251(widening.last(trail)).size());
    change_ = change_ ? followedBy(*change_, change) : change;
    // The gap is left at the start of the edit's paragraph, whose bytes the
    // output pane reads.
    const std::size_t wereLong = longWordsAround(from, to, edit.from);
    std::memcpy(bytes_.replace(from, to - from, bytes.size(),
                               byteAt(static_cast<std::size_t>(block.position()), paragraph)),
                bytes.data(), bytes.size());
    std::vector<std::size_t> lineBreaks, pairs;
    findUneven(text, edit.from, lineBreaks, pairs);
    respan(lineBreaks_, edit.from, edit.oldEnd, edit.newEnd - edit.from, lineBreaks);
    respan(pairs_, edit.from, edit.oldEnd, edit.newEnd - edit.from, pairs);
    longWords_ = longWords_ - wereLong + longWordsAround(from, from + bytes.size(), edit.from);
    length_ = length;
    followed_ = true;
}

void InputPane::insertFromMimeData(const QMimeData* source) {
    if (isReadOnly() || !source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    insertPlainText(source->text());
    ensureCursorVisible();
}

void InputPane::keyPressEvent(QKeyEvent* event) {
    keyBeingTyped_ = event->timestamp();
    QPlainTextEdit::keyPressEvent(event);
    keyBeingTyped_ = 0;
}

// The words are counted in the pane's bytes, brought up to date by the
// span the change touched, or counted again with the bytes made again whole.
void InputPane::watchForLongWords(int position, int removed, int added) {
    followChange(position, removed, added);
    if (!followed_) windows1251Text();
    if (longWords_ > 0 && !breaksAnywhere()) breakLinesAnywhere(true);
}

void InputPane::watchForNoLongWords() {
    if (breaksAnywhere() && longWords_ == 0) breakLinesAnywhere(false);
}

}  // namespace velmora
