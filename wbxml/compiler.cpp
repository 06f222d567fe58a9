#include "compiler.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstring>
#include <deque>
#include <numeric>
#include <span>
#include <string_view>
#include <thread>
#include <utility>

#include "gateway_charsets.h"
#include "markup.h"
#include "reading.h"
#include "string_table.h"
#include "tokens.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora::wbxml {
namespace {

using namespace tokens;
using detail::appendUintvar;
using detail::Piece;
using markup::Fault;
using markup::Span;
using markup::SpanKind;
using markup::Tag;

constexpr std::size_t kMaxDepth = 1000;

// The C library's classes in the C locale, which the gateway's string
// handling uses: ASCII only.
bool isSpace(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool isAlpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAlnum(int c) {
    return isAlpha(c) || (c >= '0' && c <= '9');
}
int at(std::string_view s, std::size_t i) {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : -1;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The first place in `s` from `i` on where white space may need shrinking:
// a byte below a space, or a space or below followed by another. A space
// alone before a word, which is most of them, stays as it is. Eight bytes
// at a time: a byte under N borrows in x - N.., one of 0x80 and above (a
// letter's) is masked out by ~x, and the lowest bit left marks the first
// such byte (a borrow may mark one more after it, which the caller looks
// at and passes). Each word's last byte pairs with the next word's first,
// so the words overlap by one.
std::size_t nextBlankRun(std::string_view s, std::size_t i) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kFirstSeven = 0x0080808080808080ull;
    auto below = [&](std::uint64_t x, std::uint64_t n) { return (x - n * kOnes) & ~x; };
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= s.size(); i += 7) {
            std::uint64_t x;
            std::memcpy(&x, s.data() + i, 8);
            const std::uint64_t low = below(x, 0x21) & 0x80 * kOnes;
            const std::uint64_t marked = (below(x, 0x20) | (low & low >> 8)) & kFirstSeven;
            if (marked != 0) return i + static_cast<std::size_t>(std::countr_zero(marked) / 8);
        }
    }
    auto low = [&](std::size_t k) { return static_cast<unsigned char>(s[k]) <= ' '; };
    while (i < s.size() && !(static_cast<unsigned char>(s[i]) < ' ' ||
                             (s[i] == ' ' && i + 1 < s.size() && low(i + 1))))
        ++i;
    return i;
}

