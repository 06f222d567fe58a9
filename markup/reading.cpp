/*
 * Decides what stands at a "<", "&" or "$" by scanning forward with a pointer `q` from the
 * construct's first byte `p`, never past `end`. Each scan finishes in one of three ways: markup
 * with the length covered, text with a fault, or a wait when the bytes run out and more may come.
 * A wait keeps no progress, so the next call scans the construct again from `p`. readTag resets
 * the caller's `Tag`, and readConstruct picks a scanner by the byte after "<" to fill it.
 * readReference and readVariable need no such storage and report through the `Reading` alone.
 */
#include "reading.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace velmora::markup {
namespace {

bool isLetter(unsigned char c) {
    // Setting bit 0x20 maps 'A' (0x41) to 'a' (0x61) and leaves lower case alone. No other byte
    // lands in the range: '@' becomes 0x60 and '[' becomes 0x7B, just outside it, and bytes from
    // 0x80 up stay above 'z'.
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
// Narrower than a tag name: ':' must stay out so that the name in `$(a:e)` stops before its
// conversion, and '.' or '-' after `$name` is left as text.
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
    // The sizes are equal by now, so indexing `b` with `a`'s index stays in range.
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
    // Only a proper prefix counts: "<!-" is a cut "<!--", but the full four bytes are not, and
    // startsWith answers for those. Callers ask this only while more input may come.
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

// `from` must not be after `to`, as the difference is cast to an unsigned size. The view points
// into the scanned text and copies nothing.
std::string_view between(const char* from, const char* to) {
    return {from, static_cast<std::size_t>(to - from)};
}

const Reading kWait{Reading::wait};
// The length of 1 makes only the "<" text, not the tag-like bytes after it.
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

// Marks each attribute whose name an earlier one has; a tag has few, and
// only a long one is worth sorting.
void markRepeated(std::vector<Attribute>& attributes) {
    constexpr std::size_t kFew = 16;
    // Compares each attribute with those before it and stops at the first match. For the names a,
    // b, a only the third is marked, so the first of a name stays the one that counts.
    if (attributes.size() <= kFew) {
        for (std::size_t i = 1; i < attributes.size(); ++i)
            for (std::size_t j = 0; j < i && !attributes[i].repeated; ++j)
                attributes[i].repeated = attributes[i].name == attributes[j].name;
        return;
    }
    std::vector<std::size_t> order(attributes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts indices, not attributes, so the tag keeps its written order. The sort has to be
    // stable: equal names then stay in order of appearance, and comparing neighbours leaves the
    // first one unmarked. With an unstable sort a later attribute could pass for the first.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return attributes[a].name < attributes[b].name;
    });
    for (std::size_t i = 1; i < order.size(); ++i)
        attributes[order[i]].repeated = attributes[order[i]].name == attributes[order[i - 1]].name;
}

Reading startTag(const char* p, const char* end, Ending ending, Tag& tag) {
    const char* q = skipName(p + 1, end);
    tag.name = between(p + 1, q);
    for (;;) {
        // Remembers where the previous name or value ended, so that the check below can tell
        // whether any space came before the next attribute.
        const char* space = q;
        q = skipSpace(q, end);
        if (q == end) return ranOff(ending);
        if (*q == '>' || *q == '/') {
            if (*q == '/') {
                // Set before the ">" is seen, so the kind means something only if the result is
                // markup.
                tag.kind = Tag::Kind::empty;
                if (++q == end) return ranOff(ending);
            }
            if (*q != '>') return kMalformed;
            markRepeated(tag.attributes);
            return markupTo(p, q + 1);
        }
        // An attribute must be set off by space: `<a b="1"c="2">` stops at the c, where `q ==
        // space`.
        if (q == space || !isNameStart(*q)) return kMalformed;
        const char* name = q;
        q = skipName(q, end);
        const char* nameEnd = q;
        q = skipSpace(q, end);
        if (q == end) return ranOff(ending);
        if (*q != '=') return kMalformed;
        q = skipSpace(q + 1, end);
        if (q == end) return ranOff(ending);
        // `<a href=>` has no value at all, so it is malformed rather than unquoted.
        if (*q == '>') return kMalformed;
        if (*q != '"' && *q != '\'') {
            // The common mistake: `align=center`, as HTML allows.
            const char* valueEnd = q;
            while (valueEnd != end && !isSpace(*valueEnd) && *valueEnd != '>') ++valueEnd;
            // The value may continue in the next input, so its extent is settled only at a space,
            // a ">" or a final end.
            if (valueEnd == end && ending == Ending::more) return kWait;
            return {Reading::text, 1, Fault::unquotedValue, between(name, valueEnd)};
        }
        const char* value = q + 1;
        // Looks for the same quote that opened the value, so the other quote, ">" and "<" may
        // stand inside. For `<a href="x">` the value is one byte, the loop resumes at the ">", and
        // the tag is 12 bytes long.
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
    // The name must follow "</" directly: `</ a>` is malformed, while `</a >` is accepted because
    // space is skipped after the name.
    if (!isNameStart(*q)) return kMalformed;
    const char* name = q;
    q = skipName(q, end);
    tag.name = between(name, q);
    q = skipSpace(q, end);
    if (q == end) return ranOff(ending);
    if (*q != '>') return kMalformed;
    return markupTo(p, q + 1);
}

// The value of the pseudo-attribute `encoding` among [q, end), the XML
// declaration's body; null when it has none.
std::string_view encodingIn(const char* q, const char* end) {
    for (;;) {
        q = skipSpace(q, end);
        const char* name = q;
        q = skipName(q, end);
        // No name here means the body is used up or holds something else. Every early return gives
        // a view with null data, which differs from the empty but non-null view of `encoding=""`.
        if (q == name) return {};
        std::string_view attribute = between(name, q);
        q = skipSpace(q, end);
        if (q == end || *q != '=') return {};
        q = skipSpace(q + 1, end);
        if (q == end || (*q != '"' && *q != '\'')) return {};
        const char* value = q + 1;
        auto* close =
            static_cast<const char*>(std::memchr(value, *q, static_cast<std::size_t>(end - value)));
        if (close == nullptr) return {};
        // Other pseudo-attributes are stepped over with their quoted values, so in `version="1.0"
        // encoding="x"` the second pass returns x. The name is compared exactly, case included.
        if (attribute == "encoding") return between(value, close);
        q = close + 1;
    }
}

// `<?target ...?>`, holding anything but "?>" (a PHP template's code, with
// its "<" and "&&"), the XML declaration among them.
Reading instruction(const char* p, const char* end, Ending ending, Tag& tag) {
    tag.kind = Tag::Kind::instruction;
    const char* q = p + 2;
    if (q == end) return ranOff(ending);
    if (!isNameStart(*q)) return kMalformed;
    const char* target = q;
    q = skipName(q, end);
    tag.name = between(target, q);
    // The target ends at a space or at "?>".
    if (q == end) return ranOff(ending);
    if (!isSpace(*q) && *q != '?') return kMalformed;
    // Starts at the byte that ended the target, not after it, so that the "?" of `<?xml?>` can
    // pair with the ">". Since that byte is never ">", `q[-1]` is always inside the instruction.
    for (; q != end; ++q) {
        if (*q == '>' && q[-1] == '?') {
            // The name is exactly three bytes here, so `target + 3` is the end of the target, and
            // `q - 1` leaves the closing "?" out of the body. For `<?xml?>` both are the same
            // place and the body is empty.
            if (tag.name == "xml") tag.encoding = encodingIn(target + 3, q - 1);
            return markupTo(p, q + 1);
        }
    }
    return ranOff(ending);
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
            // Begins after the four bytes of the opener, so its own dashes cannot serve as the
            // close: `<!-->` is still an open comment.
            for (q = body; q != end && !startsWith(q, end, "-->"); ++q) {
            }
            if (q == end) return nullptr;
            q += 3;
        } else if (startsWith(q, end, "<!ENTITY") && q + 8 != end && isSpace(q[8])) {
            q = skipSpace(q + 8, end);
            // A parameter entity ("%") serves the subset only.
            if (q != end && isNameStart(*q)) {
                const char* name = q;
                q = skipName(q, end);
                // Leaves `q` after the name, so the entity's quoted value goes through the quote
                // branch above and a "]" inside it does not end the subset.
                tag.entities.push_back(between(name, q));
            }
        } else {
            ++q;
        }
    }
    return nullptr;
}

