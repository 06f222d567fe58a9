#include "markup.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "byte_search.h"
#include "reading.h"
#include "whole_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora::markup {

// The constructs, read whole by the pure functions of reading.h. They are
// here, in the scanner's file, so that its calls of them inline: the scanner
// reads one at every "<", "&" and "$".
namespace {

constexpr bool isLetter(unsigned char c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
constexpr bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(unsigned char c) {
    return isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

// A name's bytes, looked up: a tag's name is read byte by byte at every "<".
enum NameByte : unsigned char { kNameStart = 1, kNameChar = 2 };
constexpr auto kNameBytes = [] {
    std::array<unsigned char, 256> bytes{};
    for (int c = 0; c < 256; ++c) {
        const bool start = isLetter(static_cast<unsigned char>(c)) || c == '_' || c == ':';
        const bool inside = start || isDigit(static_cast<unsigned char>(c)) || c == '.' || c == '-';
        bytes[c] = (start ? kNameStart : 0) | (inside ? kNameChar : 0);
    }
    return bytes;
}();
bool isNameStart(unsigned char c) {
    return kNameBytes[c] & kNameStart;
}
bool isNameChar(unsigned char c) {
    return kNameBytes[c] & kNameChar;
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

// The character of an entity WML defines, or 0.
char32_t wmlEntity(std::string_view name) {
    constexpr std::pair<std::string_view, char32_t> kEntities[] = {
        {"quot", U'"'}, {"amp", U'&'},       {"apos", U'\''},    {"lt", U'<'},
        {"gt", U'>'},   {"nbsp", U'\u00A0'}, {"shy", U'\u00AD'},
    };
    for (auto [known, character] : kEntities)
        if (name == known) return character;
    return 0;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    return true;
}

// The gateway reads a conversion's name in any case: $(n:E), $(n:NoEsc).
// (The names are letters only, so folding with 0x20 is exact.)
bool isConversion(std::string_view name) {
    for (std::string_view known : {"e", "escape", "n", "noesc", "u", "unesc"})
        if (equalsIgnoringCase(name, known)) return true;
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

const char* skipSpace(const char* q, const char* end) {
    while (q != end && isSpace(*q)) ++q;
    return q;
}
const char* skipName(const char* q, const char* end) {
    while (q != end && isNameChar(*q)) ++q;
    return q;
}

std::string_view between(const char* from, const char* to) {
    return {from, static_cast<std::size_t>(to - from)};
}

constexpr Reading kWait{Reading::wait};
constexpr Reading kMalformed{Reading::text, 1, Fault::malformedTag};

Reading markupTo(const char* p, const char* end) {
    return {Reading::markup, static_cast<std::size_t>(end - p)};
}

// A tag that runs into the end of what is read: it waits for more input,
// is too long, or is left open.
Reading ranOff(Ending ending) {
    switch (ending) {
        case Ending::more:
            return kWait;
        case Ending::lookahead:
            return {Reading::text, 1, Fault::longTag};
        case Ending::input:
            break;
    }
    return {Reading::text, 1, Fault::unclosedTag};
}

// Marks each attribute whose name an earlier one has; a tag has few, and
// only a long one is worth sorting. (Apart from readTag's own path: most
// tags have one attribute or none.)
[[gnu::noinline]] void markRepeatedOf(std::vector<Attribute>& attributes) {
    constexpr std::size_t kFew = 16;
    if (attributes.size() <= kFew) {
        for (std::size_t i = 1; i < attributes.size(); ++i)
            for (std::size_t j = 0; j < i && !attributes[i].repeated; ++j)
                attributes[i].repeated = attributes[i].name == attributes[j].name;
        return;
    }
    std::vector<std::size_t> order(attributes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return attributes[a].name < attributes[b].name;
    });
    for (std::size_t i = 1; i < order.size(); ++i)
        attributes[order[i]].repeated = attributes[order[i]].name == attributes[order[i - 1]].name;
}

void markRepeated(std::vector<Attribute>& attributes) {
    if (attributes.size() >= 2) markRepeatedOf(attributes);
}

// The template code at p[0] == '<', read whole: markup of its length, text
// of length 0 when no code starts there, or why it runs into `end`.
Reading codeAt(const char* p, const char* end, Ending ending) {
    CodeOpener opener = readCodeOpener(between(p, end), ending);
    if (opener.result == Reading::wait) return kWait;
    if (opener.result == Reading::text) return {Reading::text, 0};
    CodeLexer lexer(opener.language);
    const char* close = lexer.close(p + opener.length, end);
    if (close == nullptr) return ranOff(ending);
    return markupTo(p, close);
}

// Where the attribute value from `value` ends, at its `quote` outside
// template code; null when it runs into `end`, `r` then saying why.
const char* closingQuote(const char* value, const char* end, char quote, Ending ending,
                         Reading& r) {
    for (const char* from = value;;) {
        auto* close = static_cast<const char*>(
            std::memchr(from, quote, static_cast<std::size_t>(end - from)));
        const char* stop = close != nullptr ? close : end;
        auto* lessThan =
            static_cast<const char*>(std::memchr(from, '<', static_cast<std::size_t>(stop - from)));
        if (lessThan == nullptr) {
            if (close == nullptr) r = ranOff(ending);
            return close;
        }
        Reading code = codeAt(lessThan, end, ending);
        if (code.result == Reading::markup) {
            from = lessThan + code.length;
        } else if (code.length == 0) {
            from = lessThan + 1;  // a "<" in the value, which the value's reading reports
        } else {
            r = code;
            return nullptr;
        }
    }
}

Reading startTag(const char* p, const char* end, Ending ending, Tag& tag) {
    const char* q = skipName(p + 1, end);
    tag.name = between(p + 1, q);
    // Template code among the attributes (`<card <?php echo $a; ?>>`)
    // stands for what it writes, a space or attributes.
    bool afterCode = false;
    for (;;) {
        const char* space = q;
        q = skipSpace(q, end);
        if (q == end) return ranOff(ending);
        if (*q == '<') {
            Reading code = codeAt(q, end, ending);
            if (code.result != Reading::markup) return code.length == 0 ? kMalformed : code;
            tag.code.push_back(between(q, q + code.length));
            q += code.length;
            afterCode = true;
            continue;
        }
        if (*q == '>' || *q == '/') {
            if (*q == '/') {
                tag.kind = Tag::Kind::empty;
                if (++q == end) return ranOff(ending);
            }
            if (*q != '>') return kMalformed;
            markRepeated(tag.attributes);
            return markupTo(p, q + 1);
        }
        if ((q == space && !afterCode) || !isNameStart(*q)) return kMalformed;
        afterCode = false;
        const char* name = q;
        q = skipName(q, end);
        const char* nameEnd = q;
        q = skipSpace(q, end);
        if (q == end) return ranOff(ending);
        if (*q != '=') return kMalformed;
        q = skipSpace(q + 1, end);
        if (q == end) return ranOff(ending);
        if (*q == '>') return kMalformed;
        if (*q != '"' && *q != '\'') {
            // The common mistake: `align=center`, as HTML allows.
            const char* valueEnd = q;
            while (valueEnd != end && !isSpace(*valueEnd) && *valueEnd != '>') ++valueEnd;
            if (valueEnd == end && ending == Ending::more) return kWait;
            tag.unquoted = between(name, valueEnd);
            return {Reading::text, 1, Fault::unquotedValue};
        }
        const char* value = q + 1;
        Reading cut{Reading::wait};
        const char* close = closingQuote(value, end, *q, ending, cut);
        if (close == nullptr) return cut;
        tag.attributes.push_back({between(name, nameEnd), between(value, close)});
        q = close + 1;
    }
}

// The name that must stand at `q`, right after an opener ("</", "<?"),
// into `tag.name`: where it ends, or null when none is there, `r` then
// saying why.
const char* nameAt(const char* q, const char* end, Ending ending, Tag& tag, Reading& r) {
    if (q == end || !isNameStart(*q)) {
        r = q == end ? ranOff(ending) : kMalformed;
        return nullptr;
    }
    const char* name = q;
    q = skipName(q, end);
    tag.name = between(name, q);
    return q;
}

Reading endTag(const char* p, const char* end, Ending ending, Tag& tag) {
    tag.kind = Tag::Kind::end;
    Reading r{Reading::wait};
    const char* q = nameAt(p + 2, end, ending, tag, r);
    if (q == nullptr) return r;
    q = skipSpace(q, end);
    if (q == end) return ranOff(ending);
    if (*q != '>') return kMalformed;
    return markupTo(p, q + 1);
}

// Where the word `encoding` stands in `body` from its byte `from` on, or
// npos. With `lookAlikes` its letters may be Cyrillic twins, which the
// look-alike pass makes the word ("\xE5ncoding" is written "encoding").
std::size_t encodingWord(std::string_view body, std::size_t from, bool lookAlikes) {
    constexpr std::string_view kWord = "encoding";
    if (!lookAlikes) return body.find(kWord, from);
    for (std::size_t at = from; at + kWord.size() <= body.size(); ++at)
        if (std::equal(kWord.begin(), kWord.end(), body.begin() + at,
                       [](char word, char c) { return word == latinTwin(c); }))
            return at;
    return std::string_view::npos;
}

// The value of the pseudo-attribute `encoding` among [q, end), the XML
// declaration's body (which begins with a space); null when it has none.
// The word is looked for rather than the body parsed, so that a converted
// body finds it where the deck's did: the look-alike pass may make letters
// of bytes beyond ASCII, and a name the deck broke off whole. With
// `lookAlikes` the body is read as that pass writes it.
std::string_view encodingIn(const char* q, const char* end, bool lookAlikes) {
    constexpr std::size_t kWordSize = std::string_view("encoding").size();
    for (std::string_view body = between(q, end);;) {
        std::size_t at = encodingWord(body, 1, lookAlikes);
        if (at == std::string_view::npos) return {};
        const char* p = body.data() + at;
        body.remove_prefix(at + kWordSize);
        if (!isSpace(p[-1])) continue;
        const char* r = skipSpace(p + kWordSize, end);
        if (r == end || *r != '=') continue;
        r = skipSpace(r + 1, end);
        if (r == end || (*r != '"' && *r != '\'')) continue;
        const char* value = r + 1;
        auto* close =
            static_cast<const char*>(std::memchr(value, *r, static_cast<std::size_t>(end - value)));
        if (close == nullptr) return {};
        return between(value, close);
    }
}

// `<?target ...?>`, holding anything but "?>" (a PHP template's code, with
// its "<" and "&&"), the XML declaration among them.
[[gnu::noinline]] Reading instruction(const char* p, const char* end, Ending ending, Tag& tag,
                                      bool lookAlikes) {
    tag.kind = Tag::Kind::instruction;
    tag.encoding = {};
    Reading r{Reading::wait};
    const char* q = nameAt(p + 2, end, ending, tag, r);
    if (q == nullptr) return r;
    // The target ends at a space or at "?>".
    if (q == end) return ranOff(ending);
    if (!isSpace(*q) && *q != '?') return kMalformed;
    for (; q != end; ++q) {
        if (*q == '>' && q[-1] == '?') {
            if (tag.name == "xml")
                tag.encoding = encodingIn(tag.name.data() + 3, q - 1, lookAlikes);
            return markupTo(p, q + 1);
        }
    }
    return ranOff(ending);
}

// The entity declaration at `q`, "<!ENTITY" and a space: its name and
// its text, when it is given in quotes (an external one has none), go to
// `tag.entities`. Where the reading goes on, or null when the text runs
// into `end`.
const char* entityDeclaration(const char* q, const char* end, Tag& tag) {
    q = skipSpace(q + 8, end);
    // A parameter entity ("%") serves the subset only.
    // The name, ASCII as all names here, ends at a space.
    if (q == end || !isNameStart(*q)) return q;
    const char* name = q;
    q = skipName(q, end);
    if (q == end || !isSpace(*q)) return q;
    const char* nameEnd = q;
    std::string_view text;
    q = skipSpace(q, end);
    if (q != end && (*q == '"' || *q == '\'')) {
        auto* close =
            static_cast<const char*>(std::memchr(q + 1, *q, static_cast<std::size_t>(end - q - 1)));
        if (close == nullptr) return nullptr;
        text = between(q + 1, close);
        q = close + 1;
    }
    tag.entities.push_back({between(name, nameEnd), text});
    return q;
}

bool startsEntityDeclaration(const char* q, const char* end) {
    return startsWith(q, end, "<!ENTITY") && q + 8 != end && isSpace(q[8]);
}

// The internal subset from `q`, just past its "[": its declarations,
// comments and quoted values may hold anything. Where its "]" stands, or
// null when it runs into `end`. The general entities it declares go to
// `tag.entities`.
const char* subset(const char* q, const char* end, Tag& tag) {
    while (q != end) {
        if (*q == ']') return q;
        if (*q == '"' || *q == '\'') {
            auto* close = static_cast<const char*>(
                std::memchr(q + 1, *q, static_cast<std::size_t>(end - q - 1)));
            if (close == nullptr) return nullptr;
            q = close + 1;
        } else if (startsWith(q, end, "<!--")) {
            const char* body = q + 4;
            for (q = body; q != end && !startsWith(q, end, "-->"); ++q) {
            }
            if (q == end) return nullptr;
            q += 3;
        } else if (startsEntityDeclaration(q, end)) {
            q = entityDeclaration(q, end, tag);
            if (q == nullptr) return nullptr;
        } else {
            ++q;
        }
    }
    return nullptr;
}

// `<!DOCTYPE name PUBLIC "..." "..." [subset]>`.
[[gnu::noinline]] Reading doctype(const char* p, const char* end, Ending ending, Tag& tag) {
    tag.kind = Tag::Kind::doctype;
    tag.entities.clear();
    const char* q = p + 9;
    if (q == end) return ranOff(ending);
    if (!isSpace(*q)) return kMalformed;
    bool subsetRead = false;
    for (; q != end; ++q) {
        if (*q == '[' && !subsetRead) {
            q = subset(q + 1, end, tag);
            if (q == nullptr) return ranOff(ending);
            subsetRead = true;
            continue;
        }
        if (*q == '<' || *q == '[') return kMalformed;
        if (*q == '"' || *q == '\'') {
            auto* close = static_cast<const char*>(
                std::memchr(q + 1, *q, static_cast<std::size_t>(end - q - 1)));
            if (close == nullptr) return ranOff(ending);
            q = close;
        } else if (*q == '>') {
            return markupTo(p, q + 1);
        }
    }
    return ranOff(ending);
}

// Where a reader of a construct starts: the construct's first byte `p`,
// the text's end, the byte after the first `q`, and whether the text is
// final there (nothing more of it comes).
struct Construct {
    const char* p;
    const char* end;
    const char* q;
    bool final;
};

Construct constructAt(std::string_view text, Ending ending) {
    const char* p = text.data();
    return {p, p + text.size(), p + 1, ending != Ending::more};
}

}  // namespace

Reading readReference(std::string_view text, Ending ending) {
    auto [p, end, q, final] = constructAt(text, ending);
    static constexpr Reading bare{Reading::text, 1, Fault::bareAmpersand};
    if (q == end) return final ? bare : kWait;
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
        if (q == end) return final ? bare : kWait;
        if (q == digits || *q != ';') return bare;
        auto length = static_cast<std::size_t>(q + 1 - p);
        if (!isXmlChar(value)) return {Reading::text, length, Fault::noCharacter};
        return {Reading::markup, length, Fault::none, value};
    }
    if (!isNameStart(*q)) return bare;
    const char* name = q;
    while (q != end && isNameChar(*q)) ++q;
    if (q == end) return final ? bare : kWait;
    if (*q != ';') return bare;
    char32_t character = wmlEntity(between(name, q));
    return {Reading::markup, static_cast<std::size_t>(q + 1 - p),
            character != 0 ? Fault::none : Fault::undefinedEntity, character};
}

Reading readVariable(std::string_view text, Ending ending) {
    auto [p, end, q, final] = constructAt(text, ending);
    static constexpr Reading bare{Reading::text, 1, Fault::bareDollar};
    static constexpr Reading unclosed{Reading::text, 1, Fault::unclosedVariable};
    if (q == end) return final ? bare : kWait;
    if (*q == '$') return {Reading::markup, 2};
    if (isVariableStart(*q)) {
        while (q != end && isVariableChar(*q)) ++q;
        if (q == end && ending != Ending::input) return final ? bare : kWait;
        return markupTo(p, q);
    }
    if (*q != '(') return bare;
    ++q;
    if (q != end && !isVariableStart(*q)) return unclosed;
    while (q != end && isVariableChar(*q)) ++q;
    bool known = true;
    if (q != end && *q == ':') {
        const char* conversion = ++q;
        while (q != end && isLetter(*q)) ++q;
        known = isConversion(between(conversion, q));
    }
    if (q == end) return final ? unclosed : kWait;
    if (*q != ')') return unclosed;
    if (!known) return {Reading::text, 1, Fault::unknownConversion};
    return markupTo(p, q + 1);
}

namespace {

Reading readConstruct(std::string_view text, Ending ending, Tag& tag, bool lookAlikes) {
    auto [p, end, q, final] = constructAt(text, ending);
    static constexpr Reading bare{Reading::text, 1, Fault::bareLessThan};
    if (q == end) return final ? bare : kWait;
    switch (*q) {
        case '!':
            for (std::string_view opener : {"<!--", "<![CDATA["}) {
                if (!final && startsCut(p, end, opener)) return kWait;
                if (startsWith(p, end, opener)) {
                    tag.kind = opener.size() == 4 ? Tag::Kind::comment : Tag::Kind::cdata;
                    return {Reading::markup, opener.size()};
                }
            }
            if (!final && startsCut(p, end, "<!DOCTYPE")) return kWait;
            if (startsWith(p, end, "<!DOCTYPE")) return doctype(p, end, ending, tag);
            return bare;
        case '?':
            return instruction(p, end, ending, tag, lookAlikes);
        case '/':
            return endTag(p, end, ending, tag);
        default:
            if (isNameStart(*q)) return startTag(p, end, ending, tag);
            return bare;
    }
}

}  // namespace

Reading readTag(std::string_view text, Ending ending, Tag& tag, bool lookAlikes) {
    // The fields the construct's kind has are filled in below: a start
    // tag's attributes, an instruction's encoding, a DOCTYPE's entities.
    tag.kind = Tag::Kind::start;
    tag.name = {};
    tag.attributes.clear();
    tag.code.clear();
    Reading r = readConstruct(text, ending, tag, lookAlikes);
    if (r.result == Reading::markup) tag.bytes = std::string_view(text.data(), r.length);
    return r;
}

const char* readPlainTag(const char* p, const char* limit, Tag& tag) {
    const char* q = p + 1;
    const bool end = q != limit && *q == '/';
    q += end;
    if (q == limit || !isNameStart(*q)) return nullptr;
    const char* name = q;
    q = skipName(q, limit);
    const char* nameEnd = q;
    const bool empty = !end && q != limit && *q == '/';
    q += empty;
    if (q == limit || *q != '>') return nullptr;
    tag.kind = end ? Tag::Kind::end : empty ? Tag::Kind::empty : Tag::Kind::start;
    tag.name = between(name, nameEnd);
    tag.bytes = between(p, q + 1);
    tag.attributes.clear();
    tag.code.clear();
    return q + 1;
}

// The scanner and the converter.
namespace {

// The first byte of [p, end) that may start markup in character data, or
// `end`.
const char* findContentSpecial(const char* p, const char* end) {
    return findAnyOf<'<', '&', '$', ']'>(p, end);
}

const char* findValueSpecial(const char* p, const char* end) {
    return findAnyOf<'<', '&', '$'>(p, end);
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
// where the undecided rest begins. It keeps the streaming states (content,
// a comment's body, a CDATA section's body); a construct at "<", "&" or
// "$" is read whole by the functions of reading.h.
template <class Sink>
class Reader::Scanner {
public:
    Scanner(Reader& reader, std::string_view buffer, bool last, Sink& sink)
        : reader_(reader),
          begin_(buffer.data()),
          end_(buffer.data() + buffer.size()),
          last_(last),
          sink_(sink) {}

    // How many bytes of the buffer were given out; the rest waits.
    std::size_t run() {
        const char* p = begin_;
        while (p != end_) {
            Step step = reader_.state_ == State::content ? content(p) : inConstruct(p);
            if (step.waits) return static_cast<std::size_t>(step.at - begin_);
            p = step.at;
        }
        return static_cast<std::size_t>(end_ - begin_);
    }

private:
    // Where one step of reading leaves the buffer: read on from `at`, or
    // wait for more input with the undecided rest starting at `at`.
    struct Step {
        const char* at;
        bool waits = false;
    };
    static Step waitFrom(const char* p) { return {p, true}; }

    Step content(const char* p) {
        const char* special = findContentSpecial(p, end_);
        give(SpanKind::text, p, special);
        if (special == end_) return {end_};
        switch (*special) {
            case '<':
                return lessThan(special);
            case '&': {
                // (reference() sets entity_ before giveOut reads it.)
                Reading r = reference(readReference(bounded(special), endingAt(special)), special);
                return giveOut(r, special, entity_);
            }
            case '$':
                return giveOut(readVariable(bounded(special), endingAt(special)), special);
            default:
                return bracket(special);
        }
    }

    // The states but content, apart from its path, which most bytes take.
    [[gnu::noinline]] Step inConstruct(const char* p) {
        switch (reader_.state_) {
            case State::comment:
                return commentBody(p);
            case State::cdata:
                return cdataBody(p);
            case State::code:
                return codeBody(p);
            case State::instruction:
                return instructionBody(p);
            default:
                return doctypeBody(p);
        }
    }

    // A construct at `p` must end within kLookahead bytes to count.
    std::string_view bounded(const char* p) const {
        auto size = static_cast<std::size_t>(end_ - p);
        return {p, std::min(size, kLookahead)};
    }
    Ending endingAt(const char* p) const {
        if (static_cast<std::size_t>(end_ - p) >= kLookahead) return Ending::lookahead;
        return last_ ? Ending::input : Ending::more;
    }

    // A named reference is defined when WML or the deck's DOCTYPE defines
    // it. A WAP gateway's compiler refuses the DOCTYPE's in text, and in an
    // attribute value cuts the value after one and escapes its text twice,
    // so the conversion writes its text in its place where it can: `entity_`
    // is then the entity, else null.
    Reading reference(Reading r, const char* p) {
        entity_ = nullptr;
        if (r.fault != Fault::undefinedEntity) return r;
        std::string_view name(p + 1, r.length - 2);
        for (const DeclaredEntity& entity : reader_.entities_) {
            if (entity.name != name) continue;
            r.fault = entity.fault;
            if (entity.fault == Fault::declaredEntity) entity_ = &entity;
            break;
        }
        return r;
    }

    // Gives out the reference or variable read at `p` as one span, or
    // waits for it.
    Step giveOut(const Reading& r, const char* p, const DeclaredEntity* entity = nullptr,
                 std::string_view detail = {}) {
        if (r.result == Reading::wait) return waitFrom(p);
        SpanKind kind = r.result == Reading::markup ? SpanKind::reference : SpanKind::text;
        if (entity != nullptr) {
            kind = SpanKind::entity;
            detail = entity->text;
        }
        give(kind, p, p + r.length, r.fault, detail);
        return {p + r.length};
    }

    // "]]>" may not stand in character data.
    Step bracket(const char* p) {
        if (!last_ && startsCut(p, end_, "]]>")) return waitFrom(p);
        if (startsWith(p, end_, "]]>")) {
            give(SpanKind::text, p, p + 3, Fault::cdataEnd);
            return {p + 3};
        }
        give(SpanKind::text, p, p + 1);
        return {p + 1};
    }

    Step lessThan(const char* p) {
        std::string_view bytes = bounded(p);
        if (const char* end = readPlainTag(p, p + bytes.size(), reader_.tag_)) {
            sink_.tag(reader_.tag_);
            give(SpanKind::markup, p, end);
            return {end};
        }
        return construct(p);
    }

    // A construct at "<" but the plain tags.
    Step construct(const char* p) {
        Tag& tag = reader_.tag_;
        if (p + 1 != end_ && (p[1] == '?' || p[1] == '%')) {
            CodeOpener opener = readCodeOpener(bounded(p), endingAt(p));
            if (opener.result == Reading::wait) return waitFrom(p);
            if (opener.result == Reading::markup) return code(p, opener);
        }
        Reading r = readTag(bounded(p), endingAt(p), tag, reader_.lookAlikes_);
        if (r.fault == Fault::longTag && (p[1] == '?' || p[1] == '!')) return longConstruct(p);
        if (r.result != Reading::markup)
            return giveOut(r, p, nullptr,
                           r.fault == Fault::unquotedValue ? tag.unquoted : std::string_view());
        const char* end = p + r.length;
        sink_.tag(tag);
        switch (tag.kind) {
            case Tag::Kind::comment:
            case Tag::Kind::cdata:
                give(SpanKind::opening, p, end);
                reader_.state_ = tag.kind == Tag::Kind::comment ? State::comment : State::cdata;
                return {end};
            case Tag::Kind::start:
            case Tag::Kind::empty:
                // The values' references pass; the rest of a value is text.
                nextCode_ = 0;
                for (const Attribute& attribute : tag.attributes) {
                    if (attribute.repeated) {
                        const char* name = attribute.name.data();
                        tagMarkup(p, name);
                        p = name + attribute.name.size();
                        give(SpanKind::markup, name, p, Fault::repeatedAttribute);
                    }
                    tagMarkup(p, attribute.value.data());
                    attributeValue(attribute.value);
                    p = attribute.value.data() + attribute.value.size();
                }
                tagMarkup(p, end);
                return {end};
            case Tag::Kind::instruction:
                if (tag.encoding.data() != nullptr) {
                    give(SpanKind::markup, p, tag.encoding.data());
                    p = tag.encoding.data() + tag.encoding.size();
                    give(SpanKind::encoding, tag.encoding.data(), p);
                }
                break;
            case Tag::Kind::doctype:
                if (!reader_.doctypeRead_) {
                    reader_.forgetEntities();
                    keepEntities(tag.entities);
                }
                reader_.doctypeRead_ = true;
                break;
            default:
                break;
        }
        give(SpanKind::markup, p, end);
        return {end};
    }

    // What the conversion may make of a reference to the entity `name`
    // with `text`: write the text in its place (declaredEntity), or not.
    static Fault entityFault(std::string_view name, std::string_view text) {
        if (text.data() == nullptr || text.find_first_of("<&%$") != text.npos ||
            text.find("]]>") != text.npos)
            return Fault::markupEntity;
        if (text.size() > longestEntityText(name.size())) return Fault::longEntity;
        return Fault::declaredEntity;
    }

    // An instruction or DOCTYPE too long to read whole: it streams, to its
    // "?>" or its ">" (readTag found it well begun: a target and a space,
    // "<!DOCTYPE" and a space).
    Step longConstruct(const char* p) {
        const bool instruction = p[1] == '?';
        const char* opened = p + (instruction ? 2 : 9);
        give(SpanKind::markup, p, opened);
        reader_.state_ = instruction ? State::instruction : State::doctype;
        reader_.doctype_ = {};
        if (!instruction && !reader_.doctypeRead_) reader_.forgetEntities();
        return {opened};
    }

    Step instructionBody(const char* p) {
        const char* q = bodyTo(p, '?', SpanKind::markup);
        if (q == nullptr) return {end_};
        if (q + 1 == end_) {
            if (!last_) return waitFrom(q);
            give(SpanKind::markup, q, end_);
            return {end_};
        }
        if (q[1] != '>') {
            give(SpanKind::markup, q, q + 1);
            return {q + 1};
        }
        give(SpanKind::markup, q, q + 2);
        reader_.state_ = State::content;
        return {q + 2};
    }

    // A DOCTYPE's head, internal subset and tail, with the quoted values
    // and comments in them; an entity declaration in the subset is read
    // whole, within the look-ahead.
    Step doctypeBody(const char* p) {
        Doctype& d = reader_.doctype_;
        for (const char* q = p; q != end_; ++q) {
            const char c = *q;
            if (d.quote != 0) {
                if (c == d.quote) d.quote = 0;
                continue;
            }
            if (d.comment) {
                if (!last_ && startsCut(q, end_, "-->")) return doctypeWait(p, q);
                if (startsWith(q, end_, "-->")) {
                    d.comment = false;
                    q += 2;
                }
                continue;
            }
            if (c == '"' || c == '\'') {
                d.quote = c;
                continue;
            }
            if (d.part == Doctype::subset) {
                if (c == ']') d.part = Doctype::tail;
                if (c != '<') continue;
                const char* window = q + std::min<std::size_t>(end_ - q, kLookahead);
                if (!last_ && window == end_ &&
                    (startsCut(q, end_, "<!--") || startsCut(q, end_, "<!ENTITY ")))
                    return doctypeWait(p, q);
                if (startsWith(q, end_, "<!--")) {
                    d.comment = true;
                    q += 3;
                } else if (startsEntityDeclaration(q, window)) {
                    Tag& tag = reader_.tag_;
                    tag.entities.clear();
                    const char* after = entityDeclaration(q, window, tag);
                    if (after == nullptr && !last_ && window == end_) return doctypeWait(p, q);
                    if (after != nullptr) {
                        if (!reader_.doctypeRead_) keepEntities(tag.entities);
                        q = after - 1;
                    }
                }
                continue;
            }
            if (d.part == Doctype::head && c == '[') d.part = Doctype::subset;
            if (c == '>' && d.part != Doctype::subset) {
                give(SpanKind::markup, p, q + 1);
                reader_.state_ = State::content;
                reader_.doctypeRead_ = true;
                return {q + 1};
            }
        }
        give(SpanKind::markup, p, end_);
        return {end_};
    }

    Step doctypeWait(const char* p, const char* q) {
        give(SpanKind::markup, p, q);
        return waitFrom(q);
    }

    // The entities a DOCTYPE declares, as far as kLookahead bytes of them.
    void keepEntities(const std::vector<std::pair<std::string_view, std::string_view>>& declared) {
        for (auto [name, text] : declared) {
            reader_.entitiesSize_ += name.size() + text.size();
            if (reader_.entitiesSize_ > kLookahead) return;
            reader_.entities_.push_back(
                {std::string(name), std::string(text), entityFault(name, text)});
        }
    }

    // Template code in content, from its opener at `p`: the code streams.
    Step code(const char* p, const CodeOpener& opener) {
        const char* opened = p + opener.length;
        Tag& tag = reader_.tag_;
        tag.kind = Tag::Kind::code;
        tag.bytes = between(p, opened);
        tag.name = {};
        sink_.tag(tag);
        give(SpanKind::code, p, opened);
        reader_.code_ = CodeLexer(opener.language);
        reader_.state_ = State::code;
        return {opened};
    }

    Step codeBody(const char* p) {
        const char* close = reader_.code_.close(p, end_);
        if (close == nullptr) {
            give(SpanKind::code, p, end_);
            return {end_};
        }
        give(SpanKind::code, p, close);
        reader_.state_ = State::content;
        return {close};
    }

    // A tag's markup in [p, to), with the template code among its
    // attributes that stands there (most tags have none).
    [[gnu::always_inline]] void tagMarkup(const char* p, const char* to) {
        if (!reader_.tag_.code.empty()) p = codeInTag(p, to);
        give(SpanKind::markup, p, to);
    }

    // Gives out the markup and code of [p, to) up to the last block there,
    // and says where the markup after it begins.
    [[gnu::noinline]] const char* codeInTag(const char* p, const char* to) {
        const std::vector<std::string_view>& code = reader_.tag_.code;
        for (; nextCode_ < code.size() && code[nextCode_].data() < to; ++nextCode_) {
            const char* block = code[nextCode_].data();
            give(SpanKind::markup, p, block);
            p = block + code[nextCode_].size();
            give(SpanKind::code, block, p);
        }
        return p;
    }

    // An attribute value's references and template code pass; the rest is
    // text, where "<" may not stand.
    void attributeValue(std::string_view value) {
        const char* p = value.data();
        const char* end = p + value.size();
        quote_ = p[-1];
        while (p != end) {
            const char* special = findValueSpecial(p, end);
            give(SpanKind::text, p, special);
            if (special == end) break;
            Reading r{Reading::text, 1, Fault::lessThanInValue};
            std::string_view rest(special, static_cast<std::size_t>(end - special));
            entity_ = nullptr;
            if (*special == '&') r = reference(readReference(rest, Ending::input), special);
            if (*special == '$') r = readVariable(rest, Ending::input);
            if (*special == '<') {
                // The tag's reading found the code whole, closed before the
                // value's end (which is no cut: the value ends at its quote).
                Reading code = codeAt(special, end, Ending::lookahead);
                if (code.result == Reading::markup) {
                    give(SpanKind::code, special, special + code.length);
                    p = special + code.length;
                    continue;
                }
            }
            giveOut(r, special, entity_);
            p = special + r.length;
        }
        quote_ = 0;
    }

    // A comment's body passes as it is, up to "-->"; any other "--" is a
    // fault, reported once per run of hyphens.
    Step commentBody(const char* p) {
        const char* hyphen = bodyTo(p, '-', SpanKind::markup);
        if (hyphen == nullptr) return {end_};
        const char* run = hyphen;
        while (run != end_ && *run == '-') ++run;
        auto length = run - hyphen;
        bool& reported = reader_.hyphensReported_;
        Fault fault = reported ? Fault::none : Fault::doubleHyphen;
        if (run == end_ && !last_) {
            // The run may go on: keep its last two hyphens, which may yet
            // be the end of the comment.
            if (length <= 2) return waitFrom(hyphen);
            give(SpanKind::markup, hyphen, run - 2, fault);
            reported = true;
            return {run - 2};
        }
        reported = false;
        if (length >= 2 && run != end_ && *run == '>') {
            if (length > 2) give(SpanKind::markup, hyphen, run - 2, fault);
            give(SpanKind::markup, run - 2, run + 1);
            reader_.state_ = State::content;
            return {run + 1};
        }
        give(SpanKind::markup, hyphen, run, length >= 2 ? fault : Fault::none);
        return {run};
    }

    Step cdataBody(const char* p) {
        const char* bracket = bodyTo(p, ']', SpanKind::cdata);
        if (bracket == nullptr) return {end_};
        if (!last_ && startsCut(bracket, end_, "]]>")) return waitFrom(bracket);
        if (startsWith(bracket, end_, "]]>")) {
            give(SpanKind::markup, bracket, bracket + 3);
            reader_.state_ = State::content;
            return {bracket + 3};
        }
        give(SpanKind::cdata, bracket, bracket + 1);
        return {bracket + 1};
    }

    // Gives out the body of a construct from `p` up to the next `c`, as
    // `kind`, and says where that `c` stands: null when the buffer holds
    // none, the whole rest then given.
    const char* bodyTo(const char* p, char c, SpanKind kind) {
        auto* at = static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end_ - p)));
        give(kind, p, at != nullptr ? at : end_);
        return at;
    }

    // The one way a span leaves the reader; an empty one only to carry a
    // fault.
    void give(SpanKind kind, const char* from, const char* to, Fault fault = Fault::none,
              std::string_view detail = {}) {
        // An empty encoding still goes out: the output may need one there.
        if (from == to && fault == Fault::none && kind != SpanKind::encoding) return;
        sink_.span({std::string_view(from, static_cast<std::size_t>(to - from)), kind, fault,
                    detail, quote_});
    }

    Reader& reader_;
    const char* begin_;
    const char* end_;
    bool last_;
    Sink& sink_;
    char quote_ = 0;  // the delimiter of the attribute value being given out
    const DeclaredEntity* entity_ = nullptr;  // the last reference's, when its text takes its place
    std::size_t nextCode_ = 0;                // the tag's first code block not given out
};

template <class Sink>
void Reader::feed(std::string_view piece, bool last, Sink& sink) {
    if (carry_.empty()) {
        std::size_t used = Scanner<Sink>(*this, piece, last, sink).run();
        sink.released();
        carry_.assign(piece.substr(used));
    } else {
        carry_.append(piece);
        std::size_t used = Scanner<Sink>(*this, carry_, last, sink).run();
        sink.released();
        carry_.erase(0, used);
    }
}

void Reader::read(std::string_view piece, SpanSink& sink) {
    feed(piece, false, sink);
}

void Reader::finish(SpanSink& sink) {
    feed({}, true, sink);
    if (state_ == State::comment) sink.span({{}, SpanKind::markup, Fault::unclosedComment, {}});
    if (state_ == State::cdata) sink.span({{}, SpanKind::markup, Fault::unclosedCdata, {}});
    // PHP lets a file end in its code, but not in a string or comment.
    if (state_ == State::code && code_.language() != CodeLanguage::php)
        sink.span({{}, SpanKind::markup, Fault::unclosedAsp, {}});
    if (state_ == State::code && code_.language() == CodeLanguage::php && code_.insideLiteral())
        sink.span({{}, SpanKind::markup, Fault::unclosedPhpLiteral, {}});
    if (state_ == State::instruction || state_ == State::doctype)
        sink.span({{}, SpanKind::markup, Fault::unclosedTag, {}});
    state_ = State::content;
    hyphensReported_ = false;
    doctypeRead_ = false;
    forgetEntities();
}

DeclaredCharset declaredCharset(std::string_view name) {
    auto is = [&](std::string_view known) {
        return std::equal(name.begin(), name.end(), known.begin(), known.end(),
                          [](char a, char b) { return (a | 0x20) == (b | 0x20); });
    };
    auto startsAs = [&](std::string_view prefix) {
        return name.size() >= prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), name.begin(),
                          [](char a, char b) { return (a | 0x20) == (b | 0x20); });
    };
    if (is("utf-8") || is("utf8")) return DeclaredCharset::utf8;
    if (is("windows-1251") || is("cp1251") || is("x-cp1251")) return DeclaredCharset::windows1251;
    for (std::string_view wide :
         {"utf-16", "utf16", "utf-32", "utf32", "ucs-2", "ucs2", "ucs-4", "ucs4", "iso-10646-ucs"})
        if (startsAs(wide)) return DeclaredCharset::wide;
    return DeclaredCharset::otherAscii;
}