// The gateway's text clean-ups, quirks and all: a run of white space is
// one space, but a run of two keeps its second character as it stands.
void appendShrunk(std::string& out, std::string_view s) {
    std::size_t done = 0;
    for (std::size_t i = nextBlankRun(s, 0); i < s.size(); i = nextBlankRun(s, i)) {
        if (!isSpace(static_cast<unsigned char>(s[i]))) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < s.size() && isSpace(static_cast<unsigned char>(s[end]))) ++end;
        if (s[i] != ' ' || end - i > 2) {
            out.append(s.substr(done, i - done));
            out += ' ';
            if (end - i == 2) out += s[i + 1];
            done = end;
        }
        i = end;
    }
    out.append(s.substr(done));
}
template <typename Kept>
std::string_view stripped(std::string_view s, Kept kept) {
    std::size_t start = 0, end = s.size();
    while (start < end && !kept(at(s, start))) ++start;
    while (end > start && !kept(at(s, end - 1))) --end;
    return s.substr(start, end - start);
}
std::string_view stripBlanks(std::string_view s) {
    return stripped(s, [](int c) { return !isSpace(c); });
}
bool onlyBlanks(std::string_view s) {
    // The gateway stops at a NUL, as a C string ends there.
    for (char c : s) {
        if (c == 0) break;
        if (!isSpace(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// A C string's view: the gateway takes node contents as C strings.
std::string_view cString(std::string_view s) {
    return s.substr(0, std::min(s.size(), s.find('\0')));
}

// ---------------------------------------------------------------------------
// The deck as the XML parser the gateway uses gives it: a tree of elements,
// text, CDATA sections and the other nodes (comments, instructions) that
// split the text between them.

// The texts of the nodes and the values are Pieces of Document::bytes, and
// the attributes and their parts stretches of Document's flat vectors: a
// deck is some two nodes a tag, and none of them is allocated alone.
struct AttributePart {
    bool entity = false;  // an entity the DOCTYPE declares, else text
    Piece text;           // the text, else the entity's index
    std::size_t index = 0;
};

struct Attribute {
    std::string_view name;                   // WML's, in kAttributes
    std::uint32_t firstPart = 0, parts = 0;  // none for an empty value
};

struct Node {
    enum class Kind : unsigned char { element, text, cdata, other } kind = Kind::element;
    std::uint8_t element = 0;  // an element's place in kElements
    Piece content;             // a text's or CDATA section's
    std::uint32_t firstAttribute = 0, attributes = 0;
    int first = -1, next = -1;  // the first child, the next sibling
    std::uint32_t tag = 0;      // an element's start tag's number
    std::uint32_t offset = 0;

    std::string_view name() const { return kElements[element].text; }
    unsigned char token() const { return kElements[element].token; }
};
static_assert(std::size(kElements) <= 256);

struct Entity {
    std::string name;
    std::string content;      // as declared, character references resolved
    bool referenced = false;  // in an attribute value: the parser has read it
};

// A text that is one stretch of the deck as it came stays there: its Piece
// has kInDeck set in its offset.
constexpr std::uint32_t kInDeck = 0x80000000;
static_assert(kMaxDeckBytes < kInDeck);

struct Document {
    std::string_view deck;
    std::string bytes;
    std::vector<Node> nodes;
    std::vector<Attribute> attributes;
    std::vector<AttributePart> parts;
    int root = -1;
    std::uint32_t publicId = kWml11;
    std::vector<Entity> entities;

    std::string_view text(Piece p) const {
        if (p.offset & kInDeck) return deck.substr(p.offset & ~kInDeck, p.size);
        return p.in(bytes);
    }
    std::span<const Attribute> attributesOf(const Node& n) const {
        return std::span(attributes).subspan(n.firstAttribute, n.attributes);
    }
    std::span<const AttributePart> partsOf(const Attribute& a) const {
        return std::span(parts).subspan(a.firstPart, a.parts);
    }

    int entity(std::string_view name) const {
        for (std::size_t i = 0; i < entities.size(); ++i)
            if (entities[i].name == name) return static_cast<int>(i);
        return -1;
    }
};

struct RefusedError {
    Refusal refusal;
};

// Names are short: a loop over them costs less than a call of memcmp.
constexpr bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The names of a table of tokens by a hash, each at its first place in
// the table: open addressing in a fixed array made as the program is
// compiled, so that a tag's names are found with a probe or two each.
template <std::size_t Slots>
class NameIndex {
public:
    template <typename Entry, std::size_t N, typename NameOf>
    consteval NameIndex(const Entry (&table)[N], NameOf nameOf) {
        static_assert(N < kEmpty && 2 * N <= Slots);
        places_.fill(kEmpty);
        for (std::size_t i = 0; i < N; ++i) {
            std::size_t slot = hash(nameOf(table[i]));
            while (places_[slot] != kEmpty && nameOf(table[places_[slot]]) != nameOf(table[i]))
                slot = (slot + 1) % Slots;
            if (places_[slot] == kEmpty) places_[slot] = static_cast<std::uint8_t>(i);
        }
    }
    // The first place of `name` in the table, or none.
    template <typename Entry, std::size_t N, typename NameOf>
    std::optional<std::uint8_t> find(std::string_view name, const Entry (&table)[N],
                                     NameOf nameOf) const {
        for (std::size_t slot = hash(name);; slot = (slot + 1) % Slots) {
            const std::uint8_t place = places_[slot];
            if (place == kEmpty) return std::nullopt;
            if (sameName(nameOf(table[place]), name)) return place;
        }
    }

private:
    static constexpr std::uint8_t kEmpty = 0xFF;
    static constexpr std::size_t hash(std::string_view s) {
        if (s.empty()) return 0;
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
        return (s.size() * 31 + byte(0) * 7 + byte(s.size() / 2) * 3 + byte(s.size() - 1)) % Slots;
    }
    std::array<std::uint8_t, Slots> places_{};
};

constexpr auto elementText = [](const Token& t) { return t.text; };
constexpr auto attributeName = [](const AttributeToken& t) { return t.name; };
constexpr NameIndex<128> kElementIndex(kElements, elementText);
constexpr NameIndex<256> kAttributeIndex(kAttributes, attributeName);

// The place in kElements of WML's element of that name, or none.
std::optional<std::uint8_t> elementNamed(std::string_view name) {
    return kElementIndex.find(name, kElements, elementText);
}
// The first of kAttributes with that name, or none.
const AttributeToken* attributeNamed(std::string_view name) {
    const std::optional<std::uint8_t> place =
        kAttributeIndex.find(name, kAttributes, attributeName);
    return place ? &kAttributes[*place] : nullptr;
}

// The character a reference names ("&amp;", "&#x41F;"), or 0 for another
// entity.
char32_t referenced(std::string_view ref) {
    std::string_view body = ref.substr(1, ref.size() - 2);
    if (body.starts_with('#')) {
        char32_t c = 0;
        bool hex = body.size() > 1 && (body[1] == 'x');
        for (char d : body.substr(hex ? 2 : 1)) {
            unsigned v = d >= '0' && d <= '9'   ? static_cast<unsigned>(d - '0')
                         : d >= 'a' && d <= 'f' ? static_cast<unsigned>(d - 'a' + 10)
                         : d >= 'A' && d <= 'F' ? static_cast<unsigned>(d - 'A' + 10)
                                                : 0;
            c = c * (hex ? 16 : 10) + v;
            if (c > 0x10FFFF) return 0xFFFFFFFF;
        }
        return c;
    }
    if (body == "amp") return '&';
    if (body == "lt") return '<';
    if (body == "gt") return '>';
    if (body == "quot") return '"';
    if (body == "apos") return '\'';
    // The gateway writes these two as numeric references before it parses.
    if (body == "nbsp") return 0xA0;
    if (body == "shy") return 0xAD;
    return 0;
}

// Line ends as XML reads them: CR LF and a lone CR are LF.
void appendNormalized(std::string& out, std::string_view text, bool& lastWasCr) {
    if (text.find('\r') == std::string_view::npos) {
        out.append(lastWasCr && text.starts_with('\n') ? text.substr(1) : text);
        lastWasCr = false;
        return;
    }
    for (char c : text) {
        if (c == '\n' && lastWasCr) {
            lastWasCr = false;
            continue;
        }
        lastWasCr = c == '\r';
        out += c == '\r' ? '\n' : c;
    }
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
}

// ---------------------------------------------------------------------------
// The XML declaration and the DOCTYPE as strictly as the gateway's XML
// parser reads them (the markup reader takes any "<?xml ...?>" and any
// "<!DOCTYPE ...>" whole): each gives what is wrong with it, or nothing.

// The next UTF-8 character at s[i], moving i past it; U+FFFD for a bad one.
char32_t nextCharacter(std::string_view s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i++]);
    if (c < 0x80) return c;
    const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    char32_t code = c & (0x3F >> extra);
    for (int k = 0; k < extra && i < s.size(); ++k)
        code = code << 6 | (static_cast<unsigned char>(s[i++]) & 0x3F);
    return extra == 0 ? 0xFFFD : code;
}

// XML's (fifth edition's) name characters, as the parser takes them.
bool isNameStart(char32_t c) {
    return c == ':' || c == '_' || (c < 0x80 && isAlpha(static_cast<int>(c))) ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || c == 0x200C ||
           c == 0x200D || (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
           (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD && c != 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}
bool isNameCharacter(char32_t c) {
    return isNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040;
}

// Reads the declarations' parts at `at` in `s`, as XML spells them.
struct DeclarationReader {
    std::string_view s;
    std::size_t at = 0;

    bool space() {
        const std::size_t from = at;
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'))
            ++at;
        return at > from;
    }
    bool word(std::string_view w) {
        if (!s.substr(at).starts_with(w)) return false;
        at += w.size();
        return true;
    }
    bool name() {
        std::size_t i = at;
        if (i >= s.size() || !isNameStart(nextCharacter(s, i))) return false;
        for (std::size_t next = i; next < s.size() && isNameCharacter(nextCharacter(s, next));
             i = next) {
        }
        at = i;
        return true;
    }
    // A quoted literal whose characters all pass `allowed`; its body.
    template <typename Allowed>
    std::optional<std::string_view> literal(Allowed allowed) {
        if (at >= s.size() || (s[at] != '"' && s[at] != '\'')) return std::nullopt;
        const std::size_t close = s.find(s[at], at + 1);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view body = s.substr(at + 1, close - at - 1);
        for (char c : body)
            if (!allowed(c)) return std::nullopt;
        at = close + 1;
        return body;
    }
    bool equals() {
        space();
        if (!word("=")) return false;
        space();
        return true;
    }
};

// The longest name of a character set that the gateway's parser takes in
// the XML declaration ("utf-8" and 54 dots, say; one more and it refuses).
constexpr std::size_t kLongestEncodingName = 59;

// Why the gateway refuses the XML declaration `bytes`, or reads the deck
// otherwise than this compiler does; `rest` is the deck after it.
std::optional<std::string> badXmlDeclaration(std::string_view bytes, std::string_view rest) {
    const std::string kMalformed = "the XML declaration is malformed: ";
    DeclarationReader r{bytes, 5};  // past "<?xml"
    auto any = [](char) { return true; };
    if (!r.space() || !r.word("version") || !r.equals()) return kMalformed + "it names no version";
    auto version = r.literal(any);
    if (!version || !version->starts_with("1.") ||
        version->find_first_not_of("0123456789", 2) != std::string_view::npos)
        return kMalformed + "its version is not 1.x";
    bool spaced = r.space();
    std::optional<std::string_view> encoding;
    std::size_t afterEncoding = 0;  // past the name's closing quote in `bytes`
    if (spaced && r.word("encoding")) {
        if (!r.equals()) return kMalformed + "its encoding is not given as encoding=\"NAME\"";
        encoding = r.literal([](char c) {
            return isAlnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
        });
        if (!encoding || encoding->empty() || !isAlpha(static_cast<unsigned char>((*encoding)[0])))
            return kMalformed + "its encoding is no character set's name";
        // The gateway refuses a longer name, whatever set it names.
        if (encoding->size() > kLongestEncodingName)
            return kMalformed + "its encoding's name is over " +
                   std::to_string(kLongestEncodingName) +
                   " characters, more than the gateway reads";
        afterEncoding = r.at;
        spaced = r.space();
    }
    if (spaced && r.word("standalone")) {
        if (!r.equals())
            return kMalformed + "its standalone is not given as standalone=\"yes\" or \"no\"";
        auto value = r.literal(any);
        if (!value || (*value != "yes" && *value != "no"))
            return kMalformed + "its standalone is neither \"yes\" nor \"no\"";
        r.space();
    }
    if (!r.word("?>")) return kMalformed + "it holds more than version, encoding and standalone";
    // The gateway reads on from the name's closing quote in the set it names.
    if (encoding) return detail::misreadDeck(*encoding, bytes.substr(afterEncoding), rest);
    return std::nullopt;
}

std::optional<std::string> badDoctype(std::string_view bytes) {
    DeclarationReader r{bytes, 9};  // past "<!DOCTYPE"
    auto pubid = [](char c) {
        return isAlnum(static_cast<unsigned char>(c)) ||
               std::string_view(" \r\n-'()+,./:=?;!*#@$_%").find(c) != std::string_view::npos;
    };
    auto any = [](char) { return true; };
    if (!r.space() || !r.name()) return "it names no root element";
    bool spaced = r.space();
    if (spaced && r.word("PUBLIC")) {
        if (!r.space() || !r.literal(pubid))
            return "its public identifier is not in quotes or holds a character it may not";
        if (!r.space() || !r.literal(any)) return "its public identifier has no system identifier";
        spaced = r.space();
    } else if (spaced && r.word("SYSTEM")) {
        if (!r.space() || !r.literal(any)) return "its system identifier is not in quotes";
        spaced = r.space();
    }
    if (r.word("[")) {
        // The declarations of the internal subset.
        for (;;) {
            r.space();
            if (r.word("]")) break;
            if (r.word("<!--")) {
                const std::size_t end = bytes.find("-->", r.at);
                if (end == std::string_view::npos) return "a comment in it is not closed";
                r.at = end + 3;
            } else if (r.word("<?")) {
                const std::size_t end = bytes.find("?>", r.at);
                if (end == std::string_view::npos) return "an instruction in it is not closed";
                r.at = end + 2;
            } else if (r.word("%")) {
                if (!r.name() || !r.word(";")) return "a parameter entity reference in it is bad";
            } else if (r.word("<!ENTITY")) {
                if (!r.space()) return "an entity declaration in it is bad";
                if (r.word("%") && !r.space()) return "an entity declaration in it is bad";
                if (!r.name() || !r.space()) return "an entity declaration in it is bad";
                if (r.word("SYSTEM")) {
                    if (!r.space() || !r.literal(any)) return "an entity declaration in it is bad";
                } else if (r.word("PUBLIC")) {
                    if (!r.space() || !r.literal(pubid) || !r.space() || !r.literal(any))
                        return "an entity declaration in it is bad";
                } else {
                    auto value = r.literal(any);
                    if (!value) return "an entity's value in it is not in quotes";
                    // "%" starts a parameter entity, which may not stand in a
                    // value here; "&" must start a reference.
                    if (value->find('%') != std::string_view::npos)
                        return "an entity's value in it holds \"%\"";
                    for (std::size_t amp = value->find('&'); amp != std::string_view::npos;
                         amp = value->find('&', amp + 1)) {
                        DeclarationReader ref{*value, amp + 1};
                        const bool numeric =
                            ref.word("#x")
                                ? ref.at < value->size() &&
                                      std::isxdigit(static_cast<unsigned char>((*value)[ref.at]))
                            : ref.word("#")
                                ? ref.at < value->size() &&
                                      std::isdigit(static_cast<unsigned char>((*value)[ref.at]))
                                : false;
                        if (numeric) {
                            while (ref.at < value->size() &&
                                   std::isxdigit(static_cast<unsigned char>((*value)[ref.at])))
                                ++ref.at;
                        } else if (!ref.name()) {
                            return "an entity's value in it holds \"&\" that starts no reference";
                        }
                        if (!ref.word(";"))
                            return "an entity's value in it holds \"&\" that starts no reference";
                    }
                }
                r.space();
                if (!r.word(">")) return "an entity declaration in it is bad";
            } else if (r.word("<!ELEMENT")) {
                if (!r.space() || !r.name() || !r.space() ||
                    !(r.word("EMPTY") || r.word("ANY") || r.s.substr(r.at).starts_with("(")))
                    return "an element declaration in it is bad";
                const std::size_t end = bytes.find('>', r.at);
                if (end == std::string_view::npos) return "an element declaration in it is bad";
                r.at = end + 1;
            } else if (r.word("<!ATTLIST") || r.word("<!NOTATION")) {
                if (!r.space() || !r.name()) return "a declaration in it is bad";
                const std::size_t end = bytes.find('>', r.at);
                if (end == std::string_view::npos) return "a declaration in it is bad";
                r.at = end + 1;
            } else {
                return "its internal subset holds what is no declaration";
            }
        }
        r.space();
    }
    if (!r.word(">") || r.at != bytes.size()) return "it holds more than its parts";
    return std::nullopt;
}

// The DOCTYPE's public identifier and the general entities its internal
// subset declares.
void readDoctype(std::string_view bytes, Document& doc) {
    auto quoted = [&](std::size_t& p) -> std::optional<std::string_view> {
        while (p < bytes.size() && isSpace(at(bytes, p))) ++p;
        if (p >= bytes.size() || (bytes[p] != '"' && bytes[p] != '\'')) return std::nullopt;
        std::size_t close = bytes.find(bytes[p], p + 1);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view v = bytes.substr(p + 1, close - p - 1);
        p = close + 1;
        return v;
    };
    std::size_t p = std::string_view("<!DOCTYPE").size();
    while (p < bytes.size() && isSpace(at(bytes, p))) ++p;
    while (p < bytes.size() && !isSpace(at(bytes, p)) && bytes[p] != '[' && bytes[p] != '>') ++p;
    while (p < bytes.size() && isSpace(at(bytes, p))) ++p;
    if (bytes.substr(p).starts_with("PUBLIC")) {
        p += 6;
        if (auto id = quoted(p)) {
            doc.publicId = kWml11;
            for (const PublicId& known : kPublicIds)
                if (known.text == *id) doc.publicId = known.value;
            quoted(p);
        }
    } else if (bytes.substr(p).starts_with("SYSTEM")) {
        p += 6;
        quoted(p);
    }
    std::size_t open = bytes.find('[', p);
    if (open == std::string_view::npos) return;
    for (std::size_t q = open; (q = bytes.find("<!ENTITY", q)) != std::string_view::npos;) {
        q += 8;
        while (q < bytes.size() && isSpace(at(bytes, q))) ++q;
        if (q < bytes.size() && bytes[q] == '%') continue;  // a parameter entity
        std::size_t nameStart = q;
        while (q < bytes.size() && !isSpace(at(bytes, q)) && bytes[q] != '"' && bytes[q] != '\'')
            ++q;
        std::string name(bytes.substr(nameStart, q - nameStart));
        auto value = quoted(q);
        if (!value || doc.entity(name) >= 0) continue;  // external, or declared before
        // The gateway writes &nbsp; and &shy; as numeric references
        // before it parses, there too; character references are resolved
        // in a declaration, entity references kept.
        std::string raw(*value), content;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '&') {
                std::size_t semi = raw.find(';', i);
                if (semi != std::string::npos) {
                    std::string_view ref(raw.data() + i, semi - i + 1);
                    char32_t c = referenced(ref);
                    if (ref.starts_with("&#") || ref == "&nbsp;" || ref == "&shy;") {
                        appendUtf8(content, c);
                        i = semi;
                        continue;
                    }
                }
            }
            content += raw[i];
        }
        doc.entities.push_back({std::move(name), std::move(content)});
    }
}

// Builds the tree from the markup reader's spans.
class TreeBuilder : public markup::SpanSink {
public:
    explicit TreeBuilder(Document& doc)
        : doc_(doc), crs_(std::memchr(doc.deck.data(), '\r', doc.deck.size()) != nullptr) {}

    void tag(const Tag& tag) override {
        flushText();
        tagStart_ = offset_;
        skip_ = tag.bytes.size();
        switch (tag.kind) {
            case Tag::Kind::start:
            case Tag::Kind::empty:
                startTag(tag);
                break;
            case Tag::Kind::end:
                if (current() < 0 ||
                    !sameName(doc_.nodes[static_cast<std::size_t>(current())].name(), tag.name))
                    refuse("end tag </" + std::string(tag.name) + "> closes no open element",
                           Refusal::kNoTag);
                open_.pop_back();
                break;
            case Tag::Kind::instruction:
                if (tag.name == "xml") {
                    if (auto bad = badXmlDeclaration(
                            tag.bytes, doc_.deck.substr(std::min(tagStart_ + tag.bytes.size(),
                                                                 doc_.deck.size()))))
                        refuse(*bad, tags_);
                } else if (tag.name.size() == 3 && (tag.name[0] | 0x20) == 'x' &&
                           (tag.name[1] | 0x20) == 'm' && (tag.name[2] | 0x20) == 'l') {
                    refuse(
                        "<?" + std::string(tag.name) + " is reserved; the XML declaration is <?xml",
                        tags_);
                }
                // Comments and instructions are left out, but they part the
                // text around them.
                if (current() >= 0) add(Node::Kind::other);
                ++tags_;
                break;
            case Tag::Kind::doctype:
                if (auto bad = badDoctype(tag.bytes))
                    refuse("the DOCTYPE is malformed: " + *bad, tags_);
                if (doc_.root < 0) readDoctype(tag.bytes, doc_);
                ++tags_;
                break;
            case Tag::Kind::comment:
                if (current() >= 0) add(Node::Kind::other);
                state_ = State::comment;
                break;
            case Tag::Kind::cdata:
                if (current() < 0)
                    refuse("a CDATA section outside the root element", Refusal::kNoTag);
                {
                    // The parser joins a section to one just before it.
                    const int last = open_.back().last;
                    cdata_ = last >= 0 && doc_.nodes[static_cast<std::size_t>(last)].kind ==
                                              Node::Kind::cdata
                                 ? last
                                 : add(Node::Kind::cdata);
                }
                state_ = State::cdata;
                cr_ = false;
                break;
            case Tag::Kind::code:
                // A server runs template code before a phone sees the deck.
                refuseAt(offset_, "template code cannot be compiled: the server runs it first");
        }
    }

    void span(const Span& span) override {
        const std::size_t offset = offset_;
        offset_ += span.bytes.size();
        if (span.fault != Fault::none) refuseFault(span, offset);
        if (skip_ > 0) {
            skip_ -= std::min(skip_, span.bytes.size());
            return;
        }
        if (state_ == State::comment) {
            if (span.bytes == "-->") state_ = State::content;
            return;
        }
        if (state_ == State::cdata) {
            if (span.kind == SpanKind::markup && span.bytes == "]]>") {
                // The gateway writes these two as numeric references before
                // it parses, in a CDATA section too, where they stay so.
                replaceAll(section_, "&nbsp;", "&#160;");
                replaceAll(section_, "&shy;", "&#173;");
                appendContent(doc_.nodes[static_cast<std::size_t>(cdata_)], section_);
                section_.clear();
                state_ = State::content;
                cdata_ = -1;
                return;
            }
            appendNormalized(section_, span.bytes, cr_);
            return;
        }
        if (span.bytes.empty()) return;
        if (span.kind == SpanKind::reference && span.bytes[0] == '&') {
            char32_t c = referenced(span.bytes);
            if (c == 0) {
                refuseAt(offset, doc_.entity(span.bytes.substr(1, span.bytes.size() - 2)) >= 0
                                     ? "an entity the DOCTYPE declares, in text: the gateway "
                                       "refuses it (write its text)"
                                     : "an entity neither WML nor the DOCTYPE defines");
            }
            if (current() < 0) refuseAt(offset, "text outside the root element");
            if (noText()) textOffset_ = offset;
            cr_ = false;
            copyText();
            appendUtf8(text_, c);
            return;
        }
        if (span.kind == SpanKind::text || span.kind == SpanKind::reference) {
            if (noText()) textOffset_ = offset;
            // The view's parts apart: the reader wrote them apart, and a
            // copy of them whole would wait for both.
            addText(span.bytes.data(), span.bytes.size());
        }
    }

    void finish() {
        flushText();
        if (state_ == State::comment) refuseAt(offset_, "a comment left open at the end");
        if (state_ == State::cdata) refuseAt(offset_, "a CDATA section left open at the end");
        if (current() >= 0) {
            const Node& open = doc_.nodes[static_cast<std::size_t>(current())];
            refuse("<" + std::string(open.name()) + "> is left open at the end", open.tag);
        }
        if (doc_.root < 0) refuseAt(offset_, "the deck has no root element");
    }

private:
    enum class State { content, comment, cdata };

    // The gateway refuses a span with a fault, but for a declared entity in
    // a value: it takes that (and cuts the value after it), which the tree
    // below does as it does.
    void refuseFault(const Span& span, std::size_t offset) {
        if (span.fault == Fault::declaredEntity && span.quote != 0) return;
        if (span.fault == Fault::declaredEntity)
            refuseAt(offset,
                     "an entity the DOCTYPE declares, in text: the gateway refuses it (write its "
                     "text)");
        if (span.fault == Fault::undefinedEntity)
            refuseAt(offset, "an entity neither WML nor the DOCTYPE defines");
        refuseAt(offset, "the deck is not well-formed here");
    }

    void startTag(const Tag& tag) {
        if (doc_.root >= 0 && current() < 0)
            refuse("a second element outside the root element", tags_);
        if (open_.size() >= kMaxDepth) refuse("elements nested too deep to compile", tags_);
        int n = add(Node::Kind::element);
        Node& node = doc_.nodes[static_cast<std::size_t>(n)];
        node.tag = static_cast<std::uint32_t>(tags_);
        const std::optional<std::uint8_t> element = elementNamed(tag.name);
        if (!element)
            refuse("<" + std::string(tag.name) + "> is not a WML element; the phone cannot show it",
                   tags_);
        node.element = *element;
        node.firstAttribute = static_cast<std::uint32_t>(doc_.attributes.size());
        for (const markup::Attribute& a : tag.attributes) {
            const AttributeToken* known = attributeNamed(a.name);
            if (!known) refuse("'" + std::string(a.name) + "' is not an attribute WML has", tags_);
            doc_.attributes.push_back(attribute(known->name, a.value));
            ++node.attributes;
        }
        if (doc_.root < 0) doc_.root = n;
        ++tags_;
        if (tag.kind == Tag::Kind::start) {
            open_.push_back({n});
        }
    }

    [[noreturn]] void refuse(const std::string& message, std::size_t tag) {
        throw RefusedError{{tagStart_, tag, message}};
    }
    [[noreturn]] void refuseAt(std::size_t offset, const std::string& message) {
        throw RefusedError{{offset, Refusal::kNoTag, message}};
    }

    int add(Node::Kind kind) {
        Node node;
        node.kind = kind;
        node.offset = static_cast<std::uint32_t>(offset_);
        int n = static_cast<int>(doc_.nodes.size());
        if (!open_.empty()) {
            Open& parent = open_.back();
            if (parent.last >= 0)
                doc_.nodes[static_cast<std::size_t>(parent.last)].next = n;
            else
                doc_.nodes[static_cast<std::size_t>(parent.node)].first = n;
            parent.last = n;
        }
        doc_.nodes.push_back(std::move(node));
        return n;
    }

    // Text between tags: outside the root only white space may stand.
    void flushText() {
        if (noText()) return;
        const std::string_view text = viewed_.empty() ? std::string_view(text_) : viewed_;
        if (current() < 0) {
            if (!onlyBlanks(text) || text.find('\0') != std::string::npos)
                refuseAt(textOffset_, "text outside the root element");
        } else {
            int n = add(Node::Kind::text);
            doc_.nodes[static_cast<std::size_t>(n)].content =
                viewed_.empty() ? kept(text_) : viewedPiece(viewed_);
        }
        text_.clear();
        viewed_ = {};
        cr_ = false;
    }

    // The text being read is viewed_, a stretch of the deck, while it is
    // the deck's bytes as they stand; else text_.
    bool noText() const { return text_.empty() && viewed_.empty(); }
    // Whether the bytes are the deck's own, which a Piece may view.
    bool inDeck(const char* data, std::size_t size) const {
        const auto deck = reinterpret_cast<std::uintptr_t>(doc_.deck.data());
        const auto at = reinterpret_cast<std::uintptr_t>(data);
        return at >= deck && at - deck + size <= doc_.deck.size();
    }
    Piece viewedPiece(std::string_view inDeck) const {
        return {kInDeck | static_cast<std::uint32_t>(inDeck.data() - doc_.deck.data()),
                static_cast<std::uint32_t>(inDeck.size())};
    }
    void addText(const char* data, std::size_t size) {
        if (text_.empty() && !cr_ && inDeck(data, size) &&
            (viewed_.empty() || viewed_.data() + viewed_.size() == data) &&
            (!crs_ || std::memchr(data, '\r', size) == nullptr)) {
            viewed_ = {viewed_.empty() ? data : viewed_.data(), viewed_.size() + size};
            return;
        }
        copyText();
        appendNormalized(text_, {data, size}, cr_);
    }
    void copyText() {
        text_.append(viewed_);
        viewed_ = {};
    }

    Piece kept(std::string_view text) {
        const Piece piece{static_cast<std::uint32_t>(doc_.bytes.size()),
                          static_cast<std::uint32_t>(text.size())};
        doc_.bytes.append(text);
        return piece;
    }

    // A CDATA section joined to the one before it: the node's content is
    // moved to the end of the bytes first when more stand after it.
    void appendContent(Node& node, std::string_view more) {
        Piece& content = node.content;
        if (content.size == 0) content.offset = static_cast<std::uint32_t>(doc_.bytes.size());
        if (content.offset + content.size != doc_.bytes.size())
            content = kept(std::string(doc_.text(content)));
        doc_.bytes.append(more);
        content.size += static_cast<std::uint32_t>(more.size());
    }

    // An attribute's value as the parser holds it: white space as spaces,
    // references resolved, a declared entity as a node of its own.
    Attribute attribute(std::string_view name, std::string_view v) {
        Attribute result;
        result.name = name;
        result.firstPart = static_cast<std::uint32_t>(doc_.parts.size());
        // The bytes that change: references, and white space but for a
        // space, a vertical tab and a form feed.
        auto changes = [](char c) { return c == '&' || c == '\t' || c == '\n' || c == '\r'; };
        std::string text;
        bool cr = false;
        auto endText = [&] {
            if (!text.empty()) {
                doc_.parts.push_back({false, kept(text)});
                ++result.parts;
            }
            text.clear();
        };
        for (std::size_t i = 0; i < v.size();) {
            const char c = v[i];
            if (!changes(c)) {
                const std::size_t start = i;
                while (i < v.size() && !changes(v[i])) ++i;
                if (i - start == v.size() && inDeck(v.data(), v.size())) {
                    // The value as it stands in the deck.
                    doc_.parts.push_back({false, viewedPiece(v)});
                    ++result.parts;
                    return result;
                }
                text.append(v, start, i - start);
                cr = false;
                continue;
            }
            if (c == '&') {
                std::size_t semi = v.find(';', i);
                if (semi == std::string_view::npos) refuse("'&' starts no reference", tags_);
                std::string_view ref = v.substr(i, semi - i + 1);
                if (char32_t ch = referenced(ref)) {
                    appendUtf8(text, ch);
                } else {
                    int e = doc_.entity(ref.substr(1, ref.size() - 2));
                    if (e < 0) refuse("a reference WML does not have", tags_);
                    endText();
                    doc_.entities[static_cast<std::size_t>(e)].referenced = true;
                    doc_.parts.push_back({true, {}, static_cast<std::size_t>(e)});
                    ++result.parts;
                }
                i = semi + 1;
                cr = false;
                continue;
            }
            if (c != '\n' || !cr) text += ' ';
            cr = c == '\r';
            ++i;
        }
        endText();
        return result;
    }

    Document& doc_;
    // The open elements, innermost last, each with its last child so far.
    struct Open {
        int node;
        int last = -1;
    };
    int current() const { return open_.empty() ? -1 : open_.back().node; }

    std::vector<Open> open_;
    int cdata_ = -1;
    std::size_t tags_ = 0;
    std::size_t skip_ = 0;
    std::size_t offset_ = 0;
    std::size_t tagStart_ = 0;
    std::size_t textOffset_ = 0;
    std::string text_;
    std::string_view viewed_;
    std::string section_;  // the CDATA section being read
    bool cr_ = false;
    const bool crs_;  // whether the deck has a carriage return at all
    State state_ = State::content;
};

// The places that make the stretch, found 16 bytes at a time as masks
// (bit k for byte k; a byte beyond ASCII is below '0' as signed), the
// last 16 overlapping those before, else byte by byte; in the n bytes
// at p.
#if defined(__SSE2__)
__m128i bytesAt(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
unsigned maskOf(__m128i m) {
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}
__m128i alnumsIn(__m128i v) {
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
    return _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                      _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1))),
                        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1))));
}
// The first place from `i` on that `bits` marks, or n; n >= 16.
template <typename Bits>
std::size_t findMarked(std::size_t n, std::size_t i, Bits bits) {
    for (; i + 16 <= n; i += 16)
        if (const unsigned m = bits(i)) return i + static_cast<std::size_t>(std::countr_zero(m));
    if (i >= n) return n;
    const unsigned m = bits(n - 16) & 0xFFFFu << (i - (n - 16));
    return m != 0 ? n - 16 + static_cast<std::size_t>(std::countr_zero(m)) : n;
}
#endif