// `<!DOCTYPE name PUBLIC "..." "..." [subset]>`.
Reading doctype(const char* p, const char* end, Ending ending, Tag& tag) {
    tag.kind = Tag::Kind::doctype;
    // Nine is the length of "<!DOCTYPE", which readConstruct has already matched.
    const char* q = p + 9;
    if (q == end) return ranOff(ending);
    if (!isSpace(*q)) return kMalformed;
    bool subsetRead = false;
    for (; q != end; ++q) {
        if (*q == '[' && !subsetRead) {
            q = subset(q + 1, end, tag);
            if (q == nullptr) return ranOff(ending);
            subsetRead = true;
            // `q` is on the "]" now and the loop's increment steps over it. A second "[" is then
            // refused as malformed.
            continue;
        }
        if (*q == '<' || *q == '[') return kMalformed;
        if (*q == '"' || *q == '\'') {
            auto* close = static_cast<const char*>(
                std::memchr(q + 1, *q, static_cast<std::size_t>(end - q - 1)));
            if (close == nullptr) return ranOff(ending);
            // Jumps to the closing quote, so a ">" in a quoted identifier does not end the
            // declaration.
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
    // The look-ahead bound counts as final here, just like the end of the input: a reference cut
    // by either is a bare "&".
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
        // Covers `&#;` and also `&#X41;`: only a lower-case x switches to hexadecimal, so the X is
        // not a digit and none have been read.
        if (q == digits || *q != ';') return bare;
        auto length = static_cast<std::size_t>(q + 1 - p);
        // Well formed but naming no usable character, so the whole reference is text, not just its
        // "&".
        if (!isXmlChar(value)) return {Reading::text, length, Fault::noCharacter};
        return {.result = Reading::markup, .length = length, .character = value};
    }
    if (!isNameStart(*q)) return bare;
    const char* name = q;
    while (q != end && isNameChar(*q)) ++q;
    if (q == end) return final ? bare : kWait;
    if (*q != ';') return bare;
    char32_t character = wmlEntity(between(name, q));
    return {.result = Reading::markup,
            .length = static_cast<std::size_t>(q + 1 - p),
            .fault = character != 0 ? Fault::none : Fault::undefinedEntity,
            .character = character};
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
        // Without a closing mark, only a byte that cannot belong to the name, or the real end of
        // input, proves the name complete. At the look-ahead bound it could still go on, so the
        // "$" is taken as bare.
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
        // May be judged on a cut name, such as "no" of "noesc"; that does no harm, because the end
        // is tested before `known` is used. `$(a:)` gives an empty name, which is no conversion.
        known = isConversion(between(conversion, q));
    }
    if (q == end) return final ? unclosed : kWait;
    // Tested before the conversion, so `$(a:x y)` is reported as unclosed and not as an unknown
    // conversion.
    if (*q != ')') return unclosed;
    if (!known) return {Reading::text, 1, Fault::unknownConversion};
    return markupTo(p, q + 1);
}

