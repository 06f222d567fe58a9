#include "TextBridge.h"

#include <array>

#include "conversion.h"

namespace velmora {
namespace {

// Byte of every UTF-16 unit; '?' where there is none.
const std::array<char, 0x10000>& unitToByte() {
    static const auto table = [] {
        std::array<char, 0x10000> t;
        t.fill('?');
        for (int b = 0; b < 256; ++b)
            t[windows1251ToUnicode(static_cast<unsigned char>(b))] = static_cast<char>(b);
        return t;
    }();
    return table;
}

// Character of every byte.
const std::array<char16_t, 256>& byteToUnit() {
    static const auto table = [] {
        std::array<char16_t, 256> t;
        for (int b = 0; b < 256; ++b) t[b] = windows1251ToUnicode(static_cast<unsigned char>(b));
        return t;
    }();
    return table;
}

bool isLineBreak(char16_t c) {
    return c == u'\n' || c == u'\u2029' || c == u'\u2028';
}

}  // namespace

std::string toWindows1251(const QString& text) {
    const auto& table = unitToByte();
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()) + static_cast<std::size_t>(text.size()) / 16);
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* end = p + text.size();
    for (; p != end; ++p) {
        if (isLineBreak(*p)) {
            out += "\r\n";
        } else if (QChar::isHighSurrogate(*p) && p + 1 != end && QChar::isLowSurrogate(p[1])) {
            out += '?';
            ++p;
        } else {
            out += table[*p];
        }
    }
    return out;
}

QString fromWindows1251(std::string_view bytes) {
    const auto& table = byteToUnit();
    QString out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    auto* to = reinterpret_cast<char16_t*>(out.data());
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    for (; p != end; ++p) {
        if (*p == '\r' && p + 1 != end && p[1] == '\n') continue;  // the LF stands for the pair
        *to++ = table[static_cast<unsigned char>(*p)];
    }
    out.truncate(to - reinterpret_cast<char16_t*>(out.data()));
    return out;
}

}  // namespace velmora
