#include "compiler.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "markup.h"
#include "reading.h"
#include "tokens.h"

namespace velmora::wbxml {
namespace {

using namespace tokens;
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

void appendUintvar(std::string& out, std::uint32_t value) {
    char octets[5];
    int i = 4;
    octets[4] = static_cast<char>(value & 0x7F);
    for (value >>= 7; value > 0; value >>= 7)
        octets[--i] = static_cast<char>(0x80 | (value & 0x7F));
    out.append(octets + i, octets + 5);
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

// The gateway's text clean-ups, quirks and all: a space followed by one
// more white-space character keeps both, as the gateway keeps them.
void shrinkBlanks(std::string& s) {
    auto space = [&](std::size_t i) {
        const auto c = static_cast<unsigned char>(s[i]);
        return c <= ' ' && isSpace(c);
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!space(i)) continue;
        s[i] = ' ';
        std::size_t j = i = i + 1;
        while (j < s.size() && space(j)) ++j;
        if (j - i > 1) s.erase(i, j - i);
    }
}
void stripBlanks(std::string& s) {
    std::size_t start = 0;
    while (start < s.size() && isSpace(at(s, start))) ++start;
    s.erase(0, start);
    std::size_t end = s.size();
    while (end > 0 && isSpace(at(s, end - 1))) --end;
    s.erase(end);
}
void stripNonAlnums(std::string& s) {
    std::size_t start = 0;
    while (start < s.size() && !isAlnum(at(s, start))) ++start;
    s.erase(0, start);
    std::size_t end = s.size();
    while (end > 0 && !isAlnum(at(s, end - 1))) --end;
    s.erase(end);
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

struct AttributePart {
    bool entity = false;  // an entity the DOCTYPE declares, else text
    std::string text;     // the text, or the entity's index
    std::size_t index = 0;
};

struct Attribute {
    std::string name;
    std::vector<AttributePart> parts;  // none for an empty value
};

struct Node {
    enum class Kind : unsigned char { element, text, cdata, other } kind = Kind::element;
    std::string name;     // an element's
    std::string content;  // a text's or CDATA section's
    std::vector<Attribute> attributes;
    int parent = -1, first = -1, last = -1, prev = -1, next = -1;
    std::size_t tag = Refusal::kNoTag;  // the start tag's number
    std::size_t offset = 0;
};

struct Entity {
    std::string name;
    std::string content;      // as declared, character references resolved
    bool referenced = false;  // in an attribute value: the parser has read it
};

struct Document {
    std::vector<Node> nodes;
    int root = -1;
    std::uint32_t publicId = kWml11;
    std::vector<Entity> entities;

    int entity(std::string_view name) const {
        for (std::size_t i = 0; i < entities.size(); ++i)
            if (entities[i].name == name) return static_cast<int>(i);
        return -1;
    }
};

struct RefusedError {
    Refusal refusal;
};

bool isElementName(std::string_view name) {
    return std::any_of(std::begin(kElements), std::end(kElements),
                       [&](const Token& t) { return t.text == name; });
}
bool isAttributeName(std::string_view name) {
    return std::any_of(std::begin(kAttributes), std::end(kAttributes),
                       [&](const AttributeToken& t) { return t.name == name; });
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

std::optional<std::string> badXmlDeclaration(std::string_view bytes) {
    DeclarationReader r{bytes, 5};  // past "<?xml"
    auto any = [](char) { return true; };
    if (!r.space() || !r.word("version") || !r.equals()) return "it names no version";
    auto version = r.literal(any);
    if (!version || !version->starts_with("1.") ||
        version->find_first_not_of("0123456789", 2) != std::string_view::npos)
        return "its version is not 1.x";
    bool spaced = r.space();
    if (spaced && r.word("encoding")) {
        if (!r.equals()) return "its encoding is not given as encoding=\"NAME\"";
        auto name = r.literal([](char c) {
            return isAlnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
        });
        if (!name || name->empty() || !isAlpha(static_cast<unsigned char>((*name)[0])))
            return "its encoding is no character set's name";
        spaced = r.space();
    }
    if (spaced && r.word("standalone")) {
        if (!r.equals()) return "its standalone is not given as standalone=\"yes\" or \"no\"";
        auto value = r.literal(any);
        if (!value || (*value != "yes" && *value != "no"))
            return "its standalone is neither \"yes\" nor \"no\"";
        r.space();
    }
    if (!r.word("?>")) return "it holds more than version, encoding and standalone";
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
    explicit TreeBuilder(Document& doc) : doc_(doc) {}

    void tag(const Tag& tag) override {
        flushText();
        tagStart_ = offset_;
        skip_ = tag.bytes.size();
        switch (tag.kind) {
            case Tag::Kind::start:
            case Tag::Kind::empty: {
                if (doc_.root >= 0 && current_ < 0)
                    refuse("a second element outside the root element", tags_);
                if (depth_ >= kMaxDepth) refuse("elements nested too deep to compile", tags_);
                int n = add(Node::Kind::element);
                Node& node = doc_.nodes[static_cast<std::size_t>(n)];
                node.name = tag.name;
                node.tag = tags_;
                if (!isElementName(node.name))
                    refuse("<" + node.name + "> is not a WML element; the phone cannot show it",
                           tags_);
                for (const markup::Attribute& a : tag.attributes) {
                    if (!isAttributeName(a.name))
                        refuse("'" + std::string(a.name) + "' is not an attribute WML has", tags_);
                    node.attributes.push_back(attribute(a));
                }
                if (doc_.root < 0) doc_.root = n;
                ++tags_;
                if (tag.kind == Tag::Kind::start) {
                    current_ = n;
                    ++depth_;
                }
                break;
            }
            case Tag::Kind::end:
                if (current_ < 0 || doc_.nodes[static_cast<std::size_t>(current_)].name != tag.name)
                    refuse("end tag </" + std::string(tag.name) + "> closes no open element",
                           Refusal::kNoTag);
                current_ = doc_.nodes[static_cast<std::size_t>(current_)].parent;
                --depth_;
                break;
            case Tag::Kind::instruction:
                if (tag.name == "xml") {
                    if (auto bad = badXmlDeclaration(tag.bytes))
                        refuse("the XML declaration is malformed: " + *bad, tags_);
                } else if (tag.name.size() == 3 && (tag.name[0] | 0x20) == 'x' &&
                           (tag.name[1] | 0x20) == 'm' && (tag.name[2] | 0x20) == 'l') {
                    refuse(
                        "<?" + std::string(tag.name) + " is reserved; the XML declaration is <?xml",
                        tags_);
                }
                // Comments and instructions are left out, but they part the
                // text around them.
                if (current_ >= 0) add(Node::Kind::other);
                ++tags_;
                break;
            case Tag::Kind::doctype:
                if (auto bad = badDoctype(tag.bytes))
                    refuse("the DOCTYPE is malformed: " + *bad, tags_);
                if (doc_.root < 0) readDoctype(tag.bytes, doc_);
                ++tags_;
                break;
            case Tag::Kind::comment:
                if (current_ >= 0) add(Node::Kind::other);
                state_ = State::comment;
                break;
            case Tag::Kind::cdata:
                if (current_ < 0)
                    refuse("a CDATA section outside the root element", Refusal::kNoTag);
                {
                    // The parser joins a section to one just before it.
                    const int last = doc_.nodes[static_cast<std::size_t>(current_)].last;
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
        // In a value the gateway takes a declared entity (and cuts the value
        // after it), which the tree below does as it does.
        const bool entityInValue = span.fault == Fault::declaredEntity && span.quote != 0;
        if (span.fault == Fault::declaredEntity && !entityInValue)
            refuseAt(offset,
                     "an entity the DOCTYPE declares, in text: the gateway refuses it (write its "
                     "text)");
        if (span.fault == Fault::undefinedEntity)
            refuseAt(offset, "an entity neither WML nor the DOCTYPE defines");
        if (span.fault != Fault::none && !entityInValue)
            refuseAt(offset, "the deck is not well-formed here");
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
                doc_.nodes[static_cast<std::size_t>(cdata_)].content += section_;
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
            if (current_ < 0) refuseAt(offset, "text outside the root element");
            if (text_.empty()) textOffset_ = offset;
            cr_ = false;
            appendUtf8(text_, c);
            return;
        }
        if (span.kind == SpanKind::text || span.kind == SpanKind::reference) {
            if (text_.empty()) textOffset_ = offset;
            appendNormalized(text_, span.bytes, cr_);
        }
    }

    void finish() {
        flushText();
        if (state_ == State::comment) refuseAt(offset_, "a comment left open at the end");
        if (state_ == State::cdata) refuseAt(offset_, "a CDATA section left open at the end");
        if (current_ >= 0) {
            const Node& open = doc_.nodes[static_cast<std::size_t>(current_)];
            refuse("<" + open.name + "> is left open at the end", open.tag);
        }
        if (doc_.root < 0) refuseAt(offset_, "the deck has no root element");
    }

private:
    enum class State { content, comment, cdata };

    [[noreturn]] void refuse(const std::string& message, std::size_t tag) {
        throw RefusedError{{tagStart_, tag, message}};
    }
    [[noreturn]] void refuseAt(std::size_t offset, const std::string& message) {
        throw RefusedError{{offset, Refusal::kNoTag, message}};
    }

    int add(Node::Kind kind) {
        Node node;
        node.kind = kind;
        node.parent = current_;
        node.offset = offset_;
        int n = static_cast<int>(doc_.nodes.size());
        if (current_ >= 0) {
            Node& parent = doc_.nodes[static_cast<std::size_t>(current_)];
            node.prev = parent.last;
            if (parent.last >= 0)
                doc_.nodes[static_cast<std::size_t>(parent.last)].next = n;
            else
                parent.first = n;
            parent.last = n;
        }
        doc_.nodes.push_back(std::move(node));
        return n;
    }

    // Text between tags: outside the root only white space may stand.
    void flushText() {
        if (text_.empty()) return;
        if (current_ < 0) {
            if (!onlyBlanks(text_) || text_.find('\0') != std::string::npos)
                refuseAt(textOffset_, "text outside the root element");
        } else {
            int n = add(Node::Kind::text);
            doc_.nodes[static_cast<std::size_t>(n)].content = std::move(text_);
        }
        text_.clear();
        cr_ = false;
    }

    // An attribute's value as the parser holds it: white space as spaces,
    // references resolved, a declared entity as a node of its own.
    Attribute attribute(const markup::Attribute& a) {
        Attribute result;
        result.name = a.name;
        std::string text;
        bool cr = false;
        auto endText = [&] {
            if (!text.empty()) result.parts.push_back({false, std::move(text)});
            text.clear();
        };
        std::string_view v = a.value;
        for (std::size_t i = 0; i < v.size(); ++i) {
            char c = v[i];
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
                    result.parts.push_back({true, {}, static_cast<std::size_t>(e)});
                }
                i = semi;
                cr = false;
                continue;
            }
            if (c == '\n' && cr) {
                cr = false;
                continue;
            }
            cr = c == '\r';
            text += isSpace(static_cast<unsigned char>(c)) && c != '\v' && c != '\f' ? ' ' : c;
        }
        endText();
        return result;
    }

    Document& doc_;
    int current_ = -1;
    int cdata_ = -1;
    std::size_t depth_ = 0;
    std::size_t tags_ = 0;
    std::size_t skip_ = 0;
    std::size_t offset_ = 0;
    std::size_t tagStart_ = 0;
    std::size_t textOffset_ = 0;
    std::string text_;
    std::string section_;  // the CDATA section being read
    bool cr_ = false;
    State state_ = State::content;
};

// ---------------------------------------------------------------------------
// The compiler, after the gateway's: the string table chosen first over the
// whole tree, then the body written node by node.

enum class Escaping { noesc, escape, unesc, failed };

class Compiler {
public:
    explicit Compiler(const Document& doc) : doc_(doc) {}

    Compiled run() {
        buildStringTable();
        parseNode(doc_.root);
        Compiled result;
        std::string& out = result.wbxml;
        out += '\x01';  // WBXML 1.1
        appendUintvar(out, doc_.publicId);
        appendUintvar(out, kUtf8Mib);
        appendUintvar(out, static_cast<std::uint32_t>(tableLength_));
        for (const std::string& s : table_) {
            out += s;
            out += kStrEnd;
        }
        out += body_;
        result.cards = std::move(cards_);
        return result;
    }

private:
    const Node& node(int n) const { return doc_.nodes[static_cast<std::size_t>(n)]; }

    // What the parser gives for an attribute's value: its first node's
    // content (a declared entity's as declared), or nothing when empty.
    std::optional<std::string> attributeValue(const Attribute& a) const {
        if (a.parts.empty()) return std::nullopt;
        const AttributePart& first = a.parts.front();
        return std::string(cString(first.entity ? doc_.entities[first.index].content : first.text));
    }

    // --- The string table.

    void collect(std::string s) {
        shrinkBlanks(s);
        stripBlanks(s);
        if (s.size() > kStringTableMin) stripNonAlnums(s);
        if (s.size() > kStringTableMin) collected_.push_back(std::move(s));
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

    void collectStrings(int n) {
        for (; n >= 0; n = node(n).next) {
            const Node& x = node(n);
            if (x.kind == Node::Kind::text) collect(std::string(cString(x.content)));
            if (x.kind == Node::Kind::element) {
                for (const Attribute& a : x.attributes) {
                    for (const AttributePart& part : a.parts) {
                        if (!part.entity) {
                            collect(std::string(cString(part.text)));
                            continue;
                        }
                        // The parser's entity node leads on to the
                        // declarations after it that it has read too.
                        for (std::size_t e = part.index; e < doc_.entities.size(); ++e)
                            if (doc_.entities[e].referenced)
                                collect(std::string(cString(entityText(doc_.entities[e]))));
                    }
                }
            }
            if (x.first >= 0) collectStrings(x.first);
        }
    }

    // Those given more than once go into the table; the rest come back.
    std::vector<std::pair<std::string, int>> addRepeated(
        std::vector<std::pair<std::string, int>> items) {
        std::vector<std::pair<std::string, int>> rest;
        for (auto& item : items) {
            if (item.second > 1 && item.first.size() > kStringTableMin)
                add(item.first);
            else
                rest.push_back(std::move(item));
        }
        return rest;
    }

    void buildStringTable() {
        collectStrings(doc_.root);
        auto rest = addRepeated(countedStable(collected_));
        std::vector<std::string> words;
        for (auto& item : rest) {
            const std::string& s = item.first;
            std::size_t i = 0;
            for (;;) {
                while (i < s.size() && isSpace(at(s, i))) ++i;
                std::size_t start = i;
                while (i < s.size() && !isSpace(at(s, i))) ++i;
                if (start == i) break;
                words.emplace_back(s.substr(start, i - start));
            }
        }
        addRepeated(countedStable(words));
    }

    static std::vector<std::pair<std::string, int>> countedStable(
        std::vector<std::string>& strings) {
        std::vector<std::pair<std::string, int>> result;
        std::unordered_map<std::string, std::size_t> index;
        index.reserve(strings.size());
        for (std::string& s : strings) {
            auto [found, fresh] = index.try_emplace(s, result.size());
            if (!fresh) {
                ++result[found->second].second;
                continue;
            }
            result.emplace_back(std::move(s), 1);
        }
        strings.clear();
        return result;
    }

    // The string's offset in the table, added at the end when it is new.
    std::uint32_t add(const std::string& s) {
        auto [found, fresh] = offsets_.try_emplace(s, static_cast<std::uint32_t>(tableLength_));
        if (fresh) {
            if (s.size() > kStringTableMin) {
                const auto entry = static_cast<std::uint32_t>(table_.size());
                if (s.size() >= 8)
                    long_[bytesAt<8>(s.data())].push_back(entry);
                else
                    short_[bytesAt<4>(s.data())].push_back(entry);
                const std::uint32_t bit =
                    s.size() >= 8 ? bloomBit(bytesAt<8>(s.data())) : bloomBit(bytesAt<4>(s.data()));
                std::vector<std::uint64_t>& starts = s.size() >= 8 ? longStarts_ : shortStarts_;
                starts[bit / 64] |= std::uint64_t{1} << (bit % 64);
                insideCharacter_ |= (static_cast<unsigned char>(s[0]) & 0xC0) == 0x80;
            }
            table_.push_back(s);
            entryOffsets_.push_back(static_cast<std::uint32_t>(tableLength_));
            tableLength_ += s.size() + 1;
        }
        return found->second;
    }

    template <std::size_t N>
    static std::uint64_t bytesAt(const char* p) {
        std::uint64_t v = 0;
        std::memcpy(&v, p, N);
        return v;
    }
    // Most places in a text start no entry: a bit for each of 2^20 hashes
    // of an entry's first bytes (as its map keys it) says so before the map
    // is asked.
    static std::uint32_t bloomBit(std::uint64_t key) {
        return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 44);
    }
    static bool marked(const std::vector<std::uint64_t>& starts, std::uint64_t key) {
        const std::uint32_t bit = bloomBit(key);
        return starts[bit / 64] >> (bit % 64) & 1;
    }

    void findAt(const std::unordered_map<std::uint64_t, std::vector<std::uint32_t>>& entries,
                std::uint64_t key, std::string_view s, std::size_t i,
                std::vector<std::uint32_t>& found) const {
        auto bucket = entries.find(key);
        if (bucket == entries.end()) return;
        for (std::uint32_t entry : bucket->second)
            if (s.compare(i, table_[entry].size(), table_[entry]) == 0) found.push_back(entry);
    }

    // The entries a string holds. A reference put in the string leaves the
    // text around it as it was, and no entry can match across one (an
    // entry holds no NUL or control byte, starts where a character does
    // and is longer than a reference's number), so the entries found in the
    // string as it stands are the only ones the gateway's pass over the
    // whole table can find. They are looked up by their first bytes (4 for
    // entries of 5 to 7 bytes, 8 for the longer ones, so that the Cyrillic
    // words that begin alike fall apart), in one pass over the string.
    std::vector<std::uint32_t> entriesIn(std::string_view s) {
        std::vector<std::uint32_t> found;
        for (std::size_t i = 0; i + kStringTableMin < s.size(); ++i) {
            if (!insideCharacter_ && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
            const std::uint64_t first4 = bytesAt<4>(s.data() + i);
            if (marked(shortStarts_, first4)) findAt(short_, first4, s, i, found);
            if (i + 8 > s.size()) continue;
            const std::uint64_t first8 = bytesAt<8>(s.data() + i);
            if (marked(longStarts_, first8)) findAt(long_, first8, s, i, found);
        }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    }

    // Writes a string: each table entry longer than kStringTableMin found
    // in it, in the table's order, is replaced where it is first found by
    // a reference, the string being cut into inline pieces around it.
    void applyTable(std::string s) {
        bool ended = false;
        for (std::uint32_t entry : entriesIn(s)) {
            const std::string& item = table_[entry];
            if (item.size() > s.size()) continue;
            std::size_t at = s.find(item);
            if (at == std::string::npos) continue;
            const std::uint32_t offset = entryOffsets_[entry];
            if (s.size() == item.size()) {
                s.clear();
                s += static_cast<char>(kStrT);
                appendUintvar(s, offset);
                ended = true;
                continue;
            }
            if (at + item.size() == s.size()) ended = true;
            s.erase(at, item.size());
            std::string reference;
            if (at > 0) reference += kStrEnd;
            reference += static_cast<char>(kStrT);
            appendUintvar(reference, offset);
            if (at < s.size()) reference += kStrI;
            s.insert(at, reference);
        }
        if (s.empty() || static_cast<unsigned char>(s[0]) != kStrT) body_ += kStrI;
        if (!ended) s += kStrEnd;
        body_ += s;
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
    bool parseString(const std::string& s, bool cdata, Escaping byDefault) {
        std::size_t pos = s.find('$');
        if (pos == std::string::npos || cdata) {
            applyTable(s);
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
                    variable = s.substr(pos + 2, close - pos - 2);
                    length = variable.size() + 3;
                } else {
                    std::size_t end = pos + 2;
                    while (isAlnum(at(s, end)) || at(s, end) == '_') ++end;
                    variable = pos + 1 < s.size()
                                   ? s.substr(pos + 1, std::min(end, s.size()) - pos - 1)
                                   : std::string();
                    length = variable.size() + 1;
                }
                Escaping e = escaping(variable, byDefault);
                if (e != Escaping::failed) {
                    // The name goes into the table first, so that the text
                    // before it may be shortened by it, as the gateway does.
                    const std::uint32_t offset = add(variable);
                    if (!output.empty()) applyTable(output);
                    output.clear();
                    body_ += static_cast<char>(e == Escaping::escape  ? kExtT0
                                               : e == Escaping::unesc ? kExtT1
                                                                      : kExtT2);
                    appendUintvar(body_, offset);
                }
            }
            pos += length;
            start = pos;
        }
        if (start < s.size()) output.append(s, start, std::string::npos);
        if (!output.empty()) applyTable(output);
        return true;
    }

    // --- The body.

    template <std::size_t N>
    void parseAttributeValue(std::string value, const Token (&tokens)[N], Escaping byDefault) {
        if (value.find('$') != std::string::npos) {
            if (!parseString(value, false, byDefault)) refuseVariable();
            return;
        }
        for (const Token& t : tokens) {
            std::size_t pos = value.find(t.text);
            if (pos == std::string::npos) continue;
            if (pos > 0 && !parseString(value.substr(0, pos), false, byDefault)) refuseVariable();
            body_ += static_cast<char>(t.token);
            value.erase(0, pos + t.text.size());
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
        std::optional<std::string> pattern = attributeValue(a);
        std::size_t coded = 0;
        unsigned char token = 0;
        const AttributeToken* alone = nullptr;
        const AttributeToken* hit = nullptr;
        bool known = false;
        for (const AttributeToken& t : kAttributes) {
            if (t.name != name) continue;
            known = true;
            if (t.value.empty())
                alone = &t;
            else if (!hit && pattern && pattern->starts_with(t.value))
                hit = &t;
        }
        if (!known) {
            body_ += kLiteral;
            appendUintvar(body_, add(std::string(name)));
            token = kLiteral;
        } else if (hit) {
            token = hit->token;
            coded = hit->value.size();
            body_ += static_cast<char>(token);
        } else if (alone) {
            token = alone->token;
            body_ += static_cast<char>(token);
        } else {
            // The gateway writes the name's offset as one byte here, which
            // from 128 on the phone reads as the start of a longer number.
            const std::uint32_t offset = add(std::string(name));
            if (offset >= 0x80)
                throw RefusedError{{at_, tag_,
                                    "the gateway writes " + std::string(name) + "=\"" +
                                        pattern.value_or("") +
                                        "\" so that the phone misreads the deck; write a value "
                                        "WML has for it"}};
            body_ += kLiteral;
            body_ += static_cast<char>(offset);
            token = kLiteral;
        }
        const Escaping byDefault = name == "href" ? Escaping::escape : Escaping::noesc;
        if (pattern && coded < pattern->size()) {
            std::string rest = pattern->substr(coded);
            const bool url = token == 0x4A || token == 0x4B || token == 0x4C || token == 0x32 ||
                             token == 0x58 || token == 0x59;
            if (url)
                parseAttributeValue(std::move(rest), kUrlValues, byDefault);
            else
                parseAttributeValue(std::move(rest), kValues, byDefault);
        }
    }

    static bool isEmphasis(const Node* n) {
        if (n == nullptr || n->kind != Node::Kind::element) return false;
        for (std::string_view e : {"b", "big", "em", "i", "small", "strong", "u"})
            if (n->name == e) return true;
        return false;
    }

    const Node* sibling(int n) const { return n >= 0 ? &node(n) : nullptr; }

    // A setvar whose name is no variable's is left out, its content not.
    bool badSetvar(const Node& x) const {
        for (const Attribute& a : x.attributes) {
            if (a.name != "name") continue;
            std::string name = attributeValue(a).value_or("");
            return escaping(name, Escaping::noesc) == Escaping::failed;
        }
        return true;
    }

    // 0: no end token after the content; 1: one.
    int parseElement(const Node& x) {
        unsigned char token = 0;
        for (const Token& t : kElements)
            if (t.text == x.name) token = t.token;
        if (token == 0x3E && badSetvar(x)) return 0;
        int endTag = 0;
        unsigned char bits = 0;
        if (x.first >= 0) {
            const Node& only = node(x.first);
            if (!(only.next < 0 && only.kind == Node::Kind::text && onlyBlanks(only.content)))
                bits |= kContentBit;
        }
        if (!x.attributes.empty()) bits |= kAttributeBit;
        if (bits & kContentBit) endTag = 1;
        body_ += static_cast<char>(token | bits);
        tag_ = x.tag;
        at_ = x.offset;
        if (!x.attributes.empty()) {
            for (const Attribute& a : x.attributes) parseAttribute(a);
            body_ += kEnd;
        }
        return endTag;
    }

    void parseText(const Node& x) {
        std::string s(cString(x.content));
        shrinkBlanks(s);
        if (!isEmphasis(sibling(x.prev)) && !isEmphasis(sibling(x.next))) stripBlanks(s);
        if (!s.empty() && !parseString(s, false, Escaping::noesc))
            throw RefusedError{{x.offset, Refusal::kNoTag, "'$(' is not closed by a name and ')'"}};
    }

    void parseNode(int n) {
        for (; n >= 0; n = node(n).next) {
            const Node& x = node(n);
            const std::size_t start = body_.size();
            int endTag = 0;
            switch (x.kind) {
                case Node::Kind::element:
                    endTag = parseElement(x);
                    break;
                case Node::Kind::text:
                    parseText(x);
                    break;
                case Node::Kind::cdata:
                    applyTable(std::string(cString(x.content)));
                    break;
                case Node::Kind::other:
                    break;
            }
            if (x.first >= 0) parseNode(x.first);
            if (endTag == 1) body_ += kEnd;
            if (x.kind == Node::Kind::element && x.name == "card") {
                CardSize card;
                card.ordinal = cards_.size() + 1;
                card.bytes = body_.size() - start;
                for (const Attribute& a : x.attributes)
                    if (a.name == "id") card.id = attributeValue(a).value_or("");
                cards_.push_back(std::move(card));
            }
        }
    }

    const Document& doc_;
    std::vector<std::string> collected_;
    std::vector<std::string> table_;
    std::unordered_map<std::string, std::uint32_t> offsets_;
    std::vector<std::uint32_t> entryOffsets_;  // by entry, in table_'s order
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> short_, long_;
    std::vector<std::uint64_t> shortStarts_ = std::vector<std::uint64_t>((1u << 20) / 64);
    std::vector<std::uint64_t> longStarts_ = std::vector<std::uint64_t>((1u << 20) / 64);
    bool insideCharacter_ = false;  // an entry starts with a UTF-8 continuation byte
    std::size_t tableLength_ = 0;
    std::string body_;
    std::vector<CardSize> cards_;
    std::size_t tag_ = Refusal::kNoTag;  // the element being written
    std::size_t at_ = 0;
};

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
        doc.nodes.reserve(2 * static_cast<std::size_t>(std::count(deck.begin(), deck.end(), '<')) +
                          16);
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
            for (std::size_t at = attribute.value.find('<');
                 !code && at != std::string_view::npos; at = attribute.value.find('<', at + 1))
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
    return readSource(deck).code;
}

std::vector<std::size_t> tagOffsets(std::string_view deck) {
    return readSource(deck).tags;
}

}  // namespace velmora::wbxml