namespace {

Reading readConstruct(std::string_view text, Ending ending, Tag& tag) {
    const char* p = text.data();
    const char* end = p + text.size();
    const bool final = ending != Ending::more;
    const Reading bare{Reading::text, 1, Fault::bareLessThan};
    const char* q = p + 1;
    if (q == end) return final ? bare : kWait;
    switch (*q) {
        case '!':
            for (std::string_view opener : {"<!--", "<![CDATA["}) {
                // While more may come, "<!" alone could still become any of the three openers, and
                // "<![" only the CDATA one. At a final end such a beginning falls through to a
                // bare "<".
                if (!final && startsCut(p, end, opener)) return kWait;
                if (startsWith(p, end, opener)) {
                    tag.kind = opener.size() == 4 ? Tag::Kind::comment : Tag::Kind::cdata;
                    // Only the opener is consumed. The body and its end are not looked at here.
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

}  // namespace

Reading readTag(std::string_view text, Ending ending, Tag& tag) {
    // A start tag is the assumed kind, which the other scanners overwrite. Clearing the lists
    // matters after a wait, since the same construct is read again and would otherwise add its
    // attributes and entities twice.
    tag.kind = Tag::Kind::start;
    tag.bytes = tag.name = tag.encoding = {};
    tag.attributes.clear();
    tag.entities.clear();
    Reading r = readConstruct(text, ending, tag);
    // Set for markup alone. After text or a wait the other fields may hold what was scanned before
    // the stop, so they are not to be relied on.
    if (r.result == Reading::markup) tag.bytes = text.substr(0, r.length);
    return r;
}

}  // namespace velmora::markup