// The first ASCII letter or digit from `i` on, or the NUL before it.
std::size_t findAlnumOrNul(const char* p, std::size_t n, std::size_t i) {
#if defined(__SSE2__)
    if (n >= 16)
        return findMarked(n, i, [p](std::size_t at) {
            const __m128i v = bytesAt(p + at);
            return maskOf(_mm_or_si128(alnumsIn(v), _mm_cmpeq_epi8(v, _mm_setzero_si128())));
        });
#endif
    while (i < n && p[i] != 0 && !isAlnum(static_cast<unsigned char>(p[i]))) ++i;
    return i;
}

// The first place from `i` on where nextBlankRun stops (a control byte,
// NUL among them, or a space before a byte up to a space), or n.
std::size_t findBlankOrNul(const char* p, std::size_t n, std::size_t i) {
    auto low = [p, n](std::size_t k) { return k < n && static_cast<unsigned char>(p[k]) <= ' '; };
#if defined(__SSE2__)
    if (n >= 16)
        return findMarked(n, i, [p, low](std::size_t at) {
            const __m128i v = bytesAt(p + at);
            const unsigned lows = maskOf(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(' ')), v));
            const unsigned spaces = maskOf(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
            const unsigned next = lows >> 1 | unsigned{low(at + 16)} << 15;
            return (lows & ~spaces) | (spaces & next);
        });
