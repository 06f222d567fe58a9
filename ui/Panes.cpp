#include "Panes.h"

#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cstring>
#include <optional>

#include "OutputCopy.h"
#include "TextBridge.h"
#include "conversion.h"

namespace velmora {
namespace {

// Where a word ends, for a character of the pane or a byte of its
// Windows-1251 text. The byte is widened before it is compared: narrowed to
// a byte, U+2028 and U+2029 would be "(" and ")", at which a line does not
// break.
template <class Char>
bool isWordBreak(Char c) {
    const char32_t u = c;
    return u == ' ' || u == '\t' || u == '\r' || u == '\n' || u == 0x2028 || u == 0x2029;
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

// Each CR LF of the bytes is one character of the pane.
std::size_t paneLength(std::size_t outputBytes, std::string_view input) {
    return outputBytes - static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n'));
}

// Whether the conversion of `text` holds a word of kLongWord bytes or more.
// A word of the output is the conversion of a word of the input, at most
// Converter::maxExpansion times as long, so only the rare long input words
// are converted to be measured.
bool convertsToLongWord(std::string_view text, const Converter& converter) {
    const std::size_t least = static_cast<std::size_t>(kLongWord) / Converter::maxExpansion;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i != text.size() && !isWordBreak(static_cast<unsigned char>(text[i]))) continue;
        if (i - start >= least && converter.outputSize(text.substr(start, i - start)) >=
                                      static_cast<std::size_t>(kLongWord))
            return true;
        start = i + 1;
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

bool hasLongWord(QStringView text, qsizetype length) {
    qsizetype run = 0;
    for (QChar c : text) {
        run = isWordBreak(c.unicode()) ? 0 : run + 1;
        if (run >= length) return true;
    }
    return false;
}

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
    connect(document(), &QTextDocument::contentsChange, this,
            [this](int from, int, int added) { watchForLongWords(from, added); });
    connect(this, &QPlainTextEdit::textChanged, this, &InputPane::watchForNoLongWords);
}

const std::string& InputPane::windows1251Text() {
    toWindows1251(document()->toRawText(), bytes_);
    return bytes_;
}

void InputPane::insertFromMimeData(const QMimeData* source) {
    if (isReadOnly() || !source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    insertPlainText(source->text());
    ensureCursorVisible();
}

void InputPane::watchForLongWords(int from, int added) {
    if (breaksAnywhere()) return;
    // The paragraphs the change touched, whole: a word may have grown on
    // either side of it.
    const QTextBlock first = document()->findBlock(from);
    const QTextBlock last = document()->findBlock(from + added);
    if (!first.isValid()) return;
    QTextCursor span(document());
    span.setPosition(first.position());
    const QTextBlock end = last.isValid() ? last : document()->lastBlock();
    span.setPosition(end.position() + end.length() - 1, QTextCursor::KeepAnchor);
    if (hasLongWord(span.selectedText(), kLongWord)) breakLinesAnywhere(true);
}

void InputPane::watchForNoLongWords() {
    if (breaksAnywhere() && !hasLongWord(document()->toRawText(), kLongWord))
        breakLinesAnywhere(false);
}

struct OutputPane::Shown {
    // What the text was converted from, and with what.
    std::string input;
    ConversionOptions options;
    std::optional<Converter> converter;
    // The pane's length in characters as this class last left it, and the
    // byte length of the conversion it shows.
    std::size_t length = 0;
    std::size_t outputBytes = 0;
    // Reused from one piece of output to the next.
    std::string bytes;
    QString characters;
};

OutputPane::OutputPane(QWidget* parent) : Pane(parent), shown_(std::make_unique<Shown>()) {
    setReadOnly(true);
    // Nobody undoes in a read-only pane, and the undo history would keep
    // every text it ever held.
    document()->setUndoRedoEnabled(false);
}

OutputPane::~OutputPane() = default;

QMimeData* OutputPane::createMimeDataFromSelection() const {
    const QString text = document()->toRawText();
    const QTextCursor selection = textCursor();
    // A position of the pane is a byte of the output, but for the line
    // breaks before it, each the two bytes CR LF.
    const auto byteAt = [&](int position) {
        return static_cast<std::size_t>(position) +
               static_cast<std::size_t>(std::count(text.begin(), text.begin() + position,
                                                   QChar(QChar::ParagraphSeparator)));
    };
    return outputMimeData(toWindows1251(text), byteAt(selection.selectionStart()),
                          byteAt(selection.selectionEnd()));
}

std::size_t OutputPane::showConversion(const std::string& input, const ConversionOptions& options) {
    Shown& s = *shown_;
    QTextDocument* doc = document();
    const bool sameText = s.converter && sameOptions(s.options, options) &&
                          static_cast<std::size_t>(doc->characterCount() - 1) == s.length;
    if (!s.converter || !sameOptions(s.options, options)) {
        s.converter.emplace(options);
        s.options = options;
    }
    const Converter& converter = *s.converter;
    const std::string_view now(input);
    const std::string_view before(s.input);

    // The changed span of the input: all of it unless the pane still holds
    // what this class wrote. The input's only CRs and LFs are the CR LF
    // pairs of its line breaks, each one character of the pane, and a cut
    // never falls inside one: after a common CR both texts go on with LF.
    std::size_t prefix = 0, suffix = 0;
    if (sameText) {
        prefix = commonPrefix(before, now);
        suffix = commonSuffix(before, now, std::min(before.size(), now.size()) - prefix);
    }
    const std::string_view head = now.substr(0, prefix);
    const std::string_view added = now.substr(prefix, now.size() - prefix - suffix);
    const std::size_t addedBytes = converter.outputSize(added);
    const std::size_t start = paneLength(converter.outputSize(head), head);
    const std::string_view removed =
        sameText ? before.substr(prefix, before.size() - prefix - suffix) : std::string_view();
    const std::size_t removedBytes = converter.outputSize(removed);
    const std::size_t removedLength = sameText
                                          ? paneLength(removedBytes, removed)
                                          : static_cast<std::size_t>(doc->characterCount() - 1);
    const std::size_t addedLength = paneLength(addedBytes, added);

    // Long words are looked for where the text changed, or everywhere when
    // the pane breaks anywhere and may go back to words.
    const bool anywhere =
        breaksAnywhere() || !sameText
            ? convertsToLongWord(now, converter)
            : convertsToLongWord(wordsAround(now, prefix, now.size() - suffix), converter);
    if (anywhere != breaksAnywhere()) breakLinesAnywhere(anywhere);

    if (removedLength != 0 || addedLength != 0) {
        // Emptying the document at once costs a fraction of removing its
        // text through a cursor, paragraph by paragraph.
        const bool all =
            start == 0 && removedLength == static_cast<std::size_t>(doc->characterCount() - 1);
        if (all) doc->clear();
        QTextCursor edit(doc);
        edit.beginEditBlock();
        if (!all) {
            edit.setPosition(static_cast<int>(start));
            edit.setPosition(static_cast<int>(start + removedLength), QTextCursor::KeepAnchor);
            edit.removeSelectedText();
        }
        // A piece at a time, so that no copy of the whole output is made.
        constexpr std::size_t kPiece = std::size_t{1} << 16;
        for (std::size_t at = 0; at < added.size();) {
            std::size_t size = std::min(kPiece, added.size() - at);
            if (at + size < added.size() && added[at + size - 1] == '\r') ++size;
            const std::string_view piece = added.substr(at, size);
            const std::size_t room =
                piece.size() * Converter::maxExpansion + Converter::outputSlack;
            if (s.bytes.size() < room) s.bytes.resize(room);
            const char* end = converter.convert(piece, s.bytes.data());
            fromWindows1251(
                std::string_view(s.bytes.data(), static_cast<std::size_t>(end - s.bytes.data())),
                s.characters);
            edit.insertText(s.characters);
            at += size;
        }
        edit.endEditBlock();
    }
    s.input.assign(input);
    s.length = start + addedLength + (sameText ? s.length - start - removedLength : 0);
    // The unchanged tail converts as it did, so its bytes need no recount.
    s.outputBytes = addedBytes + (sameText ? s.outputBytes - removedBytes : 0);
    return s.outputBytes;
}

}  // namespace velmora
