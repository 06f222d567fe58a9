/*
 * Converts Windows-1251 text one plain step at a time, giving a reference result for a set of
 * conversion options. convertText applies the chosen replacements to single bytes, drops control
 * characters and leaves the bytes from 0x80 up to encodeOutput. optionsNumber turns an integer
 * into a set of options, and describe names such a set in words. Nothing here keeps state between
 * calls.
 */
#include "reference.h"

#include <cstdio>

namespace reference {
namespace {

// Inserted text is not scanned again, so replacing '$' with "$$" ends after one pass.
std::string replaceAll(std::string_view text, char from, std::string_view to) {
    std::string out;
    for (char c : text) {
        if (c == from)
            out += to;
        else
            out += c;
    }
    return out;
}

std::string latin(std::string_view text) {
    const std::string_view cyrillic =
        "\xC0\xC2\xC5\xCA\xCC\xCD\xCE\xD0\xD1\xD2\xD5\xE0\xE5\xEE\xF0\xF1\xF3\xF5";
    // Pairs with the string above by position, so both must keep the same length and order.
    const std::string_view latin = "ABEKMHOPCTXaeopcyx";
    std::string out(text);
    for (char& c : out)
        if (auto at = cyrillic.find(c); at != std::string_view::npos) c = latin[at];
    return out;
}

std::string dropControls(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would compare as negative and be dropped
        // without this cast.
        auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 || b == 0x09 || b == 0x0A || b == 0x0D) out += c;
    }
    return out;
}

}  // namespace

std::string utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // For example, U+0410 gives 0xD0 0x90: the upper bits 0x10 go here, the low six bits 0x10
        // into the next byte.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

std::string encodeOutput(std::string_view text, velmora::EncodingMode mode) {
    std::string out;
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        char32_t cp = velmora::windows1251ToUnicode(b);
        bool referenced =
            b >= 0xC0 || b == 0xA8 || b == 0xB8 || b == 0xA9 || b == 0xAE || b == 0xB0 || b == 0xB9;
        char buffer[16];
        if (b < 0x80) {
            out += c;
        } else if (mode == velmora::EncodingMode::uni) {
            out += utf8(cp);
        } else if (!referenced) {
            out += '_';
        } else {
            // U+00A9 becomes "&#x00A9;" in nul mode and "&#xA9;" otherwise.
            std::snprintf(buffer, sizeof buffer,
                          mode == velmora::EncodingMode::nul ? "&#x%04X;" : "&#x%X;",
                          static_cast<unsigned>(cp));
            out += buffer;
        }
    }
    return out;
}

std::string convertText(std::string_view text, const velmora::ConversionOptions& o) {
    std::string s(text);
    if (o.lat) s = latin(s);
    // Must come before the quote, apostrophe and bracket steps, or the "&" they insert would be
    // escaped too, turning "&lt;" into "&amp;lt;".
    if (o.amp) s = replaceAll(s, '&', "&amp;");
    if (o.dollar) s = replaceAll(s, '$', "$$");
    if (o.quote) s = replaceAll(s, '"', "&quot;");
    if (o.apostr) s = replaceAll(s, '\'', "&#x27;");
    if (o.bolmen) s = replaceAll(replaceAll(s, '<', "&lt;"), '>', "&gt;");
    s = dropControls(s);
    return reference::encodeOutput(s, o.mode);
}

velmora::ConversionOptions optionsNumber(int i) {
    velmora::ConversionOptions o;
    o.lat = i & 1;
    o.amp = i & 2;
    o.dollar = i & 4;
    o.quote = i & 8;
    o.apostr = i & 16;
    o.bolmen = i & 32;
    // The low six bits are the flags and the rest picks the mode, counted from 1: 69 is 64 + 4 +
    // 1, so mode 2 with dollar and lat.
    o.mode = static_cast<velmora::EncodingMode>(1 + i / 64);
    return o;
}

std::string describe(const velmora::ConversionOptions& o) {
    std::string s = "mode=" + std::to_string(static_cast<int>(o.mode));
    if (o.lat) s += " lat";
    if (o.amp) s += " amp";
    if (o.dollar) s += " dollar";
    if (o.quote) s += " quote";
    if (o.apostr) s += " apostr";
    if (o.bolmen) s += " bolmen";
    return s;
}

}  // namespace reference
