// The two panes of the main window: It, where the user types or pastes,
// and Ot, which shows the conversion of It's text.
#pragma once

#include <QPlainTextEdit>
#include <memory>
#include <string>

namespace velmora {

struct ConversionOptions;

// A pane whose text holds a word of at least this many characters breaks
// its lines anywhere instead of at words. Qt breaks a word wider than the
// pane by measuring the rest of the word again for every line it makes, so
// a word costs the square of its length to lay out; breaking anywhere
// costs its length. The pane's one layout applies one way of breaking to
// every line, so the ordinary words of such a pane break anywhere too.
inline constexpr qsizetype kLongWord = 1024;

// Whether `text` holds a word of at least `length` characters: a run with
// no space, tab or line break (CR, LF, U+2028, U+2029) in it.
//   hasLongWord(u"ab cd", 3) == false
bool hasLongWord(QStringView text, qsizetype length);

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
    // the pane's and is refilled, in the same storage, by every call.
    const std::string& windows1251Text();

protected:
    // A paste or a drop inserts the plain text at the cursor, as typing it
    // would, without building a document fragment of it first.
    void insertFromMimeData(const QMimeData* source) override;

private:
    void watchForLongWords(int from, int added);
    void watchForNoLongWords();

    std::string bytes_;
};

// The read-only output pane.
class OutputPane : public Pane {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OutputPane)

public:
    explicit OutputPane(QWidget* parent = nullptr);
    ~OutputPane() override;

    // Makes the pane hold convertText(input, options), shown one character
    // per byte, and returns the conversion's length in bytes. Each input
    // byte becomes a fixed string, so the bytes that differ from the last
    // call's input decide the only span of the text that changes, and that
    // span is replaced in one edit: the text around it, the scroll
    // position and a selection outside it stay. New options, or a text
    // changed by anyone else, replace all of it.
    std::size_t showConversion(const std::string& input, const ConversionOptions& options);

protected:
    // The selected output bytes as outputMimeData copies them: UTF-8
    // output arrives as the characters it encodes.
    QMimeData* createMimeDataFromSelection() const override;

private:
    struct Shown;
    std::unique_ptr<Shown> shown_;
};

}  // namespace velmora
