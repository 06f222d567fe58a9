#include "markup.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "byte_search.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora::markup {
namespace {

bool isLetter(unsigned char c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(unsigned char c) {
    return isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
bool isNameStart(unsigned char c) {
    return isLetter(c) || c == '_' || c == ':';
}
bool isNameChar(unsigned char c) {
    return isNameStart(c) || isDigit(c) || c == '.' || c == '-';
}
bool isVariableStart(unsigned char c) {
    return isLetter(c) || c == '_';
}
bool isVariableChar(unsigned char c) {
    return isVariableStart(c) || isDigit(c);
}
bool isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isWmlEntity(std::string_view name) {
    for (std::string_view known : {"quot", "amp", "apos", "lt", "gt", "nbsp", "shy"})
        if (name == known) return true;
    return false;
}

bool isConversion(std::string_view name) {
    for (std::string_view known : {"e", "escape", "n", "noesc", "u", "unesc"})
        if (name == known) return true;
    return false;
}

// Whether [p, end) is where `whole` would begin, cut short.
bool startsCut(const char* p, const char* end, std::string_view whole) {
    auto size = static_cast<std::size_t>(end - p);
    return size < whole.size() && std::memcmp(p, whole.data(), size) == 0;
}
bool startsWith(const char* p, const char* end, std::string_view whole) {
    return static_cast<std::size_t>(end - p) >= whole.size() &&
           std::memcmp(p, whole.data(), whole.size()) == 0;
}

// The first byte of [p, end) that may start markup in character data, or
// `end`.
const char* findContentSpecial(const char* p, const char* end) {
    return findAnyOf<'<', '&', '$', ']'>(p, end);
}

const char* findValueSpecial(const char* p, const char* end) {
    return findAnyOf<'<', '&', '$'>(p, end);
}

// What a reference or variable reference at a "&" or "$" turned out to be.
struct Reading {
    enum Result { markup, text, more } result;
    std::size_t length = 1;
    Fault fault = Fault::none;
};

// The reference at `p` ("&"), read up to `end`; `final` says that no bytes
// follow `end`.
Reading readReference(const char* p, const char* end, bool final) {
    const Reading more{Reading::more};
    const Reading bare{Reading::text, 1, Fault::bareAmpersand};
    const char* q = p + 1;
    if (q == end) return final ? bare : more;
    if (*q == '#') {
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
        if (q == end) return final ? bare : more;
        if (q == digits || *q != ';') return bare;
        auto length = static_cast<std::size_t>(q + 1 - p);
        if (!isXmlChar(value)) return {Reading::text, length, Fault::noCharacter};
        return {Reading::markup, length};
    }
    if (!isNameStart(*q)) return bare;
    const char* name = q;
    while (q != end && isNameChar(*q)) ++q;
    if (q == end) return final ? bare : more;
    if (*q != ';') return bare;
    bool known = isWmlEntity(std::string_view(name, static_cast<std::size_t>(q - name)));
    return {Reading::markup, static_cast<std::size_t>(q + 1 - p),
            known ? Fault::none : Fault::undefinedEntity};
}

// The variable reference at `p` ("$"); `endsAtEnd` says that a name
// running into `end` ends there.
Reading readVariable(const char* p, const char* end, bool final, bool endsAtEnd) {
    const Reading more{Reading::more};
    const Reading bare{Reading::text, 1, Fault::bareDollar};
    const Reading unclosed{Reading::text, 1, Fault::unclosedVariable};
    const char* q = p + 1;
    if (q == end) return final ? bare : more;
    if (*q == '$') return {Reading::markup, 2};
    if (isVariableStart(*q)) {
        while (q != end && isVariableChar(*q)) ++q;
        if (q == end && !endsAtEnd) return final ? bare : more;
        return {Reading::markup, static_cast<std::size_t>(q - p)};
    }
    if (*q != '(') return bare;
    ++q;
    if (q != end && !isVariableStart(*q)) return unclosed;
    while (q != end && isVariableChar(*q)) ++q;
    if (q != end && *q == ':') {
        const char* conversion = ++q;
        while (q != end && isLetter(*q)) ++q;
        if (q != end &&
            !isConversion(std::string_view(conversion, static_cast<std::size_t>(q - conversion))))
            return unclosed;
    }
    if (q == end) return final ? unclosed : more;
    if (*q != ')') return unclosed;
    return {Reading::markup, static_cast<std::size_t>(q + 1 - p)};
}

}  // namespace

// Control characters are rare, so the search goes 16 bytes at a time, with
// isDroppedControl as masks.
const char* findDroppedControl(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i highestControl = _mm_set1_epi8(0x1F), tab = _mm_set1_epi8('\t');
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    for (; end - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, highestControl), v);
        __m128i kept = _mm_or_si128(_mm_cmpeq_epi8(v, tab),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
        if (int mask = _mm_movemask_epi8(_mm_andnot_si128(kept, control)))
            return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    while (p != end && !isDroppedControl(static_cast<unsigned char>(*p))) ++p;
    return p;
}

std::string_view withoutControls(std::string_view piece, std::string& scratch) {
    const char* end = piece.data() + piece.size();
    const char* control = findDroppedControl(piece.data(), end);
    if (control == end) return piece;
    scratch.assign(piece.data(), control);
    for (const char* p = control; p != end;) {
        const char* next = findDroppedControl(++p, end);
        scratch.append(p, next);
        p = next;
    }
    return scratch;
}

// One pass over a buffer: gives out every span it can decide and says
// where the undecided rest begins.
class Reader::Scanner {
public:
    Scanner(Reader& reader, std::string_view buffer, bool last, SpanSink& sink)
        : reader_(reader),
          begin_(buffer.data()),
          end_(buffer.data() + buffer.size()),
          last_(last),
          sink_(sink) {}

    std::size_t run() {
        const char* p = begin_;
        while (p != end_) {
            const char* next = reader_.state_ == State::comment ? commentBody(p)
                               : reader_.state_ == State::cdata ? cdataBody(p)
                                                                : content(p);
            if (next == nullptr) return static_cast<std::size_t>(held_ - begin_);
            p = next;
        }
        return buffer().size();
    }

private:
    // Each reader below returns where reading goes on, or nullptr when a
    // construct needs bytes past the buffer: then holdFrom says where it
    // starts, and it is read again with the next piece.
    std::nullptr_t holdFrom(const char* p) {
        held_ = p;
        return nullptr;
    }

    const char* content(const char* p) {
        const char* special = findContentSpecial(p, end_);
        give(SpanKind::text, p, special);
        if (special == end_) return end_;
        switch (*special) {
            case '<':
                return lessThan(special);
            case '&':
                return reference(special);
            case '$':
                return variable(special);
            default:
                return bracket(special);
        }
    }

    const char* reference(const char* p) {
        Bound bound = boundAt(p);
        Reading r = readReference(p, bound.end, bound.final);
        return take(r, p);
    }

    const char* variable(const char* p) {
        Bound bound = boundAt(p);
        Reading r = readVariable(p, bound.end, bound.final, last_ && bound.end == end_);
        return take(r, p);
    }

    const char* take(const Reading& r, const char* p) {
        if (r.result == Reading::more) return holdFrom(p);
        give(r.result == Reading::markup ? SpanKind::markup : SpanKind::text, p, p + r.length,
             r.fault);
        return p + r.length;
    }

    // "]]>" may not stand in character data.
    const char* bracket(const char* p) {
        if (!last_ && startsCut(p, end_, "]]>")) return holdFrom(p);
        if (startsWith(p, end_, "]]>")) {
            give(SpanKind::text, p, p + 3, Fault::cdataEnd);
            return p + 3;
        }
        give(SpanKind::text, p, p + 1);
        return p + 1;
    }

    const char* lessThan(const char* p) {
        Bound bound = boundAt(p);
        reader_.tag_.clear();
        Fault fault = Fault::bareLessThan;
        const char* q = p + 1;
        if (q == bound.end) {
            if (!bound.final) return holdFrom(p);
        } else if (*q == '!') {
            for (std::string_view opener : {"<!--", "<![CDATA["}) {
                if (!bound.final && startsCut(p, bound.end, opener)) return holdFrom(p);
                if (startsWith(p, bound.end, opener)) {
                    give(SpanKind::opening, p, p + opener.size());
                    reader_.state_ = opener.size() == 4 ? State::comment : State::cdata;
                    return p + opener.size();
                }
            }
            if (!bound.final && startsCut(p, bound.end, "<!DOCTYPE")) return holdFrom(p);
            if (startsWith(p, bound.end, "<!DOCTYPE")) fault = doctype(p, bound);
        } else if (*q == '?') {
            fault = instruction(p, bound);
        } else if (*q == '/') {
            fault = endTag(p, bound);
        } else if (isNameStart(*q)) {
            fault = startTag(p, bound);
        }
        if (fault == Fault::none) {
            for (const Span& span : reader_.tag_) sink_.span(span);
            return reader_.tag_.back().bytes.data() + reader_.tag_.back().bytes.size();
        }
        if (fault == Fault::longTag && !bound.final) return holdFrom(p);
        give(SpanKind::text, p, p + 1, fault);
        return p + 1;
    }

    // Where a construct starting at `p` must end to count, and whether
    // nothing can follow that end (so running into it is a failure).
    struct Bound {
        const char* end;
        bool final;
        bool limited;  // cut at kLookahead rather than at the end of the input
    };
    Bound boundAt(const char* p) const {
        if (static_cast<std::size_t>(end_ - p) >= kLookahead) return {p + kLookahead, true, true};
        return {end_, last_, false};
    }

    // What running into the bound means for a tag: wait for more input,
    // or a tag too long or left open.
    static Fault ranOff(const Bound& bound) {
        if (bound.limited || !bound.final) return Fault::longTag;
        return Fault::unclosedTag;
    }

    static const char* skipSpace(const char* q, const char* end) {
        while (q != end && isSpace(*q)) ++q;
        return q;
    }
    static const char* skipName(const char* q, const char* end) {
        while (q != end && isNameChar(*q)) ++q;
        return q;
    }

    void hold(SpanKind kind, const char* from, const char* to, Fault fault = Fault::none) {
        reader_.tag_.push_back(
            {std::string_view(from, static_cast<std::size_t>(to - from)), kind, fault});
    }

    Fault startTag(const char* p, const Bound& bound) {
        const char* end = bound.end;
        const char* q = skipName(p + 1, end);
        const char* markupFrom = p;
        for (;;) {
            const char* space = q;
            q = skipSpace(q, end);
            if (q == end) return ranOff(bound);
            if (*q == '>' || *q == '/') {
                if (*q == '/' && ++q == end) return ranOff(bound);
                if (*q != '>') return Fault::malformedTag;
                hold(SpanKind::markup, markupFrom, q + 1);
                return Fault::none;
            }
            if (q == space || !isNameStart(*q)) return Fault::malformedTag;
            q = skipSpace(skipName(q, end), end);
            if (q == end) return ranOff(bound);
            if (*q != '=') return Fault::malformedTag;
            q = skipSpace(q + 1, end);
            if (q == end) return ranOff(bound);
            if (*q != '"' && *q != '\'') return Fault::malformedTag;
            const char* value = q + 1;
            auto* close = static_cast<const char*>(
                std::memchr(value, *q, static_cast<std::size_t>(end - value)));
            if (close == nullptr) return ranOff(bound);
            hold(SpanKind::markup, markupFrom, value);
            attributeValue(value, close);
            markupFrom = close;
            q = close + 1;
        }
    }

    // An attribute value's references pass; the rest is text, where "<"
    // may not stand.
    void attributeValue(const char* p, const char* end) {
        while (p != end) {
            const char* special = findValueSpecial(p, end);
            if (special != p) hold(SpanKind::text, p, special);
            if (special == end) return;
            Reading r{Reading::text, 1, Fault::lessThanInValue};
            if (*special == '&') r = readReference(special, end, true);
            if (*special == '$') r = readVariable(special, end, true, true);
            hold(r.result == Reading::markup ? SpanKind::markup : SpanKind::text, special,
                 special + r.length, r.fault);
            p = special + r.length;
        }
    }

    Fault endTag(const char* p, const Bound& bound) {
        const char* q = p + 2;
        if (q == bound.end) return ranOff(bound);
        if (!isNameStart(*q)) return Fault::malformedTag;
        q = skipSpace(skipName(q, bound.end), bound.end);
        if (q == bound.end) return ranOff(bound);
        if (*q != '>') return Fault::malformedTag;
        hold(SpanKind::markup, p, q + 1);
        return Fault::none;
    }

    // `<?target ...?>`, the XML declaration among them. A "<" inside ends
    // it as malformed, so that no "<" is read twice as a tag's start.
    Fault instruction(const char* p, const Bound& bound) {
        const char* q = p + 2;
        if (q == bound.end) return ranOff(bound);
        if (!isNameStart(*q)) return Fault::malformedTag;
        for (q = skipName(q, bound.end); q != bound.end; ++q) {
            if (*q == '<') return Fault::malformedTag;
            if (*q == '>' && q[-1] == '?') {
                hold(SpanKind::markup, p, q + 1);
                return Fault::none;
            }
        }
        return ranOff(bound);
    }

    // `<!DOCTYPE name PUBLIC "..." "...">`; an internal subset is not read.
    Fault doctype(const char* p, const Bound& bound) {
        const char* q = p + 9;
        if (q == bound.end) return ranOff(bound);
        if (!isSpace(*q)) return Fault::malformedTag;
        for (; q != bound.end; ++q) {
            if (*q == '<' || *q == '[') return Fault::malformedTag;
            if (*q == '"' || *q == '\'') {
                auto* close = static_cast<const char*>(
                    std::memchr(q + 1, *q, static_cast<std::size_t>(bound.end - q - 1)));
                if (close == nullptr) return ranOff(bound);
                q = close;
            } else if (*q == '>') {
                hold(SpanKind::markup, p, q + 1);
                return Fault::none;
            }
        }
        return ranOff(bound);
    }

    // A comment's body passes as it is, up to "-->"; any other "--" is a
    // fault, reported once per run of hyphens.
    const char* commentBody(const char* p) {
        auto* hyphen =
            static_cast<const char*>(std::memchr(p, '-', static_cast<std::size_t>(end_ - p)));
        if (hyphen == nullptr) {
            give(SpanKind::markup, p, end_);
            return end_;
        }
        give(SpanKind::markup, p, hyphen);
        const char* run = hyphen;
        while (run != end_ && *run == '-') ++run;
        auto length = run - hyphen;
        bool& reported = reader_.hyphensReported_;
        Fault fault = reported ? Fault::none : Fault::doubleHyphen;
        if (run == end_ && !last_) {
            // The run may go on: keep its last two hyphens, which may yet
            // be the end of the comment.
            if (length <= 2) return holdFrom(hyphen);
            give(SpanKind::markup, hyphen, run - 2, fault);
            reported = true;
            return run - 2;
        }
        reported = false;
        if (length >= 2 && run != end_ && *run == '>') {
            if (length > 2) give(SpanKind::markup, hyphen, run - 2, fault);
            give(SpanKind::markup, run - 2, run + 1);
            reader_.state_ = State::content;
            return run + 1;
        }
        give(SpanKind::markup, hyphen, run, length >= 2 ? fault : Fault::none);
        return run;
    }

    const char* cdataBody(const char* p) {
        auto* bracket =
            static_cast<const char*>(std::memchr(p, ']', static_cast<std::size_t>(end_ - p)));
        if (bracket == nullptr) {
            give(SpanKind::cdata, p, end_);
            return end_;
        }
        give(SpanKind::cdata, p, bracket);
        if (!last_ && startsCut(bracket, end_, "]]>")) return holdFrom(bracket);
        if (startsWith(bracket, end_, "]]>")) {
            give(SpanKind::markup, bracket, bracket + 3);
            reader_.state_ = State::content;
            return bracket + 3;
        }
        give(SpanKind::cdata, bracket, bracket + 1);
        return bracket + 1;
    }

    void give(SpanKind kind, const char* from, const char* to, Fault fault = Fault::none) {
        if (from == to && fault == Fault::none) return;
        sink_.span({std::string_view(from, static_cast<std::size_t>(to - from)), kind, fault});
    }

    std::string_view buffer() const {
        return std::string_view(begin_, static_cast<std::size_t>(end_ - begin_));
    }

    Reader& reader_;
    const char* begin_;
    const char* end_;
    bool last_;
    SpanSink& sink_;
    const char* held_ = nullptr;
};

void Reader::feed(std::string_view piece, bool last, SpanSink& sink) {
    if (carry_.empty()) {
        std::size_t used = Scanner(*this, piece, last, sink).run();
        sink.released();
        carry_.assign(piece.substr(used));
    } else {
        carry_.append(piece);
        std::size_t used = Scanner(*this, carry_, last, sink).run();
        sink.released();
        carry_.erase(0, used);
    }
}

void Reader::read(std::string_view piece, SpanSink& sink) {
    feed(piece, false, sink);
}

void Reader::finish(SpanSink& sink) {
    feed({}, true, sink);
    if (state_ == State::comment) sink.span({{}, SpanKind::markup, Fault::unclosedComment});
    if (state_ == State::cdata) sink.span({{}, SpanKind::markup, Fault::unclosedCdata});
    state_ = State::content;
    hyphensReported_ = false;
}

// Runs the spans of one buffer through the two converters, a stretch of
// neighbouring spans of one kind at a time.
class MarkupConverter::Writer final : public SpanSink {
public:
    Writer(MarkupConverter& converter, char* out) : converter_(converter), out_(out) {}

    void span(const Span& span) override {
        if (converter_.references_ && span.kind == SpanKind::cdata) {
            flush();
            cdata(span.bytes);
            return skip(span);
        }
        if (converter_.outsideCdata_) {
            // The section's "]]>", which the output has already written; or
            // the end of the input inside the section, which the output
            // leaves open as the input did.
            converter_.outsideCdata_ = false;
            flush();
            if (span.fault == Fault::unclosedCdata) out_ = write(out_, "<![CDATA[");
            return skip(span);
        }
        bool escapes = span.kind == SpanKind::text;
        if (span.bytes.data() == to_ && escapes == escapes_) {
            to_ += span.bytes.size();
            return;
        }
        flush();
        from_ = span.bytes.data();
        to_ = from_ + span.bytes.size();
        escapes_ = escapes;
    }

    void released() override { flush(); }

    char* finish() {
        flush();
        return out_;
    }

private:
    // In the reference modes: a run of characters beyond ASCII leaves the
    // section, and the section opens again only for what follows the run
    // inside it, so that "<![CDATA[a\xCF]]>" becomes "<![CDATA[a]]>&#x041F;".
    void cdata(std::string_view body) {
        const char* p = body.data();
        const char* end = p + body.size();
        auto high = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
        bool& outside = converter_.outsideCdata_;
        while (p != end) {
            const char* run =
                high(*p) ? std::find_if_not(p, end, high) : std::find_if(p, end, high);
            if (high(*p) != outside) out_ = write(out_, outside ? "<![CDATA[" : "]]>");
            outside = high(*p);
            out_ = converter_.markup_.convert(
                std::string_view(p, static_cast<std::size_t>(run - p)), out_);
            p = run;
        }
    }

    static char* write(char* out, std::string_view bytes) {
        std::memcpy(out, bytes.data(), bytes.size());
        return out + bytes.size();
    }

    // Leaves a span out of the next stretch.
    void skip(const Span& span) { from_ = to_ = span.bytes.data() + span.bytes.size(); }

    void flush() {
        if (from_ == to_) return;
        std::string_view stretch(from_, static_cast<std::size_t>(to_ - from_));
        out_ = (escapes_ ? converter_.text_ : converter_.markup_).convert(stretch, out_);
        from_ = to_;
    }

    MarkupConverter& converter_;
    char* out_;
    const char* from_ = nullptr;
    const char* to_ = nullptr;
    bool escapes_ = false;
};

namespace {
ConversionOptions withoutEscapes(ConversionOptions options) {
    options.amp = options.dollar = options.quote = options.apostr = options.bolmen = false;
    return options;
}
}  // namespace

MarkupConverter::MarkupConverter(const ConversionOptions& options)
    : text_(options),
      markup_(withoutEscapes(options)),
      references_(options.mode != EncodingMode::uni) {}

char* MarkupConverter::convert(std::string_view piece, char* out) {
    Writer writer(*this, out);
    reader_.read(withoutControls(piece, kept_), writer);
    return writer.finish();
}

char* MarkupConverter::finish(char* out) {
    Writer writer(*this, out);
    reader_.finish(writer);
    return writer.finish();
}

std::string convertMarkup(std::string_view text, const ConversionOptions& options) {
    MarkupConverter converter(options);
    std::string out(MarkupConverter::maxOutputSize(text.size()), '\0');
    char* end = converter.convert(text, out.data());
    end = converter.finish(end);
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

}  // namespace velmora::markup
