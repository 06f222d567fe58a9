#include "deck_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "byte_search.h"
#include "reading.h"
#include "utf8.h"
#include "whole_text.h"

namespace velmora::decode {
namespace {

// Each byte's value as a digit of base 16, or kNoDigit.
constexpr unsigned char kNoDigit = 0xFF;
constexpr auto kDigitValue = [] {
    std::array<unsigned char, 256> value{};
    value.fill(kNoDigit);
    for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<unsigned char>(i);
    for (int i = 0; i < 6; ++i)
        value['a' + i] = value['A' + i] = static_cast<unsigned char>(10 + i);
    return value;
}();

unsigned digitValue(char c) {
    return kDigitValue[static_cast<unsigned char>(c)];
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

// Writes decoded text in the output's charset. One is made for each piece,
// so that what it holds stays in registers while the piece is read.
struct Writer {
    Charset from;
    Charset to;
    char* out;
    // The input has not shown its charset yet, and `to` is only what the
    // output takes if a character beyond ASCII must be written first.
    bool open = false;
    // The text is a CDATA section's, where a reference is no reference: one
    // that must be written leaves the section for it.
    bool cdata = false;
    std::uint64_t referencesKept = 0;

    void settle() { open = false; }

    // The text [p, end), which lies in a buffer that ends at `bufferEnd`.
    void text(const char* p, const char* end, const char* bufferEnd) {
        if (from != to) {
            // ASCII is the same in both.
            const char* high = markup::findBeyondAscii(p, end);
            if (high != end) {
                copy(p, high, bufferEnd);
                return transcode(high, end);
            }
        }
        copy(p, end, bufferEnd);
    }

    void copy(const char* p, const char* end, const char* bufferEnd) {
        auto size = static_cast<std::size_t>(end - p);
        if (size <= 16 && bufferEnd - p >= 16) {
            // Between references the text is mostly a space or a punctuation
            // mark: one 16-byte copy, where the buffer has it, is cheaper
            // than a call for a few bytes (the output has the slack).
            static_assert(Converter::outputSlack >= 16);
            std::memcpy(out, p, 16);
            out += size;
        } else {
            out = std::copy(p, end, out);
        }
    }

    void transcode(const char* p, const char* end) {
        auto* q = reinterpret_cast<const unsigned char*>(p);
        auto* const stop = reinterpret_cast<const unsigned char*>(end);
        if (from == Charset::windows1251) {
            while (q != stop) out = utf8::encode(windows1251ToUnicode(*q++), out);
            return;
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
                if (cdata) out = std::copy_n("]]>", 3, out);
                out = putReference(c, out);
                if (cdata) out = std::copy_n("<![CDATA[", 9, out);
                ++referencesKept;
            }
        }
    }

    // A run of letters as the reference modes write them, "&#x0410;" to
    // "&#x044F;" (eight bytes, `nul`) or "&#x410;" to "&#x44F;" (seven,
    // `cif`), read a word at a time: most of a deck in those modes is such
    // runs. Returns where the run ends.
    const char* letters(const char* p, const char* end) {
        if constexpr (std::endian::native != std::endian::little) return p;
        return to == Charset::utf8 ? lettersTo<Charset::utf8>(p, end)
                                   : lettersTo<Charset::windows1251>(p, end);
    }

    template <Charset output>
    const char* lettersTo(const char* p, const char* end) {
        char* o = out;
        // A deck is written in one mode, so a run is of one width, in a loop
        // of its own; where the widths change, the next call reads on.
        const char* stop = run<output, 8>(p, end, o);
        if (stop == p) stop = run<output, 7>(p, end, o);
        p = stop;
        if (o != out) settle();
        out = o;
        return p;
    }

    // The letters' references of `width` bytes from `p` on, written at `o`.
    template <Charset output, int width>
    static const char* run(const char* p, const char* end, char*& o) {
        constexpr auto byteAt = [](char c, int i) {
            return std::uint64_t{static_cast<unsigned char>(c)} << 8 * i;
        };
        // "&#x04" or "&#x4", two digits, ";": the bytes that stay, under a
        // mask, and where the two digits that vary are.
        constexpr int digits = width - 3;
        constexpr std::uint64_t kMask = width == 8 ? 0xFF00'00FF'FFFF'FFFF : 0x00FF'0000'FFFF'FFFF;
        constexpr std::uint64_t kFixed = width == 8
                                             ? byteAt('&', 0) | byteAt('#', 1) | byteAt('x', 2) |
                                                   byteAt('0', 3) | byteAt('4', 4) | byteAt(';', 7)
                                             : byteAt('&', 0) | byteAt('#', 1) | byteAt('x', 2) |
                                                   byteAt('4', 3) | byteAt(';', 6);
        while (end - p >= width) {
            std::uint64_t word = 0;
            // The seven-byte form reads seven at the very end.
            if (width == 8 || end - p >= 8) [[likely]]
                std::memcpy(&word, p, 8);
            else
                std::memcpy(&word, p, 7);
            if ((word & kMask) != kFixed) break;
            // The last two digits: "10" to "4F" are the letters, U+0410 to
            // U+044F, which are 0xC0 to 0xFF in Windows-1251.
            unsigned high = (word >> 8 * digits & 0xFF) - '1';
            unsigned low = digitValue(static_cast<char>(word >> 8 * (digits + 1)));
            if (high > 3 || low > 15) break;
            unsigned letter = 0xC0 + (high << 4 | low);
            if constexpr (output == Charset::utf8) {
                // 0xC0 to 0xEF are 0xD0 0x90 to 0xBF, 0xF0 to 0xFF are 0xD1 0x80
                // to 0x8F: arithmetic, as the letters of a word fall on both
                // sides at random.
                unsigned second = letter >= 0xF0;
                o[0] = static_cast<char>(0xD0 | second);
                o[1] = static_cast<char>(letter - 0x30 - (second << 6));
                o += 2;
            } else {
                *o++ = static_cast<char>(letter);
            }
            p += width;
        }
        return p;
    }

    // The character a reference named; `reference` is how it was written.
    void character(char32_t c, std::string_view reference) {
        if (c >= 0x80) settle();
        if (to == Charset::utf8) {
            out = utf8::encode(c, out);
            return;
        }
        if (c >= 0x410 && c <= 0x44F) {  // the letters, most of all
            *out++ = static_cast<char>(c - 0x350);
            return;
        }
        int byte = unicodeToWindows1251(c);
        if (byte >= 0) {
            *out++ = static_cast<char>(byte);
            return;
        }
        ++referencesKept;
        out = std::copy(reference.begin(), reference.end(), out);
    }
};

// Writes everything up to the first reference or "$" that may go on past
// the text's end, and says where that is.
std::size_t scan(std::string_view text, bool last, Writer& writer) {
    // A copy the loop keeps in registers: a store through the output could
    // be a store to the caller's writer, for all the compiler knows.
    Writer w = writer;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    const char* stop = end;  // where the rest waits for more input
    for (;;) {
        const char* special = markup::findAnyOf<'&', '$'>(p, end);
        w.text(p, special, end);
        if (special == end) break;
        if (*special == '$') {
            if (special + 1 == end && !last) {
                stop = special;
                break;
            }
            *w.out++ = '$';
            p = special + (special + 1 != end && special[1] == '$' ? 2 : 1);
            continue;
        }
        if (const char* run = w.letters(special, end); run != special) {
            p = run;
            continue;
        }
        // Read as the markup reader reads it, within its look-ahead.
        auto rest = static_cast<std::size_t>(end - special);
        markup::Ending ending = rest >= markup::kLookahead ? markup::Ending::lookahead
                                : last                     ? markup::Ending::input
                                                           : markup::Ending::more;
        markup::Reading r =
            markup::readReference({special, std::min(rest, markup::kLookahead)}, ending);
        if (r.result == markup::Reading::wait) {
            stop = special;
            break;
        }
        // An "&" that starts no reference, or a reference that names no
        // character WML has, passes as it is.
        if (r.result == markup::Reading::markup && r.character != 0)
            w.character(r.character, std::string_view(special, r.length));
        else
            w.copy(special, special + r.length, end);
        p = special + r.length;
    }
    writer = w;
    return static_cast<std::size_t>(stop - begin);
}

// Whether a reference to `c` must stay one in a deck, where the character
// would start markup or a variable ("&", "<", "$"), end a CDATA section
// ("]]>") or a value (its own quote), or be changed by an XML parser's
// normalising (a CR anywhere, a tab or line feed in a value).
bool staysReference(char32_t c, char quote) {
    switch (c) {
        case U'&':
        case U'<':
        case U'>':
        case U'$':
        case U']':
        case U'\r':
            return true;
        case U'\t':
        case U'\n':
            return quote != 0;
        default:
            return quote != 0 && c == static_cast<unsigned char>(quote);
    }
}

// XML's EncName: a Latin letter, then Latin letters, digits, ".", "_"
// and "-".
bool isEncodingName(std::string_view name) {
    auto letter = [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
    if (name.empty() || !letter(name[0])) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) {
        return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    });
}

// The content's text from `p` on with the letters' references in it, as
// far as the reader would give them out as text and references alone (up
// to a "<", "$", "]" or another "&"), written as the sink writes those.
const char* contentRun(const char* p, const char* end, Writer& writer) {
    Writer w = writer;  // in registers, as in scan
    w.cdata = false;
    for (;;) {
        const char* special = markup::findAnyOf<'<', '&', '$', ']'>(p, end);
        w.text(p, special, end);
        if (special != end && *special == '&') {
            p = w.letters(special, end);
            if (p != special) continue;
        }
        writer = w;
        return special;
    }
}

// Where the reader's next stretch from `p` ends: at the next "&" that no
// "<" before it may have opened a tag around, or at `end`.
const char* stretchEnd(const char* p, const char* end) {
    bool open = *p == '<';
    for (++p; p != end; ++p) {
        p = markup::findAnyOf<'&', '<', '>'>(p, end);
        if (p == end || (*p == '&' && !open)) break;
        if (*p != '&') open = *p == '<';
    }
    return p;
}

}  // namespace