// Runs the spans of one buffer through the two converters, a run of
// neighbouring text and markup at a time: the text converter takes the run
// in one pass, the markup in it marked for the converter without the
// escapes, so that the short spans between tags cost no call of their own.
class MarkupConverter::Writer final : public SpanSink {
public:
    Writer(MarkupConverter& converter, char* out) : converter_(converter), out_(out) {}

    void span(const Span& span) override {
        // Most spans are text or markup that joins the run before it.
        if (((span.kind >= SpanKind::cdata && span.kind != SpanKind::code) ||
             converter_.outsideCdata_) &&
            unusual(span))
            return;
        if (span.kind == SpanKind::code) return code(span.bytes);
        if (span.bytes.empty()) return;
        add(span.bytes.data(), span.bytes.data() + span.bytes.size(), span.kind != SpanKind::text);
    }

    void released() override { flush(); }

    char* finish() {
        flush();
        return out_;
    }

private:
    // A span that the output writes otherwise than it stands; false when
    // it joins the run after all.
    [[gnu::noinline]] bool unusual(const Span& span) {
        if (converter_.references_ && span.kind == SpanKind::cdata) {
            flush();
            cdata(span.bytes);
            return true;
        }
        // A value holding 0x98, where the filter's readers put a character
        // Windows-1251 lacks, is no encoding's name, and stays: the filter
        // puts those characters back over their markers, in order.
        if (span.kind == SpanKind::encoding && span.bytes.find('\x98') == std::string_view::npos &&
            converter_.declaresWrongly(span.bytes)) {
            flush();
            out_ = write(out_, "utf-8");
            return true;
        }
        if (converter_.outsideCdata_) {
            // The section's "]]>", which the output has already written; or
            // the end of the input inside the section, which the output
            // leaves open as the input did.
            converter_.outsideCdata_ = false;
            flush();
            if (span.fault == Fault::unclosedCdata) out_ = write(out_, "<![CDATA[");
            return true;
        }
        if (span.kind == SpanKind::entity) {
            flush();
            entity(span.detail, span.quote);
            return true;
        }
        return false;
    }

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

