// An INI text read and written the way the Windows profile functions treat
// it: section and key names match without regard to case, spaces around
// names and values do not count, and a write changes one line (or adds
// one) while every other byte of the text stays as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ini {

class IniText {
public:
    // Reads LF or CR LF lines, with or without a UTF-8 byte-order mark.
    explicit IniText(std::string_view text);

    // The value of the first `key` in the first section named `section`.
    //   IniText("[Main]\r\n Mode = 2 \r\n").value("main", "MODE") == "2"
    std::optional<std::string_view> value(std::string_view section, std::string_view key) const;

    // Rewrites the value of an existing key in its line; else adds
    // "key=value" after the last non-blank line of the section; else adds
    // the section and the key at the end. New lines end in CR LF.
    void set(std::string_view section, std::string_view key, std::string_view value);

    std::string text() const;

private:
    struct Line {
        std::string content;  // without its line end
        std::string end;      // "\r\n", "\n" or "" for a last line without one
    };
    std::size_t sectionStart(std::string_view section) const;
    std::size_t sectionEnd(std::size_t start) const;
    std::optional<std::size_t> keyLine(std::size_t start, std::size_t end,
                                       std::string_view key) const;
    void insertLine(std::size_t at, std::string content);

    std::string byteOrderMark_;
    std::vector<Line> lines_;
};

// A profile integer: decimal with an optional sign, or hexadecimal after
// "0x", "0X" or "$", with spaces around it; nothing else, and nothing that
// does not fit 32 bits.
//   parseInteger(" -12 ") == -12, parseInteger("$1F") == 31,
//   parseInteger("0xFFFFFFFF") == -1, parseInteger("yes") == std::nullopt
std::optional<std::int32_t> parseInteger(std::string_view text);

}  // namespace velmora::ini
