#include "reading.h"

#include <cstring>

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

const Reading kWait{Reading::wait};
const Reading kMalformed{Reading::text, 1, Fault::malformedTag};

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

Reading startTag(const char* p, const char* end, Ending ending, Tag& tag) {
    const char* q = skipName(p + 1, end);
    tag.name = between(p + 1, q);
    for (;;) {
        const char* space = q;
        q = skipSpace(q, end);
        if (q == end) return ranOff(ending);
        if (*q == '>' || *q == '/') {
            if (*q == '/') {
                tag.kind = Tag::Kind::empty;
                if (++q == end) return ranOff(ending);
            }
            if (*q != '>') return kMalformed;
            return markupTo(p, q + 1);
        }
        if (q == space || !isNameStart(*q)) return kMalformed;
        const char* name = q;
        q = skipName(q, end);
        const char* nameEnd = q;
        q = skipSpace(q, end);
        if (q == end) return ranOff(ending);
        if (*q != '=') return kMalformed;
        q = skipSpace(q + 1, end);
        if (q == end) return ranOff(ending);
        if (*q != '"' && *q != '\'') return kMalformed;
        const char* value = q + 1;
        auto* close =
            static_cast<const char*>(std::memchr(value, *q, static_cast<std::size_t>(end - value)));
        if (close == nullptr) return ranOff(ending);
        tag.attributes.push_back({between(name, nameEnd), between(value, close)});
        q = close + 1;
    }
}

Reading endTag(const char* p, const char* end, Ending ending, Tag& tag) {
    tag.kind = Tag::Kind::end;
    const char* q = p + 2;
    if (q == end) return ranOff(ending);
    if (!isNameStart(*q)) return kMalformed;
    const char* name = q;
    q = skipName(q, end);
    tag.name = between(name, q);
    q = skipSpace(q, end);
    if (q == end) return ranOff(ending);
    if (*q != '>') return kMalformed;
    return markupTo(p, q + 1);
}

// `<?target ...?>`. A "<" inside ends it as malformed, so that no "<" is
// read twice as a tag's start.
Reading instruction(const char* p, const char* end, Ending ending, Tag& tag) {
    tag.kind = Tag::Kind::instruction;
    const char* q = p + 2;
    if (q == end) return ranOff(ending);
    if (!isNameStart(*q)) return kMalformed;
    const char* target = q;
    q = skipName(q, end);
    tag.name = between(target, q);
    for (; q != end; ++q) {
        if (*q == '<') return kMalformed;
        if (*q == '>' && q[-1] == '?') return markupTo(p, q + 1);
    }
    return ranOff(ending);
}

// `<!DOCTYPE name PUBLIC "..." "...">`; an internal subset is not read.
Reading doctype(const char* p, const char* end, Ending ending, Tag& tag) {
    tag.kind = Tag::Kind::doctype;
    const char* q = p + 9;
    if (q == end) return ranOff(ending);
    if (!isSpace(*q)) return kMalformed;
    for (; q != end; ++q) {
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

}  // namespace

Reading readReference(std::string_view text, Ending ending) {
    const char* p = text.data();
    const char* end = p + text.size();
    const bool final = ending != Ending::more;
    const Reading bare{Reading::text, 1, Fault::bareAmpersand};
    const char* q = p + 1;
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
        return {Reading::markup, length};
    }
    if (!isNameStart(*q)) return bare;
    const char* name = q;
    while (q != end && isNameChar(*q)) ++q;
    if (q == end) return final ? bare : kWait;
    if (*q != ';') return bare;
    bool known = isWmlEntity(between(name, q));
    return {Reading::markup, static_cast<std::size_t>(q + 1 - p),
            known ? Fault::none : Fault::undefinedEntity};
}

Reading readVariable(std::string_view text, Ending ending) {
    const char* p = text.data();
    const char* end = p + text.size();
    const bool final = ending != Ending::more;
    const Reading bare{Reading::text, 1, Fault::bareDollar};
    const Reading unclosed{Reading::text, 1, Fault::unclosedVariable};
    const char* q = p + 1;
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
    if (q != end && *q == ':') {
        const char* conversion = ++q;
        while (q != end && isLetter(*q)) ++q;
        if (q != end && !isConversion(between(conversion, q))) return unclosed;
    }
    if (q == end) return final ? unclosed : kWait;
    if (*q != ')') return unclosed;
    return markupTo(p, q + 1);
}

Reading readTag(std::string_view text, Ending ending, Tag& tag) {
    tag.kind = Tag::Kind::start;
    tag.name = {};
    tag.attributes.clear();
    const char* p = text.data();
    const char* end = p + text.size();
    const bool final = ending != Ending::more;
    const Reading bare{Reading::text, 1, Fault::bareLessThan};
    const char* q = p + 1;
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
            return instruction(p, end, ending, tag);
        case '/':
            return endTag(p, end, ending, tag);
        default:
            if (isNameStart(*q)) return startTag(p, end, ending, tag);
            return bare;
    }
}

}  // namespace velmora::markup
