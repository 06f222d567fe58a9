// Text conversion for WML pages: Windows-1251 bytes in, bytes out.
//
// Every function here is pure, cannot fail and depends on the standard
// library only. All lengths are byte counts; a line break is CR LF.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

// How bytes from 0x80 up are written. The numbers are the ones stored in
// the settings file under `mode`.
enum class EncodingMode : int {
    nul = 1,  // references with four hex digits: "&#x041F;"
    cif = 2,  // references without leading zeros: "&#x41F;"
    uni = 3,  // UTF-8: "\xD0\x9F"
};

// The nine option controls of the main window.
struct ConversionOptions {
    bool lat = false;     // Cyrillic letters with a Latin twin become that letter
    bool amp = false;     // "&" -> "&amp;"
    bool dollar = false;  // "$" -> "$$"
    bool quote = false;   // '"' -> "&quot;"
    bool apostr = false;  // "'" -> "&#x27;"
    bool bolmen = false;  // "<" -> "&lt;", ">" -> "&gt;"
    EncodingMode mode = EncodingMode::uni;
    // The filter's --all-refs, which no control of the window sets: in the
    // reference modes every byte from 0x80 up becomes a reference to its
    // Windows-1251 character, none "_"; 0x98, which has no character,
    // passes as it is, for the filter to put a character of its own there.
    bool allRefs = false;
    // The filter's --markup in the reference modes: 0x98 passes as it is
    // here too (and not as "_"), for the filter to write there "_" in text
    // and the character itself in template code, which keeps its bytes.
    bool keepBeyondMarker = false;
};

// Writes every byte from 0x80 up in `mode`; bytes below 0x80 pass. In the
// reference modes the 64 letters, Ё, ё, ©, ®, ° and № become references and
// every other high byte becomes "_"; in `uni` each byte becomes the UTF-8
// form of its Windows-1251 character (0x98 as U+0098).
//   encodeOutput("\xCF", EncodingMode::nul) == "&#x041F;"
//   encodeOutput("\xCF", EncodingMode::cif) == "&#x41F;"
//   encodeOutput("\xCF", EncodingMode::uni) == "\xD0\x9F"
std::string encodeOutput(std::string_view text, EncodingMode mode);

// The whole conversion, in its fixed order: Latin look-alikes, "&", "$",
// '"', "'", "<" and ">", then control bytes other than tab, LF and CR are
// dropped, then encodeOutput. An "&" written by a later pass is never
// escaped again. Any input, the empty one included, gives an output.
//   convertText("\"&\"", {.amp = true, .quote = true}) == "&quot;&amp;&quot;"
//   convertText("\xCC\xE0\xEC\xE0", {.lat = true, .mode = EncodingMode::nul})
//       == "Ma&#x043C;a"
std::string convertText(std::string_view text, const ConversionOptions& options);

