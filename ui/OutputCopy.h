// What a copy of the output pane puts on the clipboard. The pane shows the
// output bytes one character per byte, so that UTF-8 output looks like
// pairs and triples of odd characters; an editor that saves a page as UTF-8
// gets those same bytes back only when the clipboard carries the characters
// the bytes are the UTF-8 of. References and pure ASCII come out unchanged.
#pragma once

#include <QString>
#include <cstddef>
#include <string>
#include <string_view>

class QMimeData;

namespace velmora {

struct OutputCopy {
    // The copied bytes read as UTF-8, each CR LF as LF: the clipboard's text.
    QString text;
    // The copied bytes themselves, CR LF kept: Windows' 8-bit text
    // (CF_TEXT), for programs that take nothing else.
    std::string bytes;
};

// The copy of output[from, to): the range widened at either end to the
// whole UTF-8 characters it cuts, then decoded. A byte that is part of no
// well-formed UTF-8 sequence is taken as its Windows-1251 character, as the
// pane shows it. An empty range copies nothing; a range past the end stops
// at the end.
//   copyOutput("\xD0\x9F\xD1\x80", 1, 3).text == u"Пр"
//   copyOutput("a\r\n\xE2\x84\x96", 0, 4) == {u"a\n№", "a\r\n\xE2\x84\x96"}
OutputCopy copyOutput(std::string_view output, std::size_t from, std::size_t to);

// The copy as the clipboard or a drag carries it: the text as plain text
// only and, on Windows, the bytes as CF_TEXT in place of the text in the
// ANSI code page. The caller owns the result.
QMimeData* outputMimeData(std::string_view output, std::size_t from, std::size_t to);

}  // namespace velmora
