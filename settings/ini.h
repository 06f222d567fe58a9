// An INI text read and written the way the Windows profile functions treat
// it: section and key names match without regard to case, spaces around
// names and values do not count, and a write changes one line (or adds
// one) while every other byte of the text stays as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::ini {

// The text is held whole, as it came; its lines are found as they are
// needed, so memory stays at about the text's own size.
class IniText {
public:
    // Lines end in CR LF, LF or a lone CR; a UTF-8 byte-order mark at the
    // start is kept and otherwise ignored.
    explicit IniText(std::string text);
    explicit IniText(std::string_view text) : IniText(std::string(text)) {}
    explicit IniText(const char* text) : IniText(std::string(text)) {}

    // The value of the first `key` in the first section named `section`.
    //   IniText("[Main]\r\n Mode = 2 \r\n").value("main", "MODE") == "2"
    //   IniText("[Main]\rlat=1\r").value("Main", "lat") == "1"
    std::optional<std::string_view> value(std::string_view section, std::string_view key) const;

    // Rewrites the value of an existing key in its line; else adds
    // "key=value" after the last non-blank line of the section; else adds
    // the section and the key at the end. New lines end in CR LF.
    void set(std::string_view section, std::string_view key, std::string_view value);

    const std::string& text() const& { return text_; }
    std::string text() && { return std::move(text_); }

private:
    struct Line {
        std::size_t begin;  // first byte of the line
        std::size_t end;    // one past its content, where its line end starts
        std::size_t next;   // one past its line end: the next line's begin
    };
    std::string_view content(const Line& line) const;
    std::optional<Line> lineAt(std::size_t begin) const;
    std::optional<Line> sectionHeader(std::string_view section) const;
    std::optional<Line> keyLine(const Line& header, std::string_view key, Line* lastFilled) const;

    std::string text_;
    std::size_t bodyStart_ = 0;  // after the byte-order mark
};

// A file that Notepad saved as "Unicode" or "Unicode big endian", which
// Windows' profile functions read and write as such: UTF-16LE after the mark
// FF FE, or UTF-16BE after FE FF. Its text is held as UTF-8 for IniText, a
// lone surrogate as the three bytes UTF-8 would give it and an odd last byte
// apart, so that toUtf16 gives every byte back, in the file's byte order.
struct Utf16Text {
    std::string utf8;        // the text after the mark
    std::string oddByte;     // a last byte that is half a code unit, or ""
    bool bigEndian = false;  // FE FF
};
// The text of a file that starts with either mark; nothing for any other.
//   fromUtf16("\xFF\xFE[\0M\0")->utf8 == "[M"
//   fromUtf16("\xFE\xFF\0[\0M")->utf8 == "[M"
std::optional<Utf16Text> fromUtf16(std::string_view bytes);
// The file's bytes, mark first.
std::string toUtf16(const Utf16Text& text);

// A profile integer: decimal with an optional sign, or hexadecimal after
// "0x", "0X" or "$", with spaces around it; nothing else, and nothing that
// does not fit 32 bits.
//   parseInteger(" -12 ") == -12, parseInteger("$1F") == 31,
//   parseInteger("0xFFFFFFFF") == -1, parseInteger("yes") == std::nullopt
std::optional<std::int32_t> parseInteger(std::string_view text);

}  // namespace velmora::ini