// A control character that the conversion drops: every byte below 0x20 but
// tab, LF and CR. Every reader of converted text holds to this one rule (the
// block loops test it with vector masks built from it).
//   isDroppedControl('\x01') == true, isDroppedControl('\t') == false
constexpr bool isDroppedControl(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// The ASCII bytes a conversion changes, as the block loops test them: the
// printable ones, at most six (the escapes), padded with 0x80, which is
// never ASCII; and whether the control bytes other than tab, LF and CR
// change, which they all do or none.
struct AsciiChangeSet {
    std::array<unsigned char, 6> printable{};
    bool controls = false;
};

// The hexadecimal digits a reference is written with: "&#x041F;".
inline constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// The conversion for one set of options, prepared once and applied to any
// number of texts: for a stream cut into blocks, or a window converting on
// every keystroke. Converting the pieces of a text one after the other
// gives the same bytes as converting it whole.
class Converter {
public:
    // The most bytes one input byte can become.
    static constexpr std::size_t maxExpansion = 8;

    explicit Converter(const ConversionOptions& options);
    ~Converter();
    Converter(Converter&&) noexcept;
    Converter& operator=(Converter&&) noexcept;

    // Byte length of the converted `text`.
    std::size_t outputSize(std::string_view text) const;

    // Writes the converted `text` at `out` and returns the end of what it
    // wrote. `out` must have room for outputSize(text) + outputSlack bytes:
    // the writer stores whole registers past the end of its output.
    static constexpr std::size_t outputSlack = 32;
    char* convert(std::string_view text, char* out) const;

    // As convert, but each byte whose bit is set in `marks` (bit i % 64 of
    // marks[i / 64] for text[i]) goes through `unescaped`, a Converter for
    // the same options with every escape off: the markup among a deck's
    // character data, converted in one pass however short each run is.
    //   Converter({.amp = true, .bolmen = true})
    //       .convert("&<&", {0b010}, Converter({}), out) writes "&amp;<&amp;"
    char* convert(std::string_view text, const std::uint64_t* marks, const Converter& unescaped,
                  char* out) const;

    // Converts `text` into `out`, replacing its contents and reusing its
    // storage.
    void convert(std::string_view text, std::string& out) const;

    // When the conversion writes each byte from 0x80 up as the UTF-8 of its
    // character (`uni` without the Latin look-alikes), UTF-8 text comes out
    // as its own bytes but for the ASCII that changes, and a decoder may
    // write the output of such text as it reads it: the ASCII that changes.
    // Null for any other conversion.
    const AsciiChangeSet* keepsUtf8() const;

private:
    struct Table;
    std::unique_ptr<Table> table_;
};

// The published Windows-1251 mapping, with the unassigned byte 0x98 taken as
// U+0098 so that every byte has a character and the mapping is reversible.
//   windows1251ToUnicode(0xCF) == u'\u041F'
char16_t windows1251ToUnicode(unsigned char byte);

// The Windows-1251 byte of `codePoint`, or -1 when it has none.
//   unicodeToWindows1251(U'\u2116') == 0xB9
int unicodeToWindows1251(char32_t codePoint);

// The Windows-1251 byte of `codePoint`, or '?' for a character the code page
// lacks: the one rule by which Unicode text, the window's or the filter's
// UTF-8 input, becomes Windows-1251.
//   windows1251ByteOf(U'\u2116') == '\xB9'
//   windows1251ByteOf(U'\u20AD') == '?'
char windows1251ByteOf(char32_t codePoint);

// The Latin letter the look-alike pass (--lat) writes for the Windows-1251
// byte `byte`, or `byte` itself when it has no Latin twin.
//   latinTwin('\xE5') == 'e', latinTwin('\xE4') == '\xE4'
char latinTwin(char byte);

// The three texts of the size report, in UTF-8: `li` for the input length,
// `lo` for the output length and `m` for how the size changed.
struct SizeReport {
    std::string li;
    std::string lo;
    std::string m;
};

// Builds the report for an input of n bytes converted to k bytes. The
// ratio k/n is truncated to three decimals and written without trailing
// zeros, with `decimalSeparator` between its whole and fractional parts.
//   buildSizeReport(3, 5, ",").m == "Увеличился в 1,666 раз."
//   buildSizeReport(2000, 2001, ",").m == "Размер практически одинаков."
SizeReport buildSizeReport(std::uint64_t n, std::uint64_t k, std::string_view decimalSeparator);

// The form of a Russian noun that agrees with `count`: `one` for 1, 21,
// 101, `few` for 2 to 4, 22 to 24, `many` for the rest, 11 to 14 among them.
//   russianPlural(3, "символ", "символа", "символов") == "символа"
std::string_view russianPlural(std::uint64_t count, std::string_view one, std::string_view few,
                               std::string_view many);

// The command-line filter's report: the same three texts, with the nouns
// agreeing with their numbers and a shrinking said as such.
//   buildFilterReport(1, 2, ",").li == "1 символ."
//   buildFilterReport(10, 4, ",").m == "Уменьшился в 2,5 раза."
SizeReport buildFilterReport(std::uint64_t n, std::uint64_t k, std::string_view decimalSeparator);

}  // namespace velmora
