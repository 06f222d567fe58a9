// Reading WML as markup: a streaming reader that splits a deck into the
// spans the escapes may touch (text, attribute values) and the spans they
// must leave alone (tags, declarations, comments, CDATA sections, character
// and entity references, variable references), and a converter that runs
// each span through the ordinary conversion.
//
// Input is Windows-1251 bytes, as for the plain conversion. Everything here
// works block by block in bounded memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conversion.h"
#include "template_code.h"

namespace velmora::markup {

// How far the reader looks ahead to decide what a "<", "&" or "$" starts:
// a tag, declaration or reference whose end is not found within this many
// bytes of its first one is not markup, and its first byte is text (so at
// most this much is held back between blocks). Comments and CDATA sections
// are not bounded: they are markup from their opener on, and their bodies
// stream.
inline constexpr std::size_t kLookahead = 16 * 1024;

// A code point that XML lets a character reference name: "&#x0;" and
// "&#xD800;" name no character.
//   isXmlChar(0x41F) == true, isXmlChar(0xD800) == false
constexpr bool isXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

enum class SpanKind : unsigned char {
    text,       // character data or an attribute value's: the escapes apply
    markup,     // passes the escapes: tags, declarations, comments, ...
    reference,  // passes the escapes: a reference, a variable or "$$", which a deck holds as text
    opening,    // "<!--" or "<![CDATA[": markup that a fault at the end refers to
    cdata,      // a CDATA section's body: passes the escapes, shown as it stands
    encoding,   // the XML declaration's encoding, between its quotes: markup
    code,       // template code (PHP, ASP), its opener and closer included: passes byte for byte
    entity,  // a reference to an entity the DOCTYPE declares, whose text (detail) takes its place
};

// What would break a deck, or not show as meant, at a span.
enum class Fault : unsigned char {
    none,
    bareAmpersand,      // "&" that starts no reference (text)
    noCharacter,        // "&#0;": a numeric reference to no character (text)
    undefinedEntity,    // "&copy;": an entity WML does not define (markup)
    declaredEntity,     // an entity only the DOCTYPE defines, which gateways mangle (entity)
    markupEntity,       // the same, its text holding markup: no conversion writes it (markup)
    longEntity,         // the same, its text too long to write in its place (markup)
    bareDollar,         // "$" that starts no variable reference (text)
    unclosedVariable,   // "$(" with no well-formed "name)" after it (text)
    unknownConversion,  // "$(n:x)": a conversion WML does not have (text)
    bareLessThan,       // "<" that starts no markup (text)
    lessThanInValue,    // "<" inside an attribute value (text)
    malformedTag,       // "<" starting a tag or declaration that breaks off (text)
    unquotedValue,  // "<" starting a tag with a value not in quotes (text; detail: the attribute)
    repeatedAttribute,   // an attribute name a tag has given before (markup)
    unclosedTag,         // "<" starting a tag that the input ends inside (text)
    longTag,             // "<" starting a tag longer than kLookahead (text)
    cdataEnd,            // "]]>" in text (text)
    doubleHyphen,        // "--" inside a comment that does not end it (markup)
    unclosedComment,     // the input ends inside a comment (empty span at the end)
    unclosedCdata,       // the input ends inside a CDATA section (empty span at the end)
    unclosedAsp,         // the input ends inside an ASP block (empty span at the end)
    unclosedPhpLiteral,  // the input ends inside a PHP string, heredoc or comment (the same)
};

struct Span {
    std::string_view bytes = {};
    SpanKind kind = SpanKind::text;
    Fault fault = Fault::none;
    std::string_view detail = {};  // what a fault's message names besides the span's bytes
    // In an attribute value, the quote that delimits it; else 0.
    char quote = 0;
};

// A name and its value, between the value's quotes, in a start tag.
struct Attribute {
    std::string_view name;
    std::string_view value;
    bool repeated = false;  // the tag has given this name before
};

// A tag, instruction, declaration or opener as the reader read it whole.
struct Tag {
    enum class Kind : unsigned char {
        start,        // <name ...>
        empty,        // <name .../>
        end,          // </name>
        instruction,  // <?target ...?>, the XML declaration among them
        doctype,      // <!DOCTYPE ...>
        comment,      // "<!--": the opener alone, the body streams
        cdata,        // "<![CDATA[": the opener alone, the body streams
        code,         // template code's opener alone ("<?php", "<%"): the code streams
    } kind = Kind::start;
    // Each field for the kinds it names.
    std::string_view bytes;             // the whole construct
    std::string_view name;              // an element's name or an instruction's target
    std::vector<Attribute> attributes;  // a start or empty tag's, in order
    std::string_view encoding;          // the XML declaration's, between its quotes; null if none
    // The general entities a DOCTYPE's subset declares: each name and its
    // text, between its quotes (null for an external one).
    std::vector<std::pair<std::string_view, std::string_view>> entities;
    std::string_view unquoted;  // a start tag's attribute whose value has no quotes, as written
    // Template code standing among a start tag's attributes (not in their
    // values), each block whole, in order.
    std::vector<std::string_view> code;
};

// An entity a deck's DOCTYPE declares, as the reader keeps it.
struct DeclaredEntity {
    std::string name;
    std::string text;  // its replacement text, as the subset writes it
    Fault fault;       // declaredEntity when the conversion may write `text` in its place
};

// Receives the spans in order; together they are the whole input, byte for
// byte. A span's bytes stay valid until the next call of released.
class SpanSink {
public:
    virtual void span(const Span& span) = 0;
    // A whole tag, instruction or declaration; its spans come next.
    virtual void tag(const Tag&) {}
    // The bytes of the spans given so far go away.
    virtual void released() {}

protected:
    ~SpanSink() = default;
};

// Splits WML into spans, one piece of the input at a time. The rules:
// - "<" starts markup only when a whole construct follows: a start tag
//   `<name attr="value" ...>` or `.../>` (values in either quote), an end
//   tag `</name>`, an instruction `<?target ...?>` holding anything but
//   "?>" (a PHP template's code, say), `<!DOCTYPE ...>` with or without an
//   internal subset `[...]`, a comment `<!-- ... -->` or `<![CDATA[ ... ]]>`.
//   Names are ASCII. Any other "<" is text, and reading goes on after it.
// - "&" starts a reference when `&name;` or `&#digits;` / `&#xhex;` naming
//   a character follows; "$" starts a variable reference with `$$`, `$name`,
//   `$(name)` or `$(name:conv)`, conv being e, escape, n, noesc, u or unesc
//   in any case (as a WAP gateway reads them). Both are read the same way
//   inside attribute values, where a name ends at the value's quote.
// - Template code is read as its language reads it (template_code.h):
//   PHP's `<?php ... ?>`, `<?= ... ?>` and `<? ... ?>` and ASP's `<% ... %>`,
//   in text, among a start tag's attributes and inside an attribute value
//   (whose quote inside the code does not end it). In text a block is
//   read as it streams, of any length; in a tag it counts with the tag's
//   look-ahead. The input may end inside PHP code, as PHP allows.
// - The general entities the first DOCTYPE's subset declares are defined
//   from then on, as WML's own are; a reference to one comes as an entity
//   span with the entity's text, when that holds no markup ("<", "&", "%",
//   "$" or "]]>") and is short enough to write in the reference's place.
// Splitting the input anywhere into pieces gives the same spans (merged) as
// reading it whole.
//   "<a href=\"?a=1&b=2\">" reads as markup `<a href="`, text `?a=1`,
//   text `&` (bareAmpersand), text `b=2`, markup `">`.
class Reader {
public:
    // With `lookAlikes`, the XML declaration's encoding is found where the
    // look-alike pass (--lat) will have written its word (readTag).
    explicit Reader(bool lookAlikes = false) : lookAlikes_(lookAlikes) {}