    // An entity's text in place of its reference, as text; in an attribute
    // value the value's quote stays a reference, whatever the escapes.
    void entity(std::string_view text, char quote) {
        for (;;) {
            std::size_t at = quote != 0 ? text.find(quote) : text.npos;
            out_ = converter_.text_.convert(text.substr(0, at), out_);
            if (at == text.npos) return;
            out_ = write(out_, quote == '"' ? "&quot;" : "&#x27;");
            text.remove_prefix(at + 1);
        }
    }

    static char* write(char* out, std::string_view bytes) {
        std::memcpy(out, bytes.data(), bytes.size());
        return out + bytes.size();
    }

    // Adds [from, to) to the run, as markup when `markup`: a span that does
    // not follow the run starts a new one, and a run is converted when it
    // reaches kRun bytes.
    void add(const char* from, const char* to, bool markup) {
        if (from != end_) {
            flush();
            start_ = end_ = from;
        }
        if (to - start_ > kRun) return addLong(to, markup);
        if (markup) mark(end_, to);
        end_ = to;
    }

    [[gnu::noinline]] void addLong(const char* to, bool markup) {
        while (to - start_ > kRun) {
            const char* cut = start_ + kRun;
            if (markup && end_ != cut) mark(end_, cut);
            end_ = cut;
            flush();
        }
        if (markup) mark(end_, to);
        end_ = to;
    }

