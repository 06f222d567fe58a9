#include "deck_decoder.h"

#include <algorithm>
#include <cstring>

#include "byte_search.h"

namespace velmora::decode {
namespace {

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(unsigned char c) {
    return isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

bool startsWith(const char* p, const char* end, std::string_view whole) {
    return static_cast<std::size_t>(end - p) >= whole.size() &&
           std::memcmp(p, whole.data(), whole.size()) == 0;
}
// Whether [p, end) is where `whole` would begin, cut short.
bool startsCut(const char* p, const char* end, std::string_view whole) {
    auto size = static_cast<std::size_t>(end - p);
    return size < whole.size() && std::memcmp(p, whole.data(), size) == 0;
}

struct Entity {
    std::string_view name;  // after the "&", with the ";"
    char32_t character;
};
constexpr Entity kEntities[] = {
    {"quot;", U'"'}, {"amp;", U'&'},       {"apos;", U'\''},    {"lt;", U'<'},
    {"gt;", U'>'},   {"nbsp;", U'\u00A0'}, {"shy;", U'\u00AD'},
};

// What the bytes at an "&" turned out to be.
struct Reference {
    enum Result { character, other, more } result;
    std::size_t length = 1;  // the reference's, or 1 for an "&" that starts none
    char32_t value = 0;
};

// The reference at `p` ("&"), read up to `end`; `final` says that no bytes
// follow `end`.
Reference readReference(const char* p, const char* end, bool final) {
    const Reference more{Reference::more}, other{Reference::other};
    const char* q = p + 1;
    if (q == end) return final ? other : more;
    if (*q != '#') {
        for (const Entity& entity : kEntities) {
            if (startsWith(q, end, entity.name))
                return {Reference::character, 1 + entity.name.size(), entity.character};
            if (!final && startsCut(q, end, entity.name)) return more;
        }
        return other;
    }
    ++q;
    bool hex = q != end && *q == 'x';
    if (hex) ++q;
    const char* digits = q;
    char32_t value = 0;
    for (; q != end && (hex ? isHexDigit(*q) : isDigit(*q)); ++q) {
        unsigned digit = isDigit(*q) ? *q - '0' : (*q | 0x20) - 'a' + 10;
        // Past U+10FFFF the exact value no longer matters.
        if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + digit;
    }
    if (q == end) return final ? other : more;
    if (q == digits || *q != ';' || !markup::isXmlChar(value)) return other;
    return {Reference::character, static_cast<std::size_t>(q + 1 - p), value};
}

char* putUtf8(char32_t c, char* out) {
    auto byte = [](char32_t bits) { return static_cast<char>(bits); };
    if (c < 0x80) {
        *out++ = byte(c);
    } else if (c < 0x800) {
        *out++ = byte(0xC0 | c >> 6);
        *out++ = byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = byte(0xE0 | c >> 12);
        *out++ = byte(0x80 | (c >> 6 & 0x3F));
        *out++ = byte(0x80 | (c & 0x3F));
    } else {
        *out++ = byte(0xF0 | c >> 18);
        *out++ = byte(0x80 | (c >> 12 & 0x3F));
        *out++ = byte(0x80 | (c >> 6 & 0x3F));
        *out++ = byte(0x80 | (c & 0x3F));
    }
    return out;
}

// The well-formed UTF-8 sequence at `p`, whose lead byte is beyond ASCII.
char32_t readUtf8(const unsigned char*& p) {
    unsigned lead = *p++;
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t c = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) c = c << 6 | (*p++ & 0x3F);
    return c;
}

// "&#x2192;": the form the conversion's `nul` mode writes.
char* putReference(char32_t c, char* out) {
    int digits = c > 0xFFFFF ? 6 : c > 0xFFFF ? 5 : 4;
    out = std::copy_n("&#x", 3, out);
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        *out++ = kHexDigits[c >> shift & 0xF];
    *out++ = ';';
    return out;
}

}  // namespace

DeckDecoder::DeckDecoder(Charset to) : to_(to) {}

char* DeckDecoder::decode(std::string_view piece, char* out) {
    return feed(piece, false, out);
}

char* DeckDecoder::finish(char* out) {
    return feed({}, true, out);
}

char* DeckDecoder::feed(std::string_view piece, bool last, char* out) {
    if (carry_.empty()) {
        std::size_t used = scan(piece, last, out);
        carry_.assign(piece.substr(used));
    } else {
        carry_.append(piece);
        std::size_t used = scan(carry_, last, out);
        carry_.erase(0, used);
    }
    return out;
}

// Gives out everything up to the first reference or "$" that may go on
// past the text's end, and says where that is.
std::size_t DeckDecoder::scan(std::string_view text, bool last, char*& out) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    for (;;) {
        const char* special = markup::findAnyOf<'&', '$'>(p, end);
        out = this->text(p, special, end, out);
        if (special == end) return text.size();
        if (*special == '$') {
            if (special + 1 == end && !last) return static_cast<std::size_t>(special - begin);
            *out++ = '$';
            p = special + (special + 1 != end && special[1] == '$' ? 2 : 1);
            continue;
        }
        bool limited = static_cast<std::size_t>(end - special) > markup::kLookahead;
        const char* bound = limited ? special + markup::kLookahead : end;
        Reference r = readReference(special, bound, last || limited);
        if (r.result == Reference::more) return static_cast<std::size_t>(special - begin);
        if (r.result == Reference::other) {
            *out++ = '&';
            p = special + 1;
            continue;
        }
        out = character(r.value, std::string_view(special, r.length), out);
        p = special + r.length;
    }
}