// What reading a deck as WML keeps between pieces.
struct DeckDecoder::MarkupReading {
    markup::Reader reader;
    std::string kept;             // a piece without its control characters
    std::uint64_t read = 0;       // bytes given out, by the reader or past it
    std::uint64_t fed = 0;        // bytes given to the reader or read past it
    std::uint64_t guardedTo = 0;  // the end of the look-ahead of a "<" that is text
    bool inComment = false;       // between "<!--" and "-->"
    std::string commentCarry;     // the start of a reference a comment's piece cut
    // The last span was the content's text or a reference in it: the
    // reader stands in the content, as it does nowhere else after one.
    bool inText = false;
};

// The spans of a deck through a Writer: a reference in text or an
// attribute value becomes its character unless it stays one; everything
// else passes as it is, in the output's charset.
class DeckDecoder::MarkupSink final : public markup::SpanSink {
public:
    MarkupSink(Writer& writer, MarkupReading& reading) : w_(writer), reading_(reading) {}

    void span(const markup::Span& span) override {
        const std::string_view bytes = span.bytes;
        const char* end = bytes.data() + bytes.size();
        // A "<" that is text was read so for what followed it, as far as the
        // reader looks ahead: what references there stand for may not come
        // to stand there in their place.
        if (span.kind == markup::SpanKind::text && bytes.starts_with('<'))
            reading_.guardedTo = reading_.read + markup::kLookahead;
        const bool guarded = reading_.read < reading_.guardedTo;
        reading_.read += bytes.size();
        reading_.inText =
            (span.kind == markup::SpanKind::text || span.kind == markup::SpanKind::reference) &&
            span.quote == 0;
        w_.cdata = span.kind == markup::SpanKind::cdata;
        if (span.kind == markup::SpanKind::opening && bytes.starts_with("<!--"))
            reading_.inComment = true;
        if (reading_.inComment && span.kind == markup::SpanKind::markup) {
            // The body comes in spans between its runs of hyphens.
            if (!bytes.empty() && bytes.front() != '-') return commentBody(bytes);
            flushComment();
            if (bytes.ends_with("-->")) reading_.inComment = false;
        }
        if (span.kind == markup::SpanKind::reference && bytes.starts_with('&'))
            return reference(bytes, span.quote, guarded);
        if (span.kind == markup::SpanKind::encoding) return encoding(bytes);
        w_.text(bytes.data(), end, end);
    }