#endif
    while (i < n && !(static_cast<unsigned char>(p[i]) < ' ' || (p[i] == ' ' && low(i + 1)))) ++i;
    return i;
}

// The end of the last ASCII letter or digit before `end`, one standing
// at `first`.
std::size_t lastAlnumEnd(const char* p, std::size_t first, std::size_t end) {
#if defined(__SSE2__)
    for (; end >= first + 16; end -= 16)
        if (const unsigned m = maskOf(alnumsIn(bytesAt(p + end - 16))))
            return end - 16 + 32 - static_cast<std::size_t>(std::countl_zero(m));
#endif
    while (!isAlnum(static_cast<unsigned char>(p[end - 1]))) --end;
    return end;
}

// The first white space from `i` on, or n.
std::size_t findSpace(const char* p, std::size_t n, std::size_t i) {
#if defined(__SSE2__)
    if (n >= 16)
        return findMarked(n, i, [p](std::size_t at) {
            const __m128i v = bytesAt(p + at);
            // '\t' to '\r' are the five bytes up to '\r' from '\t' on.
            const __m128i fromTab = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
            return maskOf(
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                             _mm_cmpeq_epi8(_mm_min_epu8(fromTab, _mm_set1_epi8(4)), fromTab)));
        });
#endif
    while (i < n && !isSpace(static_cast<unsigned char>(p[i]))) ++i;
    return i;
}