    // Marks [from, to), within the run and not empty, as markup.
    void mark(const char* from, const char* to) {
        const auto at = static_cast<std::size_t>(from - start_);
        const auto last = static_cast<std::size_t>(to - start_) - 1;
        const std::uint64_t head = ~std::uint64_t{0} << at % 64;
        const std::uint64_t tail = ~std::uint64_t{0} >> (63 - last % 64);
        if (at / 64 == last / 64) {
            marks_[at / 64] |= head & tail;
            return;
        }
        marks_[at / 64] |= head;
        std::fill(&marks_[at / 64 + 1], &marks_[last / 64], ~std::uint64_t{0});
        marks_[last / 64] |= tail;
    }

    [[gnu::noinline]] void flush() {
        if (start_ == end_) return;
        auto size = static_cast<std::size_t>(end_ - start_);
        out_ = converter_.text_.convert(std::string_view(start_, size), marks_.data(),
                                        converter_.markup_, out_);
        std::fill_n(marks_.begin(), (size + 63) / 64, 0);
        start_ = end_;
    }

    // Template code is written in its file's charset, but for a
    // Windows-1251 file's in `uni`, whose output is UTF-8 whole.
    [[gnu::noinline]] void code(std::string_view bytes) {
        flush();
        if (converter_.codeFromUtf8_ || !converter_.references_)
            out_ = converter_.utf8_.convert(bytes, out_);
        else
            out_ = write(out_, bytes);
    }