    void read(std::string_view piece, SpanSink& sink);
    // The end of the input: what was held back is decided and given out.
    void finish(SpanSink& sink);

private:
    // The states of a construct that streams: the bodies of comments, CDATA
    // sections and template code, and an instruction or DOCTYPE longer than
    // kLookahead.
    enum class State { content, comment, cdata, code, instruction, doctype };
    // Where a DOCTYPE that streams stands.
    struct Doctype {
        enum Part : unsigned char { head, subset, tail } part = head;
        char quote = 0;  // inside a quoted value
        bool comment = false;
    };

    // The scanner and its feed for any sink; the markup conversion's own
    // sink has them for itself, its calls inlined.
    friend class MarkupConverter;
    template <class Sink>
    class Scanner;
    template <class Sink>
    void feed(std::string_view piece, bool last, Sink& sink);
    void forgetEntities() {
        entities_.clear();
        entitiesSize_ = 0;
    }

    bool lookAlikes_;
    State state_ = State::content;
    bool hyphensReported_ = false;  // a run of "-" cut by a block border
    std::string carry_;
    Tag tag_;  // the last tag read; its storage is reused
    bool doctypeRead_ = false;
    std::vector<DeclaredEntity> entities_;  // declared by the DOCTYPE, at most kLookahead bytes
    std::size_t entitiesSize_ = 0;          // their names' and texts' bytes
    CodeLexer code_;                        // in State::code
    Doctype doctype_;                       // in State::doctype
};

// The longest text an entity may have for the conversion to write it in
// place of a reference with a name of `nameSize` bytes: what it writes for
// a byte of the text is at most what it may write for a byte of the
// reference, Converter::maxExpansion to MarkupConverter's.
constexpr std::size_t longestEntityText(std::size_t nameSize);

// The character set a deck's file is in. The markup is read as
// Windows-1251 bytes either way (UTF-8 decoded first); template code keeps
// the file's own. The other 8-bit charsets the filter reads are held to a
// declaration of any of their names.
enum class FileCharset : unsigned char {
    windows1251,
    utf8,
    koi8r,
    koi8u,
    cp866,
    iso88595,
    macCyrillic
};

// What an encoding declaration's name says of the bytes that follow it.
enum class DeclaredCharset : unsigned char {
    utf8,         // "utf-8", in any case
    windows1251,  // "windows-1251" or "cp1251"
    otherAscii,   // any other name, taken to keep ASCII as it is ("koi8-r", "us-ascii")
    wide,         // UTF-16 or UTF-32 and their kin: no ASCII text is read right under it
};
//   declaredCharset("UTF-8") == DeclaredCharset::utf8
DeclaredCharset declaredCharset(std::string_view name);

// The first control character in [p, end) that the conversion drops
// (isDroppedControl), or
// `end`.
const char* findDroppedControl(const char* p, const char* end);

// `piece` without its dropped control characters: `piece` itself when it
// has none, else the rest of it in `scratch`.
//   withoutControls("-\x01->", scratch) == "-->"
std::string_view withoutControls(std::string_view piece, std::string& scratch);

// The conversion of a deck: text spans go through the options' conversion,
// markup spans through the same conversion with the escapes off, so the
// look-alike and encoding passes apply everywhere. The control characters
// go before the deck is read, so that what it reads is what the converted
// deck holds ("<!-- -\x01-> & -->" is a comment that ends early, and its
// "&" is escaped; "<p\x01>" is a tag). A CDATA
// section shows references as they are written, so in the reference modes
// each run of characters beyond ASCII in one leaves the section for its
// references (and the section's own "]]>" goes when it ends outside; a
// section the input leaves open is opened again at the end). The XML
// declaration's encoding comes to say what the output is: one naming
// another character set becomes "utf-8" in `uni`; in the reference modes
// the output is ASCII, and only a UTF-16 or UTF-32 one becomes "utf-8".
// With --lat the declaration is read and its encoding judged as the
// look-alike pass writes them ("\xE5ncoding" is an encoding there).
// Template code passes as it stands, in the file's charset (the pieces
// read in UTF-8 are written back to UTF-8), except that in `uni` a
// Windows-1251 file's code becomes UTF-8 too, so that the output is in one
// charset; no escape, look-alike or control character is touched in it.
// An entity the DOCTYPE declares comes to stand as its text, converted as
// the text around it (in an attribute value, the value's quote in it as a
// reference).
// Converting the pieces of a text one after the other gives the same bytes
// as converting it whole.
//   convert("<p a=\"x&y\">$n & $</p>", {.amp = true, .dollar = true})
//       == "<p a=\"x&amp;y\">$n &amp; $$</p>"
//   convert("<![CDATA[a\xCF]]>", {.mode = EncodingMode::nul}) == "<![CDATA[a]]>&#x041F;"
//   convert("<?xml version=\"1.0\" encoding=\"cp1251\"?>", {})
//       == "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
class MarkupConverter {
public:
    explicit MarkupConverter(const ConversionOptions& options);

