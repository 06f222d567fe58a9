#include "conversion.h"

#include <cstring>

#include "kernels.h"
#include "utf8.h"

namespace velmora {
namespace {

// Each pass below maps one byte to what it becomes, appended to `out`.
// Every pass is a per-byte substitution, so the whole conversion is one too:
// composing the passes on the 256 single-byte strings gives a table that
// converts any text in one sweep.

void replaceByte(unsigned char c, unsigned char from, std::string_view to, std::string& out) {
    if (c == from)
        out += to;
    else
        out += static_cast<char>(c);
}

void latinLookAlike(unsigned char c, std::string& out) {
    out += latinTwin(static_cast<char>(c));
}

void escapeAmpersand(unsigned char c, std::string& out) {
    replaceByte(c, '&', "&amp;", out);
}
void doubleDollar(unsigned char c, std::string& out) {
    replaceByte(c, '$', "$$", out);
}
void escapeQuote(unsigned char c, std::string& out) {
    replaceByte(c, '"', "&quot;", out);
}
void escapeApostrophe(unsigned char c, std::string& out) {
    replaceByte(c, '\'', "&#x27;", out);
}

void escapeAngleBrackets(unsigned char c, std::string& out) {
    if (c == '<')
        out += "&lt;";
    else
        replaceByte(c, '>', "&gt;", out);
}

void dropControlBytes(unsigned char c, std::string& out) {
    if (!isDroppedControl(c)) out += static_cast<char>(c);
}

// The code point a reference mode writes for `c`, or 0 for "_".
char32_t referencedCodePoint(unsigned char c) {
    switch (c) {
        case 0xA8:
        case 0xB8:
        case 0xA9:
        case 0xAE:
        case 0xB0:
        case 0xB9:
            return windows1251ToUnicode(c);
        default:
            return c >= 0xC0 ? windows1251ToUnicode(c) : 0;
    }
}

void writeReference(char32_t codePoint, int minDigits, std::string& out) {
    std::string digits;
    // Digits come lowest first, so each goes in front, and zeros pad up to minDigits: 0x41F gives
    // F, 1, 4 and, when minDigits is 4, a last 0, making "041F".
    for (; codePoint != 0 || static_cast<int>(digits.size()) < minDigits; codePoint >>= 4)
        digits.insert(digits.begin(), kHexDigits[codePoint & 0xF]);
    out += "&#x" + digits + ";";
}

void encodeByte(unsigned char c, EncodingMode mode, bool allRefs, bool keepMarker,
                std::string& out) {
    const bool references = allRefs && mode != EncodingMode::uni;
    if (c < 0x80 || ((references || keepMarker) && mode != EncodingMode::uni && c == 0x98)) {
        out += static_cast<char>(c);
    } else if (references) {
        writeReference(windows1251ToUnicode(c), mode == EncodingMode::nul ? 4 : 1, out);
    } else if (mode == EncodingMode::uni) {
        utf8::append(windows1251ToUnicode(c), out);
    } else if (char32_t codePoint = referencedCodePoint(c); codePoint == 0) {
        out += '_';
    } else {
        writeReference(codePoint, mode == EncodingMode::nul ? 4 : 1, out);
    }
}

using detail::Substitution;

Substitution identityMap() {
    Substitution map;
    for (int c = 0; c < 256; ++c) map[c] = std::string(1, static_cast<char>(c));
    return map;
}

template <class Pass>
void apply(Substitution& map, Pass pass) {
    for (auto& entry : map) {
        std::string next;
        // The pass runs on each byte of the entry as it now stands, which may be several bytes or
        // none after earlier passes.
        for (char c : entry) pass(static_cast<unsigned char>(c), next);
        entry = std::move(next);
    }
}

void applyEncoding(Substitution& map, EncodingMode mode, bool allRefs = false,
                   bool keepMarker = false) {
    apply(map, [mode, allRefs, keepMarker](unsigned char c, std::string& out) {
        encodeByte(c, mode, allRefs, keepMarker, out);
    });
}

Substitution conversionMap(const ConversionOptions& options) {
    Substitution map = identityMap();
    if (options.lat) apply(map, latinLookAlike);
    if (options.amp) apply(map, escapeAmpersand);
    if (options.dollar) apply(map, doubleDollar);
    if (options.quote) apply(map, escapeQuote);
    if (options.apostr) apply(map, escapeApostrophe);
    if (options.bolmen) apply(map, escapeAngleBrackets);
    apply(map, dropControlBytes);
    applyEncoding(map, options.mode, options.allRefs, options.keepBeyondMarker);
    return map;
}

std::string convertWith(const detail::ByteTable& table, std::string_view text) {
    std::string out;
    detail::convertInto(table, text, out);
    return out;
}

}  // namespace

// The public size is the kernels' own.
static_assert(Converter::maxExpansion == detail::kEntryBytes);

struct Converter::Table : detail::ByteTable {
    using ByteTable::ByteTable;
};

Converter::Converter(const ConversionOptions& options)
    : table_(std::make_unique<Table>(conversionMap(options))) {}
// Defaulted here, where Table is complete, because unique_ptr needs the full type to delete it. A
// moved-from Converter holds no table and must be assigned a new one before it converts again.
Converter::~Converter() = default;
Converter::Converter(Converter&&) noexcept = default;
Converter& Converter::operator=(Converter&&) noexcept = default;

std::size_t Converter::outputSize(std::string_view text) const {
    return detail::outputSize(*table_, text);
}

char* Converter::convert(std::string_view text, char* out) const {
    return detail::fill(*table_, text, out);
}

char* Converter::convert(std::string_view text, const std::uint64_t* marks,
                         const Converter& unescaped, char* out) const {
    return detail::fill(*table_, detail::Marks{*unescaped.table_, marks}, text, out);
}

void Converter::convert(std::string_view text, std::string& out) const {
    detail::convertInto(*table_, text, out);
}

const AsciiChangeSet* Converter::keepsUtf8() const {
    return table_->highAsUtf8 ? &table_->asciiChanges : nullptr;
}

std::string encodeOutput(std::string_view text, EncodingMode mode) {
    Substitution map = identityMap();
    // The encoding is the only pass here, so control bytes stay, unlike in convertText().
    applyEncoding(map, mode);
    return convertWith(detail::ByteTable(map), text);
}

std::string convertText(std::string_view text, const ConversionOptions& options) {
    return convertWith(detail::ByteTable(conversionMap(options)), text);
}

}  // namespace velmora
