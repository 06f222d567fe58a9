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

// Whether each character of `text` is one byte, or two for a paragraph
// break.
bool mapsByParagraphs(QStringView text) {
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        return c == QChar::LineSeparator || c.isSurrogate() || c == u'\n';
    });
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
        simple_ = mapsByParagraphs(text);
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

std::size_t InputPane::caretParagraph() const {
    const QTextBlock block = textCursor().block();
    return static_cast<std::size_t>(block.position()) +
           static_cast<std::size_t>(block.blockNumber());
}

bool InputPane::bringGapToCaret(std::size_t most) {
    return bytes_.moveGapToward(caretParagraph(), most);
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
    if (!simple_ || position < 0 || static_cast<std::size_t>(position + added) > length ||
        static_cast<std::size_t>(added) > length / 2 ||
        length_ + static_cast<std::size_t>(added) != length + static_cast<std::size_t>(removed))
        return;
    QTextCursor span(doc);
    span.setPosition(position);
    span.setPosition(position + added, QTextCursor::KeepAnchor);
    const QString text = span.selectedText();
    if (!mapsByParagraphs(text)) return;
    // Each paragraph break before the edit is two bytes.
    const QTextBlock block = doc->findBlock(position);
    const std::size_t from =
        static_cast<std::size_t>(position) + static_cast<std::size_t>(block.blockNumber());
    std::size_t to = from;
    for (int n = 0; n < removed; ++n) {
        if (to >= bytes_.size()) return;
        to += bytes_[to] == '\r' && to + 1 < bytes_.size() && bytes_[to + 1] == '\n' ? 2 : 1;
    }
    const InputChange edit{from, bytes_.size() - to};
    change_ = change_ ? followedBy(*change_, edit) : edit;
    // The gap is left at the start of the edit's paragraph, whose bytes the
    // output pane reads.
    const std::string bytes = toWindows1251(text);
    const std::size_t blockStart = from - static_cast<std::size_t>(position - block.position());
    // Each character but a paragraph break is a byte here, and a word of
    // the bytes one of the characters.
    constexpr auto kLong = static_cast<std::size_t>(kLongWord);
    const std::size_t wereLong = longWordsTouched(bytes_, from, to, kLong);
    std::memcpy(bytes_.replace(from, to - from, bytes.size(), blockStart), bytes.data(),
                bytes.size());
    longWords_ = longWords_ - wereLong + longWordsTouched(bytes_, from, from + bytes.size(), kLong);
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