// ---------------------------------------------------------------------------
// The compiler, after the gateway's: the string table chosen first over the
// whole tree, then the body written node by node.

// The tokens of one name stand together in kAttributes, from the first
// that attributeNamed() finds.
constexpr bool namesTogether() {
    for (std::size_t i = 0; i < std::size(kAttributes); ++i)
        for (std::size_t j = i + 2; j < std::size(kAttributes); ++j)
            if (kAttributes[j].name == kAttributes[i].name &&
                kAttributes[j - 1].name != kAttributes[i].name)
                return false;
    return true;
}
static_assert(namesTogether());

enum class Escaping { noesc, escape, unesc, failed };

class Compiler {
public:
    explicit Compiler(const Document& doc) : doc_(doc) {}

    Compiled run() {
        buildStringTable();
        candidates_ = {};
        shrunk_ = {};
        // What goes before the string table: the version, the public
        // identifier, the charset and the table's size.
        auto headStart = [this] {
            std::string head;
            head += '\x01';  // WBXML 1.1
            appendUintvar(head, doc_.publicId);
            appendUintvar(head, kUtf8Mib);
            appendUintvar(head, static_cast<std::uint32_t>(table_.bytes().size()));
            return head;
        };
        // The body is written where the deck will be, after room for the
        // head and the table as they stand now, which they fill at the end:
        // the body is moved only when it added a name to the table.
        const std::size_t room = headStart().size() + table_.bytes().size();
        body_.reserve(room + doc_.deck.size() + 64);
        body_.resize(room + std::min(kBodyStep, doc_.deck.size() + 64));
        out_ = body_.data() + room;
        findTextPlaces();
        parseNode(doc_.root);
        finding_.reset();
        body_.resize(written());
        const std::string start = headStart();
        const std::string_view table = table_.bytes();
        body_.replace(0, room, start.size() + table.size(), '\0');
        std::copy(start.begin(), start.end(), body_.begin());
        std::copy(table.begin(), table.end(),
                  body_.begin() + static_cast<std::ptrdiff_t>(start.size()));
        Compiled result;
        result.wbxml = std::move(body_);
        result.cards = std::move(cards_);
        return result;
    }

private:
    const Node& node(int n) const { return doc_.nodes[static_cast<std::size_t>(n)]; }