    // The most bytes one input byte can become: a lone character beyond
    // ASCII in a CDATA section takes "]]>" and "<![CDATA[" with it.
    static constexpr std::size_t maxExpansion =
        Converter::maxExpansion + std::string_view("]]><![CDATA[").size();

    // The most bytes one call of convert or finish writes for a piece of
    // `size` bytes, slack included.
    static constexpr std::size_t maxOutputSize(std::size_t size) {
        return (kLookahead + size) * maxExpansion + Converter::outputSlack;
    }

    // Writes the converted next piece at `out` and returns the end of what
    // it wrote; an undecided construct at its end waits for the next piece.
    char* convert(std::string_view piece, char* out);
    // Writes what was held back at the end of the input.
    char* finish(char* out);

    // The charset the file of the pieces that follow was read in, which
    // their template code is written back in; Windows-1251 until set.
    void setInput(FileCharset charset) { codeFromUtf8_ = charset == FileCharset::utf8; }

private:
    class Writer;

    // Whether an encoding declaration naming `charset` misleads about the
    // converted deck: it is UTF-8 in `uni`, and ASCII in the other modes
    // (the name judged as written, with --lat in Latin letters).
    bool declaresWrongly(std::string_view charset) const;

    Reader reader_;
    Converter text_;
    Converter markup_;
    Converter utf8_;             // Windows-1251 to UTF-8 alone, for template code
    std::string kept_;           // a piece without its control characters
    bool references_;            // the mode writes references
    bool codeFromUtf8_ = false;  // the pieces' file is UTF-8
    bool outsideCdata_ = false;  // a CDATA section's letters have left it
};

// The whole text converted at once.
std::string convertMarkup(std::string_view text, const ConversionOptions& options);

constexpr std::size_t longestEntityText(std::size_t nameSize) {
    return (nameSize + 2) * MarkupConverter::maxExpansion / Converter::maxExpansion;
}

}  // namespace velmora::markup
