// The constructs of WML, each read whole by a pure function from its first
// byte: a reference at "&", a variable reference at "$", and a tag,
// instruction, declaration or comment or CDATA opener at "<". The streaming
// reader (markup.h) calls them on what it holds; they keep nothing between
// calls (they are defined in markup.cpp, beside the scanner, which calls
// them at every "<", "&" and "$"). Internal to the markup library and its
// tests.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "markup.h"

namespace velmora::markup {

// What follows the bytes a construct is read from.
enum class Ending : unsigned char {
    more,       // more input may come: a construct running into the end waits for it
    input,      // the input ends there
    lookahead,  // the look-ahead bound: a construct running into it is no markup
};

// What a construct turned out to be. (Small enough to come back in two
// registers: the reader takes one at every "<", "&" and "$".)
struct Reading {
    enum Result : unsigned char {
        markup,  // `length` bytes pass the escapes
        text,    // `length` bytes are text: the first alone, or a reference to no character
        wait,    // undecided until more input comes
    };
    constexpr Reading(Result result, std::size_t length = 1, Fault fault = Fault::none,
                      char32_t character = 0)
        : length(length), result(result), fault(fault), character(character) {}

    std::size_t length;
    Result result;
    Fault fault;
    // For a reference that is markup: the character it names, or 0 for an
    // entity WML does not define.
    char32_t character;
};

// The reference at text[0] == '&': `&name;`, `&#digits;` or `&#xhex;`. A
// named one is markup with undefinedEntity unless WML defines it.
//   readReference("&amp; x", Ending::more) == {markup, 5, none, U'&'}
//   readReference("&#x41F;", Ending::input) == {markup, 7, none, U'\u041F'}
//   readReference("&am", Ending::more) == {wait}
//   readReference("&am", Ending::input) == {text, 1, bareAmpersand}
Reading readReference(std::string_view text, Ending ending);

// The variable reference at text[0] == '$': `$$`, `$name`, `$(name)` or
// `$(name:conv)`. A name running into the end of `text` ends there only
// when the input does.
//   readVariable("$(a:e) ", Ending::more) == {markup, 6}
//   readVariable("$name", Ending::input) == {markup, 5}
//   readVariable("$(a b)", Ending::more) == {text, 1, unclosedVariable}
//   readVariable("$(a:x)", Ending::more) == {text, 1, unknownConversion}
Reading readVariable(std::string_view text, Ending ending);

// The construct at text[0] == '<', read whole into `tag` (its storage is
// reused). Markup of `length` bytes when a whole construct stands there;
// text (the "<" alone, with the fault that says why) when none does; wait
// when the end of `text` leaves it undecided.
//   readTag("<a href=\"x\">", Ending::more, tag) == {markup, 12}, tag.attributes[0].value == "x"
//   readTag("<a href=x>", Ending::more, tag) == {text, 1, unquotedValue}, tag.unquoted == "href=x"
//   readTag("<a b>", Ending::more, tag) == {text, 1, malformedTag}
//   readTag("<a href=\"x", Ending::more, tag) == {wait}
// With `lookAlikes`, an XML declaration's encoding is found as the
// look-alike pass will write the declaration: by a word whose letters may
// be their Cyrillic twins.
//   readTag("<?xml \xE5ncoding='a'?>", Ending::more, tag, true), tag.encoding == "a"
Reading readTag(std::string_view text, Ending ending, Tag& tag, bool lookAlikes = false);

// The commonest tags, `<name>`, `<name/>` and `</name>`, at p[0] == '<',
// read into `tag` as readTag reads them from [p, limit), but by a path of
// their own, which the scanner takes first at every "<": where the tag
// ends, or null for any other construct and for one that runs into
// `limit` (readTag decides those).
//   readPlainTag(p = "<br/>x", p + 6, tag) == p + 5, tag.kind == Tag::Kind::empty
//   readPlainTag(p = "<p a='1'>", p + 9, tag) == nullptr
const char* readPlainTag(const char* p, const char* limit, Tag& tag);

// The opener of template code (template_code.h) at text[0] == '<', if one stands there:
// `<?php` (in any case) or `<?` before a space, `<?=`, `<%` before a space
// or one of "=@#:!-", and `<%--`.
// `<?xml` and any other `<?target` are instructions, not code.
struct CodeOpener {
    Reading::Result result;  // markup: an opener of `length` bytes; text: none; wait
    std::size_t length = 0;
    CodeLanguage language = CodeLanguage::php;
};
//   readCodeOpener("<?php echo 1; ?>", Ending::more) == {markup, 5, php}
//   readCodeOpener("<?xml version=\"1.0\"?>", Ending::more).result == text
//   readCodeOpener("<?ph", Ending::more).result == wait
//   readCodeOpener("<%s>", Ending::more).result == text
CodeOpener readCodeOpener(std::string_view text, Ending ending);

}  // namespace velmora::markup