    // The body is written through out_, at the end of what it holds so far
    // in body_, whose size is the room made for it: room(n) makes room for n
    // bytes more, kBodyStep at a time so that the room is not filled far
    // ahead of the body (the string grows its capacity as it must).
    static constexpr std::size_t kBodyStep = 64 * 1024;
    std::size_t written() const { return static_cast<std::size_t>(out_ - body_.data()); }
    char* room(std::size_t n) {
        if (static_cast<std::size_t>(body_.data() + body_.size() - out_) < n) [[unlikely]]
            moreRoom(n);
        return out_;
    }
    [[gnu::noinline]] void moreRoom(std::size_t n) {
        const std::size_t used = written();
        body_.resize(std::max(used + n, body_.size() + kBodyStep));
        out_ = body_.data() + used;
    }
    void put(char c) {
        *room(1) = c;
        ++out_;
    }
    void putUintvar(std::uint32_t value) { out_ = detail::putUintvar(room(5), value); }
    void putString(std::string_view s) {
        out_ = table_.write(s, room(detail::StringTable::mostWritten(s.size())));
    }

    // What the parser gives for an attribute's value: its first node's
    // content (a declared entity's as declared), or nothing when empty.
    std::optional<std::string_view> attributeValue(const Attribute& a) const {
        if (a.parts == 0) return std::nullopt;
        const AttributePart& first = doc_.partsOf(a).front();
        return cString(first.entity ? std::string_view(doc_.entities[first.index].content)
                                    : doc_.text(first.text));
    }

    // --- The string table.

    // What the table takes of a text: the text as a C string, stripped of
    // white space, shrunk, stripped of all but ASCII letters and digits at
    // its ends. Shrinking leaves white space white and everything else as
    // it is, so that is the stretch from the first letter or digit to the
    // last, shrunk; and it shrinks when white space in the stretch does.
    struct Stretch {
        std::size_t start = 0, end = 0;
        bool shrinks = false;
    };

    // The stretch, in about one pass over the text: to its first letter or
    // digit, on to the first place where white space may shrink, and back
    // from the end.
    static Stretch stretchOf(const char* p, std::size_t n) {
        const std::size_t first = findAlnumOrNul(p, n, 0);
        if (first == n || p[first] == 0) return {};
        const std::size_t blank = findBlankOrNul(p, n, first);
        std::size_t end = n;
        if (blank < n) {
            const void* nul = p[blank] == 0 ? p + blank : std::memchr(p + blank, 0, n - blank);
            if (nul != nullptr) end = static_cast<std::size_t>(static_cast<const char*>(nul) - p);
        }
        end = lastAlnumEnd(p, first, end);
        return {first, end, blank < end};
    }

    // A candidate is the text as it stands in the tree, but for one whose
    // white space shrinks, kept in shrunk_.
    void collect(std::string_view s) {
        const Stretch stretch = stretchOf(s.data(), s.size());
        if (stretch.end <= stretch.start + kStringTableMin) return;
        std::string_view kept = s.substr(stretch.start, stretch.end - stretch.start);
        if (stretch.shrinks) kept = shrunk(kept, shrunk_.emplace_back());
        if (kept.size() > kStringTableMin) candidates_.add(kept);
    }

    // `s` with its white space shrunk: itself, or its copy in `copy`.
    // Stripping before or after shrinking is the same.
    static std::string_view shrunk(std::string_view s, std::string& copy) {
        if (findBlankOrNul(s.data(), s.size(), 0) == s.size()) return s;
        copy.clear();
        appendShrunk(copy, s);
        return copy;
    }

    // The entity's text as the parser reads it into nodes: its
    // references resolved.
    std::string entityText(const Entity& e) const {
        std::string out;
        for (std::size_t i = 0; i < e.content.size(); ++i) {
            if (e.content[i] == '&') {
                std::size_t semi = e.content.find(';', i);
                if (semi != std::string::npos) {
                    if (char32_t c =
                            referenced(std::string_view(e.content).substr(i, semi - i + 1))) {
                        appendUtf8(out, c);
                        i = semi;
                        continue;
                    }
                }
            }
            out += e.content[i];
        }
        return out;
    }

    // The candidates of the tree in the order of the deck, which is that of
    // the nodes as they stand: each was added after its parent, its subtree
    // before its next sibling, and all are in the root element.
    void collectStrings() {
        for (const Node& x : doc_.nodes) {
            if (x.kind == Node::Kind::text) collect(doc_.text(x.content));
            if (x.kind == Node::Kind::element) {
                for (const Attribute& a : doc_.attributesOf(x)) {
                    for (const AttributePart& part : doc_.partsOf(a)) {
                        if (!part.entity) {
                            collect(doc_.text(part.text));
                            continue;
                        }
                        // The parser's entity node leads on to the
                        // declarations after it that it has read too.
                        for (std::size_t e = part.index; e < doc_.entities.size(); ++e)
                            if (doc_.entities[e].referenced)
                                collect(shrunk_.emplace_back(entityText(doc_.entities[e])));
                    }
                }
            }
        }
    }

    // The strings given more than once go into the table; of the others,
    // the words given more than once (a word of up to kStringTableMin
    // bytes is never taken, and counting it changes nothing).
    void buildStringTable() {
        collectStrings();
        const std::vector<detail::Counted>& strings = candidates_.counted();
        // Words repeat: room, to begin with, for as many distinct ones as
        // there are strings.
        detail::Counter words(strings.size());
        for (const detail::Counted& c : strings) {
            if (c.count > 1) continue;
            const char* p = c.text.data();
            const std::size_t n = c.text.size();
            for (std::size_t i = 0;;) {
                while (i < n && isSpace(static_cast<unsigned char>(p[i]))) ++i;
                if (i == n) break;
                const std::size_t end = findSpace(p, n, i);
                if (end - i > kStringTableMin) words.add(std::string_view(p + i, end - i));
                i = end;
            }
        }
        // The words counted first, so that the table has room for all
        // that it may take.
        std::size_t entries = 0, bytes = 0;
        for (const auto* counted : {&strings, &words.counted()})
            for (const detail::Counted& c : *counted)
                if (c.count > 1) {
                    ++entries;
                    bytes += c.text.size() + 1;
                }
        table_.reserve(entries, bytes);
        for (const detail::Counted& c : strings)
            if (c.count > 1) table_.add(c.text);
        for (const detail::Counted& c : words.counted())
            if (c.count > 1) table_.add(c.text);
    }

    // --- Variables.

    static Escaping escaping(std::string& variable, Escaping byDefault) {
        Escaping result = byDefault;
        std::size_t colon = variable.find(':');
        if (colon != std::string::npos && colon > 0) {
            std::string conversion = variable.substr(colon + 1);
            variable.erase(colon);
            for (char& c : conversion)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (conversion == "noesc" || conversion == "n")
                result = Escaping::noesc;
            else if (conversion == "unesc" || conversion == "u")
                result = Escaping::unesc;
            else if (conversion == "escape" || conversion == "e")
                result = Escaping::escape;
            else
                return Escaping::failed;
        }
        int c = variable.empty() ? -1 : static_cast<signed char>(variable[0]);
        if (!isAlpha(c) && c != '_') return Escaping::failed;
        return result;
    }