    // Most of a deck is text and references, which the reader gives out one
    // span each. So the reader is given the piece a stretch at a time, and
    // wherever it stands in the content's text with nothing held back, the
    // text and the letters' references that follow are read past it, as it
    // would have given them out: it reads on after them as after any cut
    // between pieces. A construct held back is given one more stretch to
    // finish in, then the rest of the piece, so no byte is read again more
    // than twice whatever the constructs.
    void read(std::string_view text) {
        MarkupReading& m = reading_;
        const char* p = text.data();
        const char* const end = p + text.size();
        bool retried = false;
        while (p != end) {
            if (m.inText && m.read == m.fed) {
                const char* run = contentRun(p, end, w_);
                m.read += static_cast<std::uint64_t>(run - p);
                m.fed += static_cast<std::uint64_t>(run - p);
                p = run;
                if (p == end) break;
            }
            const bool held = m.read != m.fed;
            const char* stop = held && retried ? end : stretchEnd(p, end);
            retried = held;
            m.reader.read({p, static_cast<std::size_t>(stop - p)}, *this);
            m.fed += static_cast<std::uint64_t>(stop - p);
            p = stop;
        }
    }

private:
    // In a comment the references --markup wrote for the letters become
    // them again; those to ASCII characters stay, as they might make the
    // comment end ("&#x2D;&#x2D;&#x3E;"). A reference the piece's end cuts
    // waits for the next piece.
    void commentBody(std::string_view bytes) {
        std::string joined;
        std::string_view data = bytes;
        if (!reading_.commentCarry.empty()) {
            joined = reading_.commentCarry + std::string(bytes);
            reading_.commentCarry.clear();
            data = joined;
        }
        std::size_t from = 0;
        for (std::size_t at = data.find('&'); at != std::string_view::npos;
             at = data.find('&', at)) {
            const markup::Reading r = markup::readReference(data.substr(at), markup::Ending::more);
            if (r.result == markup::Reading::wait) {
                passText(data.substr(from, at - from));
                reading_.commentCarry.assign(data.substr(at));
                return;
            }
            if (r.result == markup::Reading::markup && r.character >= 0x80) {
                passText(data.substr(from, at - from));
                w_.character(r.character, data.substr(at, r.length));
                from = at + r.length;
                at = from;
                continue;
            }
            ++at;
        }
        passText(data.substr(from));
    }