    // The longest run converted at once: its marks stay in the cache.
    static constexpr std::ptrdiff_t kRun = 8192;

    MarkupConverter& converter_;
    char* out_;
    const char* start_ = nullptr;  // the run not yet converted
    const char* end_ = nullptr;
    std::array<std::uint64_t, kRun / 64> marks_{};  // bit i for start_[i], set where it is markup
};

namespace {
ConversionOptions withoutEscapes(ConversionOptions options) {
    options.amp = options.dollar = options.quote = options.apostr = options.bolmen = false;
    return options;
}
}  // namespace

MarkupConverter::MarkupConverter(const ConversionOptions& options)
    : reader_(options.lat),
      text_(options),
      markup_(withoutEscapes(options)),
      utf8_(ConversionOptions{}),  // the first-run state: UTF-8, nothing else
      references_(options.mode != EncodingMode::uni) {}

bool MarkupConverter::declaresWrongly(std::string_view charset) const {
    // The name as the output will have it.
    std::string written(charset);
    if (reader_.lookAlikes_)
        std::transform(written.begin(), written.end(), written.begin(), latinTwin);
    DeclaredCharset declared = declaredCharset(written);
    return references_ ? declared == DeclaredCharset::wide : declared != DeclaredCharset::utf8;
}

char* MarkupConverter::convert(std::string_view piece, char* out) {
    Writer writer(*this, out);
    reader_.feed(withoutControls(piece, kept_), false, writer);
    return writer.finish();
}

char* MarkupConverter::finish(char* out) {
    Writer writer(*this, out);
    reader_.finish(writer);
    return writer.finish();
}

std::string convertMarkup(std::string_view text, const ConversionOptions& options) {
    MarkupConverter converter(options);
    return wholeText(MarkupConverter::maxOutputSize(text.size()),
                     [&](char* out) { return converter.finish(converter.convert(text, out)); });
}

}  // namespace velmora::markup