    // Writes a string that may hold variables; false when a "$(" is not
    // closed, which the gateway refuses.
    bool parseString(std::string_view s, bool cdata, Escaping byDefault) {
        std::size_t pos = s.find('$');
        if (pos == std::string::npos || cdata) {
            putString(s);
            return true;
        }
        std::string output;
        std::size_t start = 0;
        while (pos < s.size()) {
            if (s[pos] != '$') {
                ++pos;
                continue;
            }
            output.append(s, start, pos - start);
            // The variable's name, as the gateway reads it.
            std::size_t length;
            std::string variable;
            int next = at(s, pos + 1);
            if (next == '$') {
                output += '$';
                length = 2;
            } else {
                if (next == '(') {
                    std::size_t close = s.find(')', pos + 2);
                    if (close == std::string::npos || close == pos + 2) return false;
                    variable = std::string(s.substr(pos + 2, close - pos - 2));
                    length = variable.size() + 3;
                } else {
                    std::size_t end = pos + 2;
                    while (isAlnum(at(s, end)) || at(s, end) == '_') ++end;
                    variable =
                        pos + 1 < s.size()
                            ? std::string(s.substr(pos + 1, std::min(end, s.size()) - pos - 1))
                            : std::string();
                    length = variable.size() + 1;
                }
                Escaping e = escaping(variable, byDefault);
                if (e != Escaping::failed) {
                    // The name goes into the table first, so that the text
                    // before it may be shortened by it, as the gateway does.
                    const std::uint32_t offset = table_.add(variable);
                    if (!output.empty()) putString(output);
                    output.clear();
                    put(static_cast<char>(e == Escaping::escape  ? kExtT0
                                          : e == Escaping::unesc ? kExtT1
                                                                 : kExtT2));
                    putUintvar(offset);
                }
            }
            pos += length;
            start = pos;
        }
        if (start < s.size()) output.append(s, start, std::string::npos);
        if (!output.empty()) putString(output);
        return true;
    }

    // --- The body.

    template <std::size_t N>
    void parseAttributeValue(std::string_view value, const Token (&tokens)[N], Escaping byDefault) {
        if (value.find('$') != std::string_view::npos) {
            if (!parseString(value, false, byDefault)) refuseVariable();
            return;
        }
        for (const Token& t : tokens) {
            std::size_t pos = value.find(t.text);
            if (pos == std::string_view::npos) continue;
            if (pos > 0 && !parseString(value.substr(0, pos), false, byDefault)) refuseVariable();
            put(static_cast<char>(t.token));
            value.remove_prefix(pos + t.text.size());
        }
        if (!value.empty() && !parseString(value, false, byDefault)) refuseVariable();
    }

    [[noreturn]] void refuseVariable() const {
        throw RefusedError{{at_, tag_, "'$(' is not closed by a name and ')'"}};
    }

    void parseAttribute(const Attribute& a) {
        // The parser reads "xml:lang" as "lang" in the xml namespace, and
        // the gateway finds no such attribute: it writes the name literally.
        std::string_view name = a.name;
        if (name.starts_with("xml:")) name.remove_prefix(4);
        std::optional<std::string_view> pattern = attributeValue(a);
        std::size_t coded = 0;
        unsigned char token = 0;
        const AttributeToken* alone = nullptr;
        const AttributeToken* hit = nullptr;
        const AttributeToken* const first = attributeNamed(name);
        const bool known = first != nullptr;
        if (known) {
            for (const AttributeToken* t = first; t != std::end(kAttributes) && t->name == name;
                 ++t) {
                if (t->value.empty())
                    alone = t;
                else if (!hit && pattern && pattern->starts_with(t->value))
                    hit = t;
            }
        }
        if (!known) {
            put(kLiteral);
            putUintvar(table_.add(name));
            token = kLiteral;
        } else if (hit) {
            token = hit->token;
            coded = hit->value.size();
            put(static_cast<char>(token));
        } else if (alone) {
            token = alone->token;
            put(static_cast<char>(token));
        } else {
            // The gateway writes the name's offset as one byte here, which
            // from 128 on the phone reads as the start of a longer number.
            const std::uint32_t offset = table_.add(name);
            if (offset >= 0x80)
                throw RefusedError{{at_, tag_,
                                    "the gateway writes " + std::string(name) + "=\"" +
                                        std::string(pattern.value_or("")) +
                                        "\" so that the phone misreads the deck; write a value "
                                        "WML has for it"}};
            put(kLiteral);
            put(static_cast<char>(offset));
            token = kLiteral;
        }
        const Escaping byDefault = name == "href" ? Escaping::escape : Escaping::noesc;
        if (pattern && coded < pattern->size()) {
            const std::string_view rest = pattern->substr(coded);
            const bool url = token == 0x4A || token == 0x4B || token == 0x4C || token == 0x32 ||
                             token == 0x58 || token == 0x59;
            if (url)
                parseAttributeValue(rest, kUrlValues, byDefault);
            else
                parseAttributeValue(rest, kValues, byDefault);
        }
    }

    // b, big, em, i, small, strong or u, by their tokens.
    static bool isEmphasis(const Node* n) {
        if (n == nullptr || n->kind != Node::Kind::element) return false;
        for (unsigned char token : {0x24, 0x25, 0x29, 0x2D, 0x38, 0x39, 0x3D})
            if (n->token() == token) return true;
        return false;
    }

    const Node* sibling(int n) const { return n >= 0 ? &node(n) : nullptr; }

    // A setvar whose name is no variable's is left out, its content not.
    bool badSetvar(const Node& x) const {
        for (const Attribute& a : doc_.attributesOf(x)) {
            if (a.name != "name") continue;
            std::string name(attributeValue(a).value_or(""));
            return escaping(name, Escaping::noesc) == Escaping::failed;
        }
        return true;
    }

    // 0: no end token after the content; 1: one.
    int parseElement(const Node& x) {
        const unsigned char token = x.token();
        if (token == 0x3E && badSetvar(x)) return 0;
        int endTag = 0;
        unsigned char bits = 0;
        if (x.first >= 0) {
            const Node& only = node(x.first);
            if (!(only.next < 0 && only.kind == Node::Kind::text &&
                  onlyBlanks(doc_.text(only.content))))
                bits |= kContentBit;
        }
        if (x.attributes > 0) bits |= kAttributeBit;
        if (bits & kContentBit) endTag = 1;
        put(static_cast<char>(token | bits));
        tag_ = x.tag;
        at_ = x.offset;
        if (x.attributes > 0) {
            for (const Attribute& a : doc_.attributesOf(x)) parseAttribute(a);
            put(kEnd);
        }
        return endTag;
    }

    // The text as it is written: stripped unless beside an emphasis
    // element, its white space shrunk, in `copy` when that changes it.
    std::string_view textOf(const Node& x, bool strip, std::string& copy) const {
        std::string_view s = cString(doc_.text(x.content));
        if (strip) s = stripBlanks(s);
        return shrunk(s, copy);
    }
    bool strips(const Node& x, int prev) const {
        return !isEmphasis(sibling(prev)) && !isEmphasis(sibling(x.next));
    }

    void parseText(int n, int prev) {
        const Node& x = node(n);
        const bool strip = strips(x, prev);
        if (nextText_ < texts_.size() && texts_[nextText_].node == n) {
            if (const auto written = finding_->of(nextText_++)) {
                const std::string_view s = table_.gainedEntries() ? textOf(x, strip, text_) : "";
                out_ = table_.write(
                    *written, s,
                    room(std::max(written->size(), detail::StringTable::mostWritten(s.size()))));
                return;
            }
        }
        const std::string_view s = textOf(x, strip, text_);
        if (!s.empty() && !parseString(s, false, Escaping::noesc))
            throw RefusedError{{x.offset, Refusal::kNoTag, "'$(' is not closed by a name and ')'"}};
    }

    // --- The places of the table's entries in the text, found on other
    // threads while the body is written, when the text is large enough to
    // pay for them. The body's own names may still join the table: write
    // finds theirs as it goes.

    // Threads pay for themselves from some half a megabyte of text on (a
    // deck of 370 KB compiles no faster with them, one of 740 KB a fifth
    // faster); a phone's deck starts none. Six keep ahead of this thread
    // on a deck of 1.8 MB, where eight are no faster.
    static constexpr std::size_t kTextForThreads = 512 * 1024;
    static constexpr unsigned kMostThreads = 6;

    struct TextNode {
        int node;
        bool strip;
    };