// The text [p, end) in the output's charset; the buffer it lies in ends at
// `bufferEnd`.
char* DeckDecoder::text(const char* p, const char* end, const char* bufferEnd, char* out) {
    auto size = static_cast<std::size_t>(end - p);
    if (from_ == to_) {
        // Between references the text is mostly a space or a punctuation
        // mark: one 16-byte copy, where the buffer has it, is cheaper than
        // a call for a few bytes (the output has the slack).
        static_assert(Converter::outputSlack >= 16);
        if (size <= 16 && bufferEnd - p >= 16)
            std::memcpy(out, p, 16);
        else
            std::memcpy(out, p, size);
        return out + size;
    }
    auto* q = reinterpret_cast<const unsigned char*>(p);
    auto* const stop = reinterpret_cast<const unsigned char*>(end);
    if (from_ == Charset::windows1251) {
        while (q != stop) out = putUtf8(windows1251ToUnicode(*q++), out);
        return out;
    }
    while (q != stop) {
        if (*q < 0x80) {
            *out++ = static_cast<char>(*q++);
            continue;
        }
        char32_t c = readUtf8(q);
        int byte = unicodeToWindows1251(c);
        if (byte >= 0) {
            *out++ = static_cast<char>(byte);
        } else {
            out = putReference(c, out);
            ++referencesKept_;
        }
    }
    return out;
}

// The character a reference named, in the output's charset; `reference`
// is how it was written.
char* DeckDecoder::character(char32_t c, std::string_view reference, char* out) {
    if (to_ == Charset::utf8) return putUtf8(c, out);
    int byte = unicodeToWindows1251(c);
    if (byte >= 0) {
        *out++ = static_cast<char>(byte);
        return out;
    }
    ++referencesKept_;
    return std::copy(reference.begin(), reference.end(), out);
}

std::string decodeDeck(std::string_view text, Charset from, Charset to) {
    DeckDecoder decoder(to);
    decoder.setInput(from);
    std::string out(DeckDecoder::maxOutputSize(text.size()), '\0');
    char* end = decoder.decode(text, out.data());
    end = decoder.finish(end);
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

}  // namespace velmora::decode