    void flushComment() {
        std::string carried = std::move(reading_.commentCarry);
        reading_.commentCarry.clear();
        passText(carried);
    }

    void passText(std::string_view bytes) {
        const char* end = bytes.data() + bytes.size();
        w_.text(bytes.data(), end, end);
    }

    // After a "<" that is text, an ASCII character could make it markup
    // (a quote that closes a value it opened, a "=" or a space between its
    // attributes), while a letter beyond ASCII never can.
    void reference(std::string_view bytes, char quote, bool guarded) {
        const char* end = bytes.data() + bytes.size();
        if (w_.letters(bytes.data(), end) == end) return;
        markup::Reading r = markup::readReference(bytes, markup::Ending::input);
        if (r.character != 0 && !staysReference(r.character, quote) &&
            !(guarded && r.character < 0x80))
            return w_.character(r.character, bytes);
        w_.text(bytes.data(), end, end);
    }

    // The XML declaration's encoding names the output's charset, so that a
    // parser reads the decoded deck as it is written.
    void encoding(std::string_view declared) {
        const char* end = declared.data() + declared.size();
        // What is no encoding's name is left as it is: it may hold markup.
        if (!isEncodingName(declared)) return w_.text(declared.data(), end, end);
        const markup::DeclaredCharset says = markup::declaredCharset(declared);
        // An output still open takes the charset the deck says it is in.
        if (w_.open && says == markup::DeclaredCharset::utf8) w_.to = Charset::utf8;
        if (w_.open && says == markup::DeclaredCharset::windows1251) w_.to = Charset::windows1251;
        w_.settle();
        const bool utf8 = w_.to == Charset::utf8;
        if (says == (utf8 ? markup::DeclaredCharset::utf8 : markup::DeclaredCharset::windows1251))
            return w_.text(declared.data(), end, end);
        std::string_view name = utf8 ? "utf-8" : "windows-1251";
        w_.out = std::copy(name.begin(), name.end(), w_.out);
    }

    Writer& w_;
    MarkupReading& reading_;
};

DeckDecoder::DeckDecoder(Charset to, bool markup) : to_(to) {
    if (markup) markup_ = std::make_unique<MarkupReading>();
}
DeckDecoder::~DeckDecoder() = default;

char* DeckDecoder::decode(std::string_view piece, char* out, bool ascii) {
    return feed(piece, false, out, ascii);
}

char* DeckDecoder::finish(char* out) {
    return feed({}, true, out);
}

char* DeckDecoder::feed(std::string_view piece, bool last, char* out, bool ascii) {
    const char* pieceEnd = piece.data() + piece.size();
    if (followsInput_ && !ascii && markup::findBeyondAscii(piece.data(), pieceEnd) != pieceEnd) {
        to_ = from_;
        followsInput_ = false;
    }
    Writer writer{from_, to_, out, followsInput_};
    if (markup_) {
        MarkupSink sink(writer, *markup_);
        if (last)
            markup_->reader.finish(sink);
        else
            sink.read(markup::withoutControls(piece, markup_->kept));
    } else if (carry_.empty()) {
        std::size_t used = scan(piece, last, writer);
        carry_.assign(piece.substr(used));
    } else {
        carry_.append(piece);
        std::size_t used = scan(carry_, last, writer);
        carry_.erase(0, used);
    }
    referencesKept_ += writer.referencesKept;
    to_ = writer.to;
    followsInput_ = writer.open;
    return writer.out;
}

std::string decodeDeck(std::string_view text, Charset from, Charset to, bool markup) {
    DeckDecoder decoder(to, markup);
    decoder.setInput(from);
    return markup::wholeText(DeckDecoder::maxOutputSize(text.size()),
                             [&](char* out) { return decoder.finish(decoder.decode(text, out)); });
}

}  // namespace velmora::decode