    // The texts in the order they are written, which is that of the nodes
    // (see collectStrings), in one pass over them: a text's previous
    // sibling is marked for it before the text is come to.
    void collectTexts(std::vector<std::uint32_t>& sizes) {
        const std::size_t count = doc_.nodes.size();
        std::vector<bool> afterEmphasis(count);
        for (std::size_t n = 0; n < count; ++n) {
            const Node& x = doc_.nodes[n];
            if (x.next >= 0 && isEmphasis(&x))
                afterEmphasis[static_cast<std::size_t>(x.next)] = true;
            if (x.kind != Node::Kind::text) continue;
            texts_.push_back(
                {static_cast<int>(n), !afterEmphasis[n] && !isEmphasis(sibling(x.next))});
            sizes.push_back(x.content.size);
        }
    }

    void findTextPlaces() {
        const unsigned cores = std::thread::hardware_concurrency();
        if (cores < 2 || doc_.deck.size() < kTextForThreads) return;
        std::vector<std::uint32_t> sizes;
        collectTexts(sizes);
        const std::size_t bytes = std::accumulate(sizes.begin(), sizes.end(), std::size_t{0});
        const unsigned threads = std::min(cores - 1, kMostThreads);
        if (bytes < kTextForThreads) {
            texts_.clear();
            return;
        }
        finding_.emplace(
            table_, sizes,
            [this](std::size_t i, std::string& room) -> std::optional<std::string_view> {
                const std::string_view s = textOf(node(texts_[i].node), texts_[i].strip, room);
                if (s.empty() || s.find('$') != std::string_view::npos) return std::nullopt;
                return s;
            },
            threads);
    }

    void parseNode(int n) {
        for (int prev = -1; n >= 0; prev = n, n = node(n).next) {
            const Node& x = node(n);
            const std::size_t start = written();
            int endTag = 0;
            switch (x.kind) {
                case Node::Kind::element:
                    endTag = parseElement(x);
                    break;
                case Node::Kind::text:
                    parseText(n, prev);
                    break;
                case Node::Kind::cdata:
                    putString(cString(doc_.text(x.content)));
                    break;
                case Node::Kind::other:
                    break;
            }
            if (x.first >= 0) parseNode(x.first);
            if (endTag == 1) put(kEnd);
            if (x.kind == Node::Kind::element && x.token() == 0x27) {  // card
                CardSize card;
                card.ordinal = cards_.size() + 1;
                card.bytes = written() - start;
                for (const Attribute& a : doc_.attributesOf(x))
                    if (a.name == "id") card.id = attributeValue(a).value_or("");
                cards_.push_back(std::move(card));
            }
        }
    }

    const Document& doc_;
    // The table's candidates, counted; room, to begin with, for one in four
    // nodes and parts of values.
    detail::Counter candidates_{(doc_.nodes.size() + doc_.parts.size()) / 4};
    std::deque<std::string> shrunk_;  // the candidates that are not in the tree
    detail::StringTable table_;
    std::string text_;             // the text being written, cleaned up
    std::vector<TextNode> texts_;  // whose places other threads find
    std::size_t nextText_ = 0;     // the next of them to be written
    std::string body_;
    char* out_ = nullptr;
    std::vector<CardSize> cards_;
    std::size_t tag_ = Refusal::kNoTag;  // the element being written
    std::size_t at_ = 0;
    // Last, so that its threads are joined before what they read is gone.
    std::optional<detail::StringTable::Finding> finding_;
};

// How many bytes of `s` are `c`, eight at a time (a pass over the deck the
// library's loop makes a byte at a time).
std::size_t countOf(char c, std::string_view s) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kLowSeven = 0x7F7F7F7F7F7F7F7Full;
    constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
    std::size_t n = 0, i = 0;
    while (s.size() - i >= 8) {
        // Each byte of `lanes` counts the matches at its place, in up to
        // 255 words.
        std::uint64_t lanes = 0;
        for (int words = 0; words < 255 && s.size() - i >= 8; ++words, i += 8) {
            std::uint64_t x;
            std::memcpy(&x, s.data() + i, 8);
            x ^= kOnes * static_cast<unsigned char>(c);
            // The top bit of each byte that is not 0, exactly.
            const std::uint64_t nonzero = (((x & kLowSeven) + kLowSeven) | x) & ~kLowSeven;
            lanes += (nonzero ^ ~kLowSeven) >> 7;
        }
        const std::uint64_t pairs = (lanes & kEvenBytes) + ((lanes >> 8) & kEvenBytes);
        n += static_cast<std::size_t>((pairs * 0x0001000100010001ull) >> 48);
    }
    for (; i < s.size(); ++i) n += s[i] == c;
    return n;
}

}  // namespace

Compiled compileDeck(std::string_view deck) {
    if (deck.size() > kMaxDeckBytes) {
        Compiled refused;
        refused.refusal = Refusal{
            0, Refusal::kNoTag,
            "the deck is over " + std::to_string(kMaxDeckBytes) + " bytes, more than is compiled"};
        return refused;
    }
    try {
        Document doc;
        // Some two nodes a tag: reserved, the tree is not moved as it grows.
        doc.nodes.reserve(2 * countOf('<', deck) + 16);
        doc.deck = deck;
        TreeBuilder builder(doc);
        markup::Reader reader;
        reader.read(deck, builder);
        reader.finish(builder);
        builder.finish();
        return Compiler(doc).run();
    } catch (const RefusedError& e) {
        Compiled refused;
        refused.refusal = e.refusal;
        return refused;
    }
}

namespace {

// Counts the tags and finds template code as the reader reads the deck,
// which it reads whole, so that an offset is one in `deck`. The reader
// itself tells code from markup (reading.h's readCodeOpener), wherever it
// stands: in text, among a tag's attributes or in a value.
class SourceReader : public markup::SpanSink {
public:
    explicit SourceReader(std::string_view deck) : deck_(deck) {}

    void tag(const Tag& tag) override {
        if (tag.kind == Tag::Kind::start || tag.kind == Tag::Kind::empty ||
            tag.kind == Tag::Kind::instruction || tag.kind == Tag::Kind::doctype) {
            tags.push_back(offset_);
        }
        if (code) return;
        if (tag.kind == Tag::Kind::code) code = codeAt(offset_);
        for (std::string_view block : tag.code)
            if (!code) code = codeAt(offsetOf(block));
        for (const markup::Attribute& attribute : tag.attributes)
            for (std::size_t at = attribute.value.find('<'); !code && at != std::string_view::npos;
                 at = attribute.value.find('<', at + 1))
                code = codeAt(offsetOf(attribute.value) + at);
    }
    void span(const Span& span) override {
        if (!code && span.kind == SpanKind::code) code = codeAt(offset_);
        offset_ += span.bytes.size();
    }

    std::vector<std::size_t> tags;
    std::optional<TemplateCode> code;

private:
    std::size_t offsetOf(std::string_view part) const {
        return static_cast<std::size_t>(part.data() - deck_.data());
    }

    // The code that opens at `offset`, if any, named by its opener.
    std::optional<TemplateCode> codeAt(std::size_t offset) const {
        if (offset >= deck_.size()) return std::nullopt;
        std::string_view rest = deck_.substr(offset);
        const markup::CodeOpener opener = markup::readCodeOpener(rest, markup::Ending::input);
        if (opener.result != markup::Reading::markup) return std::nullopt;
        if (opener.language != markup::CodeLanguage::php) return TemplateCode{offset, "<%"};
        if (opener.length >= 5) return TemplateCode{offset, "<?php"};
        return TemplateCode{offset, rest.starts_with("<?=") ? "<?=" : "<?"};
    }

    std::string_view deck_;
    std::size_t offset_ = 0;
};

SourceReader readSource(std::string_view deck) {
    SourceReader sink(deck);
    markup::Reader reader;
    reader.read(deck, sink);
    reader.finish(sink);
    return sink;
}

}  // namespace

std::optional<TemplateCode> findTemplateCode(std::string_view deck) {
    // The reader finds code only where an opener stands; most decks have
    // none, and a look at each "<" says so without reading the deck.
    bool opener = false;
    for (std::size_t at = deck.find('<'); !opener && at != std::string_view::npos;
         at = deck.find('<', at + 1))
        opener = markup::readCodeOpener(deck.substr(at), markup::Ending::input).result ==
                 markup::Reading::markup;
    if (!opener) return std::nullopt;
    return readSource(deck).code;
}

std::vector<std::size_t> tagOffsets(std::string_view deck) {
    return readSource(deck).tags;
}

}  // namespace velmora::wbxml
