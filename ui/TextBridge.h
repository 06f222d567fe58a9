// The panes hold Unicode text; the conversion works on Windows-1251 bytes
// with CR LF line breaks. These functions carry text across, one character
// to one byte, as an 8-bit pane would hold it.
#pragma once

#include <QString>
#include <QStringView>
#include <string>
#include <string_view>

namespace velmora {

// Each character becomes its Windows-1251 byte, or "?" when it has none (a
// character outside the Basic Multilingual Plane is one "?"); each line
// break becomes CR LF. Takes a QTextDocument's raw text, whose paragraphs
// are separated by U+2029.
//   toWindows1251(u"П\u2029x") == "\xCF\r\nx"
std::string toWindows1251(QStringView text);

// The same into `out`, replacing its contents and reusing its storage.
void toWindows1251(QStringView text, std::string& out);

// Each byte becomes its Windows-1251 character (0x98 as U+0098); CR LF
// becomes a line break.
//   fromWindows1251("\xD0\x9F") == u"Рџ"
QString fromWindows1251(std::string_view bytes);

// The same into `out`, replacing its contents and reusing its storage.
void fromWindows1251(std::string_view bytes, QString& out);

}  // namespace velmora
