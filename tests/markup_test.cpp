// The markup reader through what users see: the --markup conversion and
// the deck check.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>
#ifndef _WIN32
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <string>
#include <vector>

#include "conversion.h"
#include "deck_check.h"
#include "every_path.h"
#include "in_pieces.h"
#include "markup.h"
#include "reading.h"
#include "support.h"

namespace fs = std::filesystem;

using support::escaped;
using velmora::ConversionOptions;
using velmora::EncodingMode;
using velmora::markup::checkDeck;
using velmora::markup::convertMarkup;
using velmora::markup::Finding;

namespace {

// Holds the conversion and the deck check to tables of small inputs, to random decks, and to each
// other: a text cut in pieces must give what the whole gives, and a converted deck must check as
// the original's check foretold. The first tests call the library on Windows-1251 bytes; the later
// ones start the built program and look at its output, messages and exit status. Expected findings
// are compared as text, one "line:column: message" to a line, so wording, place and order all
// count. Random decks come from fixed seeds, so a failing round comes back on the next run.
const ConversionOptions kEscapes{
    .amp = true, .dollar = true, .quote = true, .apostr = true, .bolmen = true};

// Converts `text` in pieces cut at `cuts` (ascending offsets).
std::string convertInPieces(std::string_view text, const ConversionOptions& options,
                            const std::vector<std::size_t>& cuts) {
    // One converter lives through all the pieces, since a construct cut between two of them can be
    // decided only from what it remembers of the first.
    velmora::markup::MarkupConverter converter(options);
    std::string out;
    inPieces(text, cuts, [&](std::string_view piece, bool last) {
        // A fresh buffer for each piece, of the size the converter states as its bound. What was
        // held back from earlier pieces comes out into this buffer too, and so does the output of
        // finish; when the last cut is the text's end, maxOutputSize(0) bytes have to be enough
        // for that.
        std::string buffer(velmora::markup::MarkupConverter::maxOutputSize(piece.size()), '\0');
        char* end = converter.convert(piece, buffer.data());
        // Ends the input, so that a construct still waiting for more is decided now. It writes on
        // from where the last convert stopped, and the end it returns replaces the old one.
        if (last) end = converter.finish(end);
        out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    });
    return out;
}

// Gathers findings through the checker's callback in the order they are reported. Whether a piece
// is the last is of no use here, because finish is called once after them all, and it may still
// report what was left open.
std::vector<Finding> checkInPieces(std::string_view text, const std::vector<std::size_t>& cuts) {
    std::vector<Finding> found;
    velmora::markup::DeckChecker checker([&](const Finding& f) { found.push_back(f); });
    inPieces(text, cuts, [&](std::string_view piece, bool) { checker.read(piece); });
    checker.finish();
    return found;
}

// The form is the program's own without the file name before it, so a table row reads like a line
// of --check.
std::string describe(const std::vector<Finding>& findings) {
    std::string out;
    for (auto& f : findings)
        out += std::to_string(f.line) + ":" + std::to_string(f.column) + ": " + f.message + "\n";
    return out;
}

// What the check says of a fragment's own constructs, without what it
// adds about the fragment being no whole deck: not one element, no
// declaration of its Windows-1251 (DeckCheck.AWholeDeck is about those).
std::vector<Finding> ofConstructs(std::vector<Finding> findings) {
    std::erase_if(findings, [](const Finding& f) {
        return f.message.starts_with("text outside the root element") ||
               (f.message.starts_with("element <") &&
                f.message.ends_with("> left open at the end of the input")) ||
               f.message.starts_with("the deck is Windows-1251, but it declares no encoding") ||
               f.message.starts_with("no root element");
    });
    return findings;
}

TEST(Markup, EscapesApplyOnlyWhereTheyWouldBreakThePage) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;  // with every escape on
    } cases[] = {
        // Markup passes.
        {"tags", "<p align=\"left\">x</p><br/><br />", "<p align=\"left\">x</p><br/><br />"},
        {"end tag with space", "</p >", "</p >"},
        {"XML declaration", "<?xml version=\"1.0\"?>", "<?xml version=\"1.0\"?>"},
        {"DOCTYPE",
         "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://x/wml_1.1.xml\">",
         "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://x/wml_1.1.xml\">"},
        {"comment holds anything", "<!-- a & $ \"'<b> -->", "<!-- a & $ \"'<b> -->"},
        {"CDATA section", "<![CDATA[a & $ < \"]]>", "<![CDATA[a & $ < \"]]>"},
        {"references", "&amp;&#x41F;&#1055;&nbsp;&shy;", "&amp;&#x41F;&#1055;&nbsp;&shy;"},
        {"characters at the edges of XML's ranges",
         "&#x20;&#xD7FF;&#xE000;&#xFFFD;&#x10000;&#x10FFFF;",
         "&#x20;&#xD7FF;&#xE000;&#xFFFD;&#x10000;&#x10FFFF;"},
        {"entity WML lacks still a reference", "&copy;", "&copy;"},
        {"variables", "$a $(b) $(c:e) $(d:escape) $(e:n) $(f:noesc) $(g:u) $(h:unesc) $$",
         "$a $(b) $(c:e) $(d:escape) $(e:n) $(f:noesc) $(g:u) $(h:unesc) $$"},
        {"variable name ends at a non-name", "$x_1-y", "$x_1-y"},
        {"conversions in any case, as the gateway reads them",
         "$(a:E) $(b:Escape) $(c:NOESC) $(d:uNeSc)", "$(a:E) $(b:Escape) $(c:NOESC) $(d:uNeSc)"},
        {"PHP instruction holding < and &&", "<?php if ($a < $b && $c) { echo \"<b>\"; } ?>",
         "<?php if ($a < $b && $c) { echo \"<b>\"; } ?>"},
        {"DOCTYPE with a subset",
         "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"x\" [\n <!ENTITY rub \"r<b>\">\n "
         "<!-- ] > -->\n]>",
         "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"x\" [\n <!ENTITY rub \"r<b>\">\n "
         "<!-- ] > -->\n]>"},
        {"DOCTYPE with two subsets", "<!DOCTYPE a [] []>", "&lt;!DOCTYPE a [] []&gt;"},
        // Text is escaped.
        {"bare ampersand", "Tom & Jerry &", "Tom &amp; Jerry &amp;"},
        {"bare dollar", "5$ $1 $ $-", "5$$ $$1 $$ $$-"},
        {"quotes", "\"it's\"", "&quot;it&#x27;s&quot;"},
        {"angle brackets", "a > b", "a &gt; b"},
        {"< followed by space or digit", "a < b <5 <=", "a &lt; b &lt;5 &lt;="},
        {"]]> in text", "a]]>b]]]>", "a]]&gt;b]]]&gt;"},
        // Attribute values.
        {"& in href", "<a href=\"?a=1&b=2&amp;c=3\">", "<a href=\"?a=1&amp;b=2&amp;c=3\">"},
        {"variable in href", "<go href=\"$(url)\"/>", "<go href=\"$(url)\"/>"},
        {"variable name ending at the value's quote", "<go href=\"$url\"/><a t='$u'>",
         "<go href=\"$url\"/><a t='$u'>"},
        {"other quote escaped", "<p title='say \"hi\"' alt=\"it's\">",
         "<p title='say &quot;hi&quot;' alt=\"it&#x27;s\">"},
        {"brackets in a value", "<p title=\"a<b>c\">", "<p title=\"a&lt;b&gt;c\">"},
        {"$ in a value", "<p title=\"5$ $$\">", "<p title=\"5$$ $$\">"},
        {"spaces around =", "<p a = 'x'\n b\t=\"y\" >", "<p a = 'x'\n b\t=\"y\" >"},
        // What only looks like markup is text.
        {"unquoted value", "<a href=x>", "&lt;a href=x&gt;"},
        {"attribute without value", "x <y and z> w", "x &lt;y and z&gt; w"},
        {"attributes not apart", "<a b=\"1\"c=\"2\">", "&lt;a b=&quot;1&quot;c=&quot;2&quot;&gt;"},
        {"tag never closed", "<a href=\"x\"", "&lt;a href=&quot;x&quot;"},
        {"value never closed", "<a href=\"x>", "&lt;a href=&quot;x&gt;"},
        {"< then a Cyrillic letter", "<\xEF\xF0\xE8>", "&lt;\xD0\xBF\xD1\x80\xD0\xB8&gt;"},
        {"end tag cut", "</p", "&lt;/p"},
        {"empty tag", "<>", "&lt;&gt;"},
        {"unknown <!", "<!ELEMENT x>", "&lt;!ELEMENT x&gt;"},
        {"instruction without a target", "<?1?>", "&lt;?1?&gt;"},
        {"no name", "&; &#; &#x; &x", "&amp;; &amp;#; &amp;#x; &amp;x"},
        {"reference to no character", "&#0;&#xD800;&#x110000;&#99999999999;",
         "&amp;#0;&amp;#xD800;&amp;#x110000;&amp;#99999999999;"},
        {"upper-case X is no hex reference", "&#X41;", "&amp;#X41;"},
        {"$( never closed", "$(a $( $(a b) $()", "$$(a $$( $$(a b) $$()"},
        {"unknown conversion", "$(a:x) $(a:) $(a:ee)", "$$(a:x) $$(a:) $$(a:ee)"},
        // The other passes work everywhere.
        {"control bytes dropped in values and text",
         "<p title=\"a\x01"
         "b\">c\x0C</p>",
         "<p title=\"ab\">c</p>"},
        // Control bytes go before the deck is read, so the reader sees the
        // constructs the converted deck will hold.
        {"a control byte inside a tag", "<p\x01>", "<p>"},
        {"hyphens a control byte stood between end a comment", "<!-- a -\x01-> & <b -->",
         "<!-- a --> &amp; &lt;b --&gt;"},
        {"brackets a control byte stood between end a section", "<![CDATA[x]]\x01> & <]]>",
         "<![CDATA[x]]> &amp; &lt;]]&gt;"},
        {"comment never closed passes", "a<!-- b & c", "a<!-- b & c"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escaped(convertMarkup(c.input, kEscapes)), escaped(c.expected));
    }
}

// The page holds an "&" and a quote both in a value and in text, and values in either kind of
// quote. The quotes that delimit the values are markup, so --quote touches the one inside title
// and the one in the text, while --apostr touches only the one in the text.
TEST(Markup, EachEscapeOnlyWhenItsOptionIsOn) {
    const std::string page = "<a href=\"?a&b\" title='\"'>$ & \" ' < ></a>";
    struct Case {
        const char* name;
        ConversionOptions options;
        std::string expected;
    } cases[] = {
        {"none", {}, page},
        {"amp", {.amp = true}, "<a href=\"?a&amp;b\" title='\"'>$ &amp; \" ' < ></a>"},
        {"dollar", {.dollar = true}, "<a href=\"?a&b\" title='\"'>$$ & \" ' < ></a>"},
        {"quote", {.quote = true}, "<a href=\"?a&b\" title='&quot;'>$ & &quot; ' < ></a>"},
        {"apostr", {.apostr = true}, "<a href=\"?a&b\" title='\"'>$ & \" &#x27; < ></a>"},
        {"bolmen", {.bolmen = true}, "<a href=\"?a&b\" title='\"'>$ & \" ' &lt; &gt;</a>"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convertMarkup(page, c.options), c.expected);
    }
}

TEST(Markup, LookAlikesAndEncodingApplyInTextAndValues) {
    // Мама in a value, in text and in a comment; the tag's names are ASCII.
    const std::string mama = "\xCC\xE0\xEC\xE0";
    // The same word in three places shows that the letter passes run in values, text and comments
    // alike, unlike the escapes, which leave comments as they are.
    const std::string page = "<p title=\"" + mama + "\">" + mama + "<!--" + mama + "--></p>";
    // With look-alikes on, М and а become Latin M and a, and only м, which has none, needs a
    // reference. The nul mode writes four hex digits, &#x043C;, where the cif mode below writes
    // &#x43C;.
    EXPECT_EQ(convertMarkup(page, {.lat = true, .mode = EncodingMode::nul}),
              "<p title=\"Ma&#x043C;a\">Ma&#x043C;a<!--Ma&#x043C;a--></p>");
    EXPECT_EQ(
        convertMarkup(page, {.amp = true, .mode = EncodingMode::cif}),
        "<p title=\"&#x41C;&#x430;&#x43C;&#x430;\">&#x41C;&#x430;&#x43C;&#x430;<!--&#x41C;&#x430;"
        "&#x43C;&#x430;--></p>");
    // A CDATA section shows references as written, so letters leave it.
    const std::string cdata = "<![CDATA[" + mama + " & " + mama + "\x98]]>";
    // Traced: the section opens, closes again at once for the first four references, reopens for "
    // & ", whose "&" needs no escape there, and closes for the last four. The byte 98, which
    // Windows-1251 leaves unassigned, becomes "_". The input's own "]]>" then has nothing left to
    // close and is not written.
    EXPECT_EQ(
        convertMarkup(cdata, {.amp = true, .mode = EncodingMode::cif}),
        "<![CDATA[]]>&#x41C;&#x430;&#x43C;&#x430;<![CDATA[ & ]]>&#x41C;&#x430;&#x43C;&#x430;_");
    // In the default mode letters are written as UTF-8 and may stay in the section, so the section
    // passes as in the plain conversion, even with the ampersand's escape on.
    EXPECT_EQ(convertMarkup(cdata, {.amp = true}), velmora::convertText(cdata, {}));
    // A section the input leaves open stays open after its last letters
    // have left it, so the deck's fault is not hidden.
    EXPECT_EQ(convertMarkup("<![CDATA[a\xCF", {.mode = EncodingMode::nul}),
              "<![CDATA[a]]>&#x041F;<![CDATA[");
}

// A whole tag read at its "<": what it is, how long, and what it holds.
TEST(Markup, ReadTagDecidesEachConstructWhole) {
    using velmora::markup::Ending;
    using velmora::markup::Fault;
    using velmora::markup::Reading;
    using Kind = velmora::markup::Tag::Kind;
    // An ending says what lies behind the input's last byte, and it decides an unfinished tag. The
    // same <a href="x is to wait when more may come, is unclosedTag when the input is over, and is
    // longTag when the look-ahead bound is reached. A tag already known to be wrong does not wait:
    // <p align=center> is text although more could follow.
    struct Case {
        const char* name;
        std::string input;
        Ending ending;
        Reading::Result result;
        std::size_t length;  // of the markup; the text is the "<" alone
        Fault fault;
        Kind kind;
        // Quotes and the spaces around "=" are left out, so t = 'x"y' is written here as t=x"y. An
        // instruction has its name alone, and a tag that turns out to be text still shows what was
        // read before its fault, as in "a b=1".
        std::string holds;  // the name, then each attribute as name=value
    } cases[] = {
        {"start tag", "<p>x", Ending::more, Reading::markup, 3, Fault::none, Kind::start, "p"},
        {"attributes in either quote", "<a href=\"?a&b\" t = 'x\"y'>", Ending::more,
         Reading::markup, 25, Fault::none, Kind::start, "a href=?a&b t=x\"y"},
        {"empty element", "<br/>", Ending::more, Reading::markup, 5, Fault::none, Kind::empty,
         "br"},
        {"empty element with space", "<go href=\"$u\" />", Ending::more, Reading::markup, 16,
         Fault::none, Kind::empty, "go href=$u"},
        {"end tag", "</card >", Ending::more, Reading::markup, 8, Fault::none, Kind::end, "card"},
        {"instruction", "<?xml version=\"1.0\"?>", Ending::more, Reading::markup, 21, Fault::none,
         Kind::instruction, "xml"},
        {"DOCTYPE", "<!DOCTYPE wml PUBLIC \"a>\" 'b'>", Ending::more, Reading::markup, 30,
         Fault::none, Kind::doctype, ""},
        {"comment opener", "<!-- x", Ending::more, Reading::markup, 4, Fault::none, Kind::comment,
         ""},
        {"CDATA opener", "<![CDATA[x", Ending::more, Reading::markup, 9, Fault::none, Kind::cdata,
         ""},
        // Undecided until more input comes.
        {"a lone <", "<", Ending::more, Reading::wait, 1, Fault::none, Kind::start, ""},
        {"opener cut", "<![CD", Ending::more, Reading::wait, 1, Fault::none, Kind::start, ""},
        {"value cut", "<a href=\"x", Ending::more, Reading::wait, 1, Fault::none, Kind::start, "a"},
        {"after the slash", "<br/", Ending::more, Reading::wait, 1, Fault::none, Kind::empty, "br"},
        // The same at the end of the input, and at the look-ahead bound.
        {"a lone < at the end", "<", Ending::input, Reading::text, 1, Fault::bareLessThan,
         Kind::start, ""},
        {"left open", "<a href=\"x", Ending::input, Reading::text, 1, Fault::unclosedTag,
         Kind::start, "a"},
        {"too long", "<a href=\"x", Ending::lookahead, Reading::text, 1, Fault::longTag,
         Kind::start, "a"},
        // No markup, whatever follows.
        {"unquoted value", "<p align=center>", Ending::more, Reading::text, 1, Fault::unquotedValue,
         Kind::start, "p"},
        {"unquoted value cut", "<p align=cen", Ending::more, Reading::wait, 1, Fault::none,
         Kind::start, "p"},
        {"attribute given twice", "<a b='1' c='' b=\"2\">", Ending::more, Reading::markup, 20,
         Fault::none, Kind::start, "a b=1 c= b=2"},
        {"instruction holding anything but ?>", "<?php $a<$b ? 1 : 2; ?>", Ending::more,
         Reading::markup, 23, Fault::none, Kind::instruction, "php"},
        {"instruction cut", "<?php $a<$b ?", Ending::more, Reading::wait, 1, Fault::none,
         Kind::instruction, "php"},
        {"DOCTYPE cut in its subset", "<!DOCTYPE a [<!ENTITY b \"]>", Ending::input, Reading::text,
         1, Fault::unclosedTag, Kind::doctype, ""},
        {"attributes not apart", "<a b=\"1\"c=\"2\">", Ending::more, Reading::text, 1,
         Fault::malformedTag, Kind::start, "a b=1"},
        {"no name", "< p>", Ending::more, Reading::text, 1, Fault::bareLessThan, Kind::start, ""},
        {"unknown <!", "<!ELEMENT x>", Ending::more, Reading::text, 1, Fault::bareLessThan,
         Kind::start, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        velmora::markup::Tag tag;
        Reading r = velmora::markup::readTag(c.input, c.ending, tag);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.length, c.length);
        EXPECT_EQ(r.fault, c.fault);
        // A tag that waits is only partly read, so what it holds is not compared; the kind and
        // holds columns of the wait rows have no effect.
        if (r.result == Reading::wait) continue;
        EXPECT_EQ(tag.kind, c.kind);
        std::string holds(tag.name);
        // Puts the parts back into one string in the order they were read, so a missing,
        // additional or swapped attribute shows in a single comparison. An attribute given twice
        // appears twice.
        for (auto& a : tag.attributes) holds.append(" ").append(a.name).append("=").append(a.value);
        EXPECT_EQ(holds, c.holds);
    }
}

// The plain tags' own path reads what readTag reads: every text of a "<"
// and up to five bytes that tags are made of, at the end of the input and
// before more; and it takes the commonest tags.
TEST(Markup, APlainTagReadsAsReadTagReadsIt) {
    using velmora::markup::Reading;
    using velmora::markup::readPlainTag;
    const std::string_view kBytes = "/a1:->. \"=<";
    velmora::markup::Tag plain, general;
    plain.attributes.push_back({"left", "over"});  // storage reused from an earlier tag
    std::size_t read = 0;
    for (std::size_t count = 1, size = 0; size <= 5; ++size, count *= kBytes.size()) {
        for (std::size_t n = 0; n < count; ++n) {
            std::string text = "<";
            for (std::size_t k = 0, m = n; k < size; ++k, m /= kBytes.size())
                text += kBytes[m % kBytes.size()];
            const char* end = readPlainTag(text.data(), text.data() + text.size(), plain);
            if (end == nullptr) continue;
            ++read;
            SCOPED_TRACE(text);
            for (auto ending : {velmora::markup::Ending::more, velmora::markup::Ending::input}) {
                Reading r = velmora::markup::readTag(text, ending, general);
                ASSERT_EQ(r.result, Reading::markup);
                ASSERT_EQ(r.length, static_cast<std::size_t>(end - text.data()));
                ASSERT_EQ(plain.kind, general.kind);
                ASSERT_EQ(plain.name, general.name);
                ASSERT_EQ(plain.bytes, general.bytes);
                ASSERT_TRUE(plain.attributes.empty() && general.attributes.empty());
                ASSERT_TRUE(plain.code.empty());
            }
        }
    }
    EXPECT_GT(read, 0u);
    for (std::string_view common : {"<p>", "<br/>", "</card>", "<a:b.c-d1>"})
        EXPECT_EQ(readPlainTag(common.data(), common.data() + common.size(), plain),
                  common.data() + common.size())
            << common;
}

// WML-like text from pieces that end and start constructs in every way.
std::string randomDeck(std::mt19937& rng, std::size_t pieces, bool cdata = true,
                       bool encodings = true) {
    // Whole constructs stand beside openers, closers and stray signs, so that neighbours combine:
    // "<![CDATA[" with a later "]]>" makes a section, "<a" followed by a space and "=\"" makes a
    // broken tag. Letters are Windows-1251 bytes.
    static const char* const kPieces[] = {
        "<p>",
        "</p>",
        "<a href=\"?a=1&b=2\">",
        "<br/>",
        "<!-- c -- d -->",
        "<![CDATA[x]]y]]>",
        "&amp;",
        "&#x41F;",
        "&#0;",
        "&copy;",
        "&",
        "$",
        "$$",
        "$(v:e)",
        "$(v",
        "$name",
        "<",
        ">",
        "\"",
        "'",
        "]]>",
        "<?xml version=\"1.0\"?>",
        "<!DOCTYPE wml>",
        "--",
        "-",
        "\r\n",
        "\x0C",
        " ",
        "\xCF\xF0\xE8",
        "<p title='it\"s &x $y'>",
        "<a b=\"<\">",
        "<!--",
        "-->",
        "<![CDATA[",
        "</",
        "<a",
        "=\"",
        "<p align=center>",
        "<?php if ($a<$b && $c) {} ?>",
        "$(v:E)",
        "<a b='1' b=\"2\">",
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>",
        "<!DOCTYPE wml [<!ENTITY rub \"\xF0\">]>",
        "&rub;",
    };
    std::string text;
    while (pieces > 0) {
        // The generator's numbers are fixed by the C++ standard while those of its distributions
        // are not, so taking the remainder directly gives the same decks with each standard
        // library.
        std::string_view piece = kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
        // A piece that is passed over does not count, so the text still gets the number of pieces
        // asked for; the loop just draws again. The same holds for the declared encoding below.
        if (!cdata && piece.find("<![") != std::string_view::npos) continue;
        if (!encodings && piece.find("encoding=") != std::string_view::npos) continue;
        text += piece;
        --pieces;
    }
    return text;
}

// The whole text, converted and checked at once, is the measure, and the pieces must reproduce it
// byte for byte. That covers a cut within a tag, a reference, a comment's end or a line break.
TEST(Markup, PiecesGiveTheSameAsTheWhole) {
    std::mt19937 rng(11);
    ConversionOptions references = kEscapes;
    references.mode = EncodingMode::nul;
    for (int round = 0; round < 200; ++round) {
        std::string text = randomDeck(rng, 1 + rng() % 30);
        // Odd rounds write UTF-8 and even ones references, because in the reference modes the
        // letters also leave CDATA sections, which gives the converter more to remember between
        // pieces.
        const ConversionOptions& options = round % 2 ? kEscapes : references;
        std::string whole = convertMarkup(text, options);
        auto findings = checkDeck(text);
        SCOPED_TRACE(escaped(text));
        // One cut at every offset, and a few random cuts at once.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            ASSERT_EQ(escaped(convertInPieces(text, options, {cut})), escaped(whole)) << cut;
            ASSERT_EQ(describe(checkInPieces(text, {cut})), describe(findings)) << cut;
        }
        std::vector<std::size_t> cuts;
        // Starts at 0 and moves on by 1 to 5 bytes, so the offsets ascend as inPieces requires,
        // and many constructs are cut more than once.
        for (std::size_t at = 0; at < text.size(); at += 1 + rng() % 5) cuts.push_back(at);
        EXPECT_EQ(escaped(convertInPieces(text, options, cuts)), escaped(whole));
        EXPECT_EQ(describe(checkInPieces(text, cuts)), describe(findings));
    }
}

TEST(Markup, WithoutEscapesItIsThePlainConversion) {
    // Markup only changes where the escapes apply, so with them off the
    // reader must give every byte to the same passes as the plain filter.
    // (In the reference modes the letters of a CDATA section leave it, and
    // a declared encoding the output would belie is rewritten.)
    std::mt19937 rng(5);
    for (int round = 0; round < 100; ++round) {
        ConversionOptions options{.lat = round % 2 == 0,
                                  .mode = static_cast<EncodingMode>(1 + round % 3)};
        std::string text = randomDeck(rng, 40, options.mode == EncodingMode::uni, false);
        for (char& c : text)
            if (rng() % 8 == 0) c = static_cast<char>(rng());
        // Template code keeps its bytes (TemplateCodePassesByteForByte).
        if (std::regex_search(text, std::regex("<[?](php|=|\\s)|<%", std::regex::icase))) continue;
        ASSERT_EQ(escaped(convertMarkup(text, options)),
                  escaped(velmora::convertText(text, options)))
            << escaped(text);
    }
}

// The converter takes a run of text and markup in one pass; span by span,
// each span through its own conversion, gives the same bytes, on every
// path, with runs long and short (beyond the longest the converter takes
// at once, too). Without what the output writes otherwise than it stands:
// template code, an entity's text, a declared encoding, a CDATA section's
// letters in the reference modes.
TEST(Markup, ARunInOnePassIsTheSpansOneByOne) {
    struct SpanBySpan final : velmora::markup::SpanSink {
        SpanBySpan(const ConversionOptions& escapes, const ConversionOptions& none)
            : text(escapes), markup(none) {}
        velmora::Converter text, markup;
        std::string out;
        void span(const velmora::markup::Span& span) override {
            std::string converted;
            (span.kind == velmora::markup::SpanKind::text ? text : markup)
                .convert(span.bytes, converted);
            out += converted;
        }
    };
    std::mt19937 rng(31);
    for (int round = 0; round < 60; ++round) {
        ConversionOptions options = kEscapes;
        options.lat = round % 4 == 0;
        options.mode = static_cast<EncodingMode>(1 + round % 3);
        std::string text;
        for (std::size_t size = round % 5 == 0 ? 30000 : 300; text.size() < size;) {
            text += randomDeck(rng, 1 + rng() % 6, options.mode == EncodingMode::uni, false);
            std::string prose(rng() % 3 ? rng() % 8 : rng() % 200, '\0');
            for (char& c : prose) c = static_cast<char>(rng() % 4 ? 0xC0 + rng() % 64 : rng());
            text += prose;
        }
        text = std::regex_replace(text, std::regex("<[?]php|<%|<!ENTITY"), "<x");
        std::string read;
        read = velmora::markup::withoutControls(text, read);
        if (std::regex_search(read, std::regex("<[?](php|=|\\s)|<%", std::regex::icase))) continue;
        ConversionOptions unescaped{.lat = options.lat, .mode = options.mode};
        SpanBySpan expected(options, unescaped);
        velmora::markup::Reader reader;
        reader.read(read, expected);
        reader.finish(expected);
        SCOPED_TRACE(escaped(text));
        onEveryPath(
            [&] { ASSERT_EQ(escaped(convertMarkup(text, options)), escaped(expected.out)); });
    }
}

// Builds a tag of exactly the bound and one a single byte longer, and expects the first to pass
// untouched and the second to be escaped as text, wherever the input is cut.
TEST(Markup, ATagLongerThanTheLookaheadIsText) {
    using velmora::markup::kLookahead;
    auto tag = [](std::size_t length) {
        std::string open = "<a title=\"", close = "\">";
        // The opening takes 10 bytes and the closing 2, so the value gets length - 12 letters and
        // the tag is exactly as long as asked. A length under 12 would wrap round.
        return open + std::string(length - open.size() - close.size(), 'x') + close;
    };
    std::string fits = tag(kLookahead), tooLong = tag(kLookahead + 1);
    // The letters between the two quotes, taken from byte 10 on and 12 fewer than the tag has; the
    // brackets and quotes around them are escaped because the tag is no markup any more.
    std::string escapedLong =
        "&lt;a title=&quot;" + tooLong.substr(10, tooLong.size() - 12) + "&quot;&gt;";
    // A cut at the bound is the close one. The shorter tag is then complete with nothing after it,
    // while the longer one has filled the look-ahead with its ">" still to come, and each has to
    // be decided as it is in one piece.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, kLookahead / 2, kLookahead}) {
        SCOPED_TRACE(cut);
        // Compared inside EXPECT_TRUE so that a failure does not print two texts of 16 KB each.
        EXPECT_TRUE(convertInPieces(fits, kEscapes, {cut}) == fits);
        EXPECT_TRUE(convertInPieces(tooLong, kEscapes, {cut}) == escapedLong);
    }
    // Read as text, the tag would also bring the finding about text outside the root element,
    // which is not what is tested here.
    auto found = ofConstructs(checkDeck(tooLong));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].message, "tag longer than 16384 bytes; its '<' is read as text");
}

TEST(Markup, TemplateCodeEndsWhereItsLanguageEndsIt) {
    // Each block fed to the lexer whole and cut at every offset (its
    // state carries over): where its closer ends, or npos for a block the
    // text leaves open, and whether PHP would refuse that end.
    using velmora::markup::CodeLanguage;
    using velmora::markup::CodeLexer;
    struct Case {
        const char* name;
        CodeLanguage language;
        std::string code;  // just past the opener
        std::size_t end;   // just past the closer
        bool insideLiteral = false;
    } cases[] = {
        {"plain", CodeLanguage::php, " echo 1; ?>x", 11},
        {"?> in strings", CodeLanguage::php, " echo '?>', \"?>\", `?>`; ?>", 26},
        {"escaped quotes", CodeLanguage::php, R"( echo 'it\'s ?>', "a\"?>"; ?>)", 29},
        {"/* */ comment", CodeLanguage::php, " /* ?> */ ?>", 12},
        {"/* **/ comment", CodeLanguage::php, " /* ?> **/ ?>", 13},
        {"// comment ends at ?>", CodeLanguage::php, " // a ' b ?> c", 12},
        {"# comment ends at the line's end", CodeLanguage::php, " # it's\n echo 1; ?>", 19},
        {"#[ is an attribute", CodeLanguage::php, " #[A] f(); ?>", 13},
        {"#[ is no comment", CodeLanguage::php, " #[A] echo '?>'; ?>", 19},
        {"heredoc", CodeLanguage::php, " $a = <<<EOT\n?> x\n  EOT;\n?>", 27},
        {"heredoc after a tab", CodeLanguage::php, " $a = <<<\tEOT\n?>\nEOT;\n?>", 24},
        {"nowdoc", CodeLanguage::php, " $a = <<<'E'\n?>\nEx\nE;?>", 23},
        {"quoted heredoc label", CodeLanguage::php, " $a = <<< \"L\"\r\n?>\r\nL\r\n?>", 24},
        {"<< is no heredoc", CodeLanguage::php, " $a = 1 << 2; ?>", 16},
        {"label as the start of a word", CodeLanguage::php, " <<<E\nEnd ?>\nE\n?>", 17},
        {"?? and ?->", CodeLanguage::php,
         " $a ?? $b?->c ?"
         "?> 1",
         17},
        {"open at the end", CodeLanguage::php, " echo 1;", std::string::npos},
        {"open in a string", CodeLanguage::php, " echo 'a ?>", std::string::npos, true},
        {"open in a heredoc", CodeLanguage::php, " <<<E\n?>", std::string::npos, true},
        {"open in a comment", CodeLanguage::php, " /* ?>", std::string::npos, true},
        {"ASP", CodeLanguage::asp, "= n %>x", 6},
        {"ASP string", CodeLanguage::asp, " Response.Write \"%>\" %>", 23},
        {"ASP doubled quotes", CodeLanguage::asp, " w \"a\"\"%>\" %>", 13},
        {"ASP string ends at its line", CodeLanguage::asp, " ' it\"s\n %>", 11},
        {"ASP %%>", CodeLanguage::asp, " a %%>", 6},
        {"JSP comment", CodeLanguage::aspComment, " a %> - -%> --%>", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t cut = 0; cut <= c.code.size(); ++cut) {
            CodeLexer lexer(c.language);
            const char* begin = c.code.data();
            const char* close = lexer.close(begin, begin + cut);
            if (close == nullptr) close = lexer.close(begin + cut, begin + c.code.size());
            std::size_t end = close == nullptr ? std::string::npos : close - begin;
            ASSERT_EQ(end, c.end) << cut;
            if (close == nullptr) {
                EXPECT_EQ(lexer.insideLiteral(), c.insideLiteral);
            }
        }
    }
}

TEST(Markup, TemplateCodePassesByteForByte) {
    // With every escape and in `nul`: the code keeps its bytes, letters
    // beyond ASCII included, and the WML around it is converted.
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"in text", "<p>a & <?php if ($a < $b && $c) echo \"\xCF\"; ?> & b</p>",
         "<p>a &amp; <?php if ($a < $b && $c) echo \"\xCF\"; ?> &amp; b</p>"},
        {"a string holding ?>", "<?php echo '<?xml version=\"1.0\"?>'; ?>&",
         "<?php echo '<?xml version=\"1.0\"?>'; ?>&amp;"},
        {"echo and short tags", "<?= $a ?>'<? echo 1 ?>\"", "<?= $a ?>&#x27;<? echo 1 ?>&quot;"},
        {"in either quote of a value, holding that quote",
         "<a title=\"<?php echo \"x\"; ?>\" href='i.php?id=<?= $r['id'] ?>&s=1'>",
         "<a title=\"<?php echo \"x\"; ?>\" href='i.php?id=<?= $r['id'] ?>&amp;s=1'>"},
        {"between attributes",
         "<card <?php echo $a; ?>><option value=\"1\"<?php if ($s) echo ' selected'; ?>/>",
         "<card <?php echo $a; ?>><option value=\"1\"<?php if ($s) echo ' selected'; ?>/>"},
        {"a comment of the code", "<?php // \xEF\xF0\xEE\xE2\xE5\xF0\xFF\xE5\xEC ?>\xCF",
         "<?php // \xEF\xF0\xEE\xE2\xE5\xF0\xFF\xE5\xEC ?>&#x041F;"},
        {"PHP's last block left open", "<p>&</p><?php echo '&'; if ($a < 1) {",
         "<p>&amp;</p><?php echo '&'; if ($a < 1) {"},
        {"ASP and JSP", "<%@ page %><%-- <% & --%><p title=\"<%= \"a\" %>\">&<% x %></p>",
         "<%@ page %><%-- <% & --%><p title=\"<%= \"a\" %>\">&amp;<% x %></p>"},
        {"<?xml is no code", "<?xml version=\"1.0\"?><?php", "<?xml version=\"1.0\"?><?php"},
        {"<?phpx is no code", "<?phpx a ?>&", "<?phpx a ?>&amp;"},
        {"<?php before a line end", "<?php\necho '?>&';\n?>&", "<?php\necho '?>&';\n?>&amp;"},
        {"a format is no code", "printf(\"<%s>\", a);", "printf(&quot;&lt;%s&gt;&quot;, a);"},
    };
    ConversionOptions nul = kEscapes;
    nul.mode = EncodingMode::nul;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escaped(convertMarkup(c.input, nul)), escaped(c.expected));
        for (std::size_t cut = 0; cut <= c.input.size(); ++cut)
            ASSERT_EQ(escaped(convertInPieces(c.input, nul, {cut})), escaped(c.expected)) << cut;
    }
    // In `uni` the code of a Windows-1251 file becomes UTF-8 with the rest;
    // a UTF-8 file's code is written back as it came, in every mode.
    const std::string code = "<?php echo '\xCF'; ?>";
    EXPECT_EQ(convertMarkup(code, kEscapes), "<?php echo '\xD0\x9F'; ?>");
    velmora::markup::MarkupConverter fromUtf8(nul);
    fromUtf8.setInput(velmora::markup::FileCharset::utf8);
    std::string out(velmora::markup::MarkupConverter::maxOutputSize(code.size()), '\0');
    char* end = fromUtf8.finish(fromUtf8.convert(code, out.data()));
    EXPECT_EQ(std::string(out.data(), end), "<?php echo '\xD0\x9F'; ?>");
}

TEST(Markup, ABlockOfAnyLengthStreams) {
    // A block far past the look-ahead, cut in the middle of a string that
    // holds "?>", is code from its opener to its closer.
    const std::string block =
        "<?php $a = '" + std::string(3 * velmora::markup::kLookahead, 'x') + "?>' && $b; ?>";
    const std::string deck = "<wml>&" + block + "&</wml>";
    const std::string expected = "<wml>&amp;" + block + "&amp;</wml>";
    for (std::size_t cut : {std::size_t{6}, std::size_t{12}, velmora::markup::kLookahead,
                            2 * velmora::markup::kLookahead + 7})
        EXPECT_TRUE(convertInPieces(deck, kEscapes, {cut, cut + 1}) == expected) << cut;
    EXPECT_EQ(describe(checkDeck(deck, kEscapes)), "");
}

TEST(Markup, ASubsetCommentOrInstructionOfAnyLengthIsMarkup) {
    // Past the look-ahead they stream; an entity the long subset declares
    // is still known.
    using velmora::markup::kLookahead;
    const std::string filler(kLookahead + 100, '<');
    const std::string doctype = "<!DOCTYPE wml [<!-- " + filler + " -->\n<!ATTLIST a b CDATA '" +
                                filler + "'>\n<!ENTITY rub \"\xF0\xF3\xE1.\">]>";
    const std::string instruction = "<?style " + filler + " ? >?>";
    const std::string comment = "<!-- " + filler + " -->";
    const std::string deck =
        doctype + instruction + "<wml>" + comment + "<p title=\"&rub;\">& &rub;</p></wml>";
    const std::string expected = doctype + instruction + "<wml>" + comment +
                                 "<p title=\"\xF0\xF3\xE1.\">&amp; \xF0\xF3\xE1.</p></wml>";
    for (std::size_t cut :
         {std::size_t{5}, std::size_t{21}, kLookahead, doctype.size() - 20, doctype.size() + 10})
        EXPECT_TRUE(convertInPieces(deck, kEscapes, {cut}) ==
                    convertMarkup(expected, {.mode = EncodingMode::uni}))
            << cut;
    EXPECT_EQ(describe(checkDeck(deck, kEscapes)), "");
}

TEST(Markup, TheDoctypesEntitiesAreWrittenAsTheirText) {
    // Converted as the text around them, in a value with its quote as a
    // reference; one holding markup, or too long, stays and is reported.
    const std::string doctype =
        "<!DOCTYPE wml [<!ENTITY shop \"\xD7\xE0\xE9 'X'\"><!ENTITY m \"a &amp; b\">"
        "<!ENTITY ext SYSTEM \"e.xml\"><!ENTITY l \"" +
        std::string(20, 'y') + "\">]>";
    const std::string deck =
        doctype + "<wml><p title='&shop;: x'>&shop; &m; &ext; &l; &shop;</p></wml>";
    ConversionOptions nul = kEscapes;
    nul.mode = EncodingMode::nul;
    EXPECT_EQ(convertMarkup(deck, nul).substr(convertMarkup(doctype, nul).size()),
              "<wml><p title='&#x0427;&#x0430;&#x0439; &#x27;X&#x27;: x'>&#x0427;&#x0430;&#x0439; "
              "&#x27;X&#x27; &m; &ext; &l; &#x0427;&#x0430;&#x0439; &#x27;X&#x27;</p></wml>");
    ConversionOptions plain = nul;
    plain.apostr = false;
    EXPECT_EQ(convertMarkup("<!DOCTYPE w [<!ENTITY q \"'\">]><w a='&q;'>&q;</w>", plain),
              "<!DOCTYPE w [<!ENTITY q \"'\">]><w a='&#x27;'>'</w>");
    const std::string stays =
        " is declared by the DOCTYPE only, and a WAP gateway does not expand such an entity as "
        "written";
    EXPECT_EQ(
        describe(checkDeck(deck, kEscapes)),
        "1:160: '&m;'" + stays +
            "; its text holds markup or is not in the deck, so --markup cannot write it in its "
            "place (write what it stands for)\n"
            "1:164: '&ext;'" +
            stays +
            "; its text holds markup or is not in the deck, so --markup cannot write it in its "
            "place (write what it stands for)\n"
            "1:170: '&l;'" +
            stays + "; its text is too long for --markup to write in its place (write its text)\n");
}

TEST(DeckCheck, ReportsEachFaultWhereItStands) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"clean deck",
         "<?xml version=\"1.0\"?>\n<wml><card><p>&amp;&quot;&#x41F;&#1055;&nbsp;&shy;&apos;&lt;&gt;"
         " $a $(b:e) $$ <a href=\"?a=1&amp;b=$(c)\">x</a><!-- c --></p></card></wml>\n",
         ""},
        {"bare &", "a & b\n&x y",
         "1:3: '&' starts no reference (write &amp;)\n"
         "2:1: '&' starts no reference (write &amp;)\n"},
        {"& in a value", "<a href=\"?a=1&b=2\">", "1:14: '&' starts no reference (write &amp;)\n"},
        {"entity WML lacks", "x&copy;",
         "1:2: '&copy;' is not an entity of WML (it has &quot; &amp; &apos; &lt; &gt; &nbsp; "
         "&shy;)\n"},
        {"a span of 24 bytes shown whole, a longer one cut",
         "&abcdefghijklmnopqrstuv; &abcdefghijklmnopqrstuvw;",
         "1:1: '&abcdefghijklmnopqrstuv;' is not an entity of WML (it has &quot; &amp; &apos; "
         "&lt; &gt; &nbsp; &shy;)\n"
         "1:26: '&abcdefghijklmnopqrstuvw...' is not an entity of WML (it has &quot; &amp; "
         "&apos; &lt; &gt; &nbsp; &shy;)\n"},
        {"no character", "&#0; &#x110000;",
         "1:1: '&#0;' refers to no character\n1:6: '&#x110000;' refers to no character\n"},
        {"bare $", "5$ $1",
         "1:2: '$' starts no variable reference (write $$)\n"
         "1:4: '$' starts no variable reference (write $$)\n"},
        {"$( unclosed", "$(a b", "1:1: '$(' is not closed as $(name) or $(name:conversion)\n"},
        {"< in text", "a < b", "1:3: '<' starts no markup (write &lt;)\n"},
        {"< in a value", "<p title=\"a<b\">", "1:12: '<' in an attribute value (write &lt;)\n"},
        {"malformed tag", "\n  <a href>", "2:3: malformed tag; its '<' is read as text\n"},
        {"unquoted value", "<a href=/x?a=1 b=2>",
         "1:1: attribute value without quotes: 'href=/x?a=1' (write 'href=\"/x?a=1\"'); its '<' is "
         "read as text\n"},
        {"attribute given twice", "<a\n b=\"1\" b='2'>",
         "2:8: attribute 'b' given twice in one tag\n"},
        {"unknown conversion", "$(a:x) $(b:) $(c:NoEsc)",
         "1:1: '$(' names a conversion WML does not have (it has e, escape, n, noesc, u, unesc)\n"
         "1:8: '$(' names a conversion WML does not have (it has e, escape, n, noesc, u, unesc)\n"},
        {"entities of the DOCTYPE",
         "<!DOCTYPE wml [<!ENTITY rub \"r.\">]><p t=\"&rub;\">&rub; &kop;",
         "1:42: '&rub;' is declared by the DOCTYPE only, and a WAP gateway does not expand such an "
         "entity as written (write its text, as --markup does)\n"
         "1:49: '&rub;' is declared by the DOCTYPE only, and a WAP gateway does not expand such an "
         "entity as written (write its text, as --markup does)\n"
         "1:55: '&kop;' is not an entity of WML (it has &quot; &amp; &apos; &lt; &gt; &nbsp; "
         "&shy;)\n"},
        {"tag left open", "<p>\n<a href=\"x\"", "2:1: tag left open at the end of the input\n"},
        {"]]> in text", "]]>", "1:1: ']]>' in text (write ]]&gt;)\n"},
        {"comment left open", "a\n b<!-- x\n y",
         "2:3: comment left open at the end of the input\n"},
        {"CDATA left open", "<![CDATA[x", "1:1: CDATA section left open at the end of the input\n"},
        {"-- in a comment", "<!-- a -- b --->",
         "1:8: '--' inside a comment\n"
         "1:13: '--' inside a comment\n"},
        {"control characters", "a\x0C\tb\r\n\x01<p\x1F>",
         "1:2: control character 0x0C\n2:1: control character 0x01\n"
         "2:2: malformed tag; its '<' is read as text\n2:4: control character 0x1F\n"},
        {"columns count characters", "\xCF\xF0\xE8 &",
         "1:5: '&' starts no reference (write &amp;)\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(ofConstructs(checkDeck(c.input))), c.expected);
    }
}

// A declaration stays when it is true of the output and is otherwise rewritten to utf-8. ASCII is
// true under Windows-1251 and KOI8-R alike, so the reference modes keep both names; it is not
// UTF-16, so that name goes. "UTF-8" keeps its capitals, which shows that the case of the name
// does not matter.
TEST(Markup, TheDeclaredEncodingSaysWhatTheOutputIs) {
    // UTF-8 in uni, ASCII in the reference modes: a declaration that says
    // otherwise would have a gateway misread every letter.
    struct Case {
        const char* name;
        std::string declared;
        EncodingMode mode;
        std::string written;
    } cases[] = {
        {"Windows-1251 written as UTF-8", "windows-1251", EncodingMode::uni, "utf-8"},
        {"UTF-8 in its own spelling", "UTF-8", EncodingMode::uni, "UTF-8"},
        {"any other as UTF-8", "koi8-r", EncodingMode::uni, "utf-8"},
        {"Windows-1251 over ASCII", "windows-1251", EncodingMode::nul, "windows-1251"},
        {"another ASCII-compatible one", "KOI8-R", EncodingMode::cif, "KOI8-R"},
        {"UTF-16 over ASCII", "UTF-16", EncodingMode::nul, "utf-8"},
        {"an empty one", "", EncodingMode::uni, "utf-8"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Single quotes around the encoding, and standalone after it, show that only the name is
        // replaced: the quotes and the rest of the declaration must come through as written.
        auto deck = [](std::string_view encoding) {
            return "<?xml version=\"1.0\" encoding='" + std::string(encoding) +
                   "' standalone=\"yes\"?>\n<wml/>";
        };
        EXPECT_EQ(convertMarkup(deck(c.declared), {.amp = true, .mode = c.mode}), deck(c.written));
    }
    // Only the XML declaration's own encoding: another instruction, or the
    // word in text, stays.
    const std::string other = "<?php $encoding=\"cp1251\" ?><p>encoding=\"cp1251\"</p>";
    // The instruction's $encoding="cp1251" looks just like the attribute, and the output is UTF-8,
    // so a rewrite that searched for the word alone would show here.
    EXPECT_EQ(convertMarkup(other, {}), other);
}

TEST(DeckCheck, ADeckIsOneElementWithNoTextOutside) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"whole deck",
         "<?xml version=\"1.0\"?>\n<!-- c -->\n<wml><card><p>x<br/></p></card></wml>\n", ""},
        {"CR LF line ends around the root", "<?xml version=\"1.0\"?>\r\n<wml><card/></wml>\r\n\r\n",
         ""},
        {"a PHP template's code around the root",
         "<?xml version=\"1.0\"?>\n<?php if ($a < $b && $c) { ?>\n<wml/>\n<?php } ?>\n", ""},
        {"end tag with nothing open", "<wml></wml>\n</p>",
         "2:1: end tag </p> with no element open\n"},
        {"end tag of another element", "<wml><card><p><b>x</p></card></wml>",
         "1:19: end tag </p> does not match the open <b>\n"},
        {"end tag of no open element", "<wml><p></b></p></wml>",
         "1:9: end tag </b> does not match the open <p>\n"},
        {"left open", "<wml>\n<card><p>x",
         "1:1: element <wml> left open at the end of the input\n"
         "2:1: element <card> left open at the end of the input\n"
         "2:7: element <p> left open at the end of the input\n"},
        {"text and references outside", " x <wml/>\n&amp; y",
         "1:2: text outside the root element (a deck is one element, <wml>)\n"
         "2:1: text outside the root element (a deck is one element, <wml>)\n"},
        {"a second root element", "<wml/>\n<wml></wml>",
         "2:1: element <wml> after the root element (a deck is one element, <wml>)\n"},
        {"declaration after the start", "\n<?xml version=\"1.0\"?><wml/>",
         "2:1: XML declaration not at the start of the deck\n"},
        {"an HTML habit leaves an end tag behind", "<wml><card><p align=center>x</p></card></wml>",
         "1:12: attribute value without quotes: 'align=center' (write 'align=\"center\"'); its "
         "'<' is read as text\n"
         "1:29: end tag </p> does not match the open <card>\n"},
        {"attribute given twice", "<wml><go href='a' href=\"b\"/></wml>",
         "1:19: attribute 'href' given twice in one tag\n"},
    };
    // Seventy elements inside the root: the depth is said once, and the
    // end tags past it are not matched.
    std::string deep = "<wml>";
    for (int i = 0; i < 70; ++i) deep += "<b>";
    for (int i = 0; i < 70; ++i) deep += "</b>";
    deep += "</wml>";
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(checkDeck(c.input)), c.expected);
    }
    auto deepFound = checkDeck(deep);
    ASSERT_FALSE(deepFound.empty());
    EXPECT_EQ(deepFound[0].message,
              "elements nested deeper than 64; their end tags are not checked");
    EXPECT_EQ(deepFound[0].column, 6 + 63 * 3);  // the 65th, the root among them
    EXPECT_EQ(deepFound.size(), 1u);
}

TEST(DeckCheck, InATemplateWhatCodeCouldWriteIsNotAsked) {
    // Once a deck holds template code, the code may write its declaration,
    // its root or a tag that later WML closes; every other finding stands.
    // With every escape, as a template is checked for its conversion.
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"the code sends a header first",
         "<?php header('Content-Type: text/vnd.wap.wml'); ?>\n<?xml version=\"1.0\"?>\n<wml/>", ""},
        {"the code writes the declaration", "<?php echo '<?xml version=\"1.0\"?>'; ?>\n<wml/>\n",
         ""},
        {"a start tag written by code", "<wml><?php echo '<card>'; ?></card></wml>", ""},
        {"an end tag written by code", "<wml><card><?php echo '</card>'; ?></wml>", ""},
        {"a root written by code", "<?php include 'deck.php';", ""},
        {"one root or another, as the code decides",
         "<?php if ($a) { ?><wml><card/></wml><?php } else { ?><wml/><?php } ?>", ""},
        {"the rest stands", "<wml><?= $a ?><p align=center>a & b</p></wml>",
         "1:15: attribute value without quotes: 'align=center' (write 'align=\"center\"'); its '<' "
         "is read as text\n"},
        {"an ASP block left open", "<wml/>\n <% If a Then",
         "2:2: ASP block left open at the end of the input (close it with %>)\n"},
        {"PHP left open in a string", "<wml/><?php echo 'a",
         "1:7: PHP code left open at the end of the input inside a string, heredoc or comment, "
         "which PHP refuses\n"},
        {"no template: no root element", "<?xml version=\"1.0\"?>\n<!-- c -->\n",
         "3:1: no root element (a deck is one element, <wml>)\n"},
        {"nothing at all", "", "1:1: no root element (a deck is one element, <wml>)\n"},
        {"a tag --bolmen makes text",
         "<wml><p><img alt=\"\xCA\xEE\xF2 \"\xC2\xE0\xF1\xFC\xEA\xE0\"\"/></p></wml>",
         "1:9: malformed tag; its '<' is read as text (--bolmen writes it as text, so the phone "
         "shows it)\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(checkDeck(c.input, kEscapes)), c.expected);
    }
}

TEST(DeckCheck, TheDeclaredEncodingIsTheFiles) {
    using velmora::markup::FileCharset;
    const std::string cyrillic = "<wml><p>\xCF\xF0\xE8</p></wml>";
    auto declaring = [&](std::string_view encoding) {
        return "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\"?>\n" + cyrillic;
    };
    const std::string noDeclaration =
        "the deck is Windows-1251, but it declares no encoding, so it "
        "is read as UTF-8 from here on (declare "
        "encoding=\"windows-1251\")";
    struct Case {
        const char* name;
        std::string input;
        FileCharset charset;
        std::string expected;
    } cases[] = {
        {"Windows-1251 declared so", declaring("Windows-1251"), FileCharset::windows1251, ""},
        {"UTF-8 declared so", declaring("utf-8"), FileCharset::utf8, ""},
        {"UTF-8 by default", cyrillic, FileCharset::utf8, ""},
        {"Windows-1251 declared as UTF-8", declaring("utf-8"), FileCharset::windows1251,
         "2:9: the deck is Windows-1251, but it declares encoding='utf-8', so it is misread from "
         "here on (declare encoding=\"windows-1251\")\n"},
        {"Windows-1251 with no declaration", cyrillic, FileCharset::windows1251,
         "1:9: " + noDeclaration + "\n"},
        {"UTF-8 declared as Windows-1251", declaring("cp1251"), FileCharset::utf8,
         "2:9: the deck is UTF-8, but it declares encoding='cp1251', so it is misread from here on "
         "(declare encoding=\"utf-8\")\n"},
        {"ASCII reads the same in both", "<?xml version=\"1.0\" encoding=\"utf-8\"?><wml/>",
         FileCharset::windows1251, ""},
        {"KOI8-R declared by any of its names", declaring("csKOI8R"), FileCharset::koi8r, ""},
        {"CP866 declared as IBM866", declaring("IBM866"), FileCharset::cp866, ""},
        {"KOI8-R declared as Windows-1251", declaring("windows-1251"), FileCharset::koi8r,
         "2:9: the deck is KOI8-R, but it declares encoding='windows-1251', so it is misread from "
         "here on (declare encoding=\"koi8-r\")\n"},
        {"CP866 with no declaration", cyrillic, FileCharset::cp866,
         "1:9: the deck is CP866, but it declares no encoding, so it is read as UTF-8 from here on "
         "(declare encoding=\"ibm866\")\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(checkDeck(c.input, std::nullopt, c.charset)), c.expected);
        // Converted, a deck declares what it is written in.
        EXPECT_EQ(describe(checkDeck(c.input, ConversionOptions{}, c.charset)), "");
    }
}

TEST(DeckCheck, UnderLatTheDeclarationIsReadAsTheConversionWritesIt) {
    // The look-alike pass makes Latin letters of an XML declaration's
    // Cyrillic twins too, so its encoding is found and judged as written:
    // the converted deck declares what it is in, and its check finds
    // nothing the check of the deck did not foresee.
    using velmora::markup::FileCharset;
    auto deck = [](std::string_view declaration, std::string_view letter) {
        return "<?xml version=\"1.0\" " + std::string(declaration) + "?>\n<wml><p>" +
               std::string(letter) + "</p></wml>";
    };
    struct Case {
        const char* name;
        std::string declaration;
        bool lat;
        EncodingMode mode;
        std::string written;
    } cases[] = {
        {"a twin in the word, the value beyond ASCII",
         "enc\xEE"
         "ding=\"w\x93indows-1251\"",
         true, EncodingMode::uni, "encoding=\"utf-8\""},
        {"a twin as the word's first letter", "\xE5ncoding='windows-1251'", true, EncodingMode::uni,
         "encoding='utf-8'"},
        {"twins in the value, which is UTF-8 as written",
         "encoding=\"U\xD2"
         "F-8\"",
         true, EncodingMode::uni, "encoding=\"UTF-8\""},
        {"twins in the value, which is UCS-2 as written", "encoding=\"u\xF1s-2\"", true,
         EncodingMode::nul, "encoding=\"utf-8\""},
        {"without --lat a twin is no letter of the word",
         "enc\xEE"
         "ding=\"windows-1251\"",
         false, EncodingMode::uni,
         "enc\xD0\xBE"
         "ding=\"windows-1251\""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ConversionOptions fixing{
            .lat = c.lat, .amp = true, .dollar = true, .bolmen = true, .mode = c.mode};
        const std::string input = deck(c.declaration, "\xE4");
        const std::string converted = convertMarkup(input, fixing);
        EXPECT_EQ(converted,
                  deck(c.written, c.mode == EncodingMode::uni ? "\xD0\xB4" : "&#x0434;"));
        const FileCharset charset =
            c.mode == EncodingMode::uni ? FileCharset::utf8 : FileCharset::windows1251;
        EXPECT_EQ(describe(checkDeck(converted, std::nullopt, charset)), "");
        EXPECT_EQ(describe(checkDeck(input, fixing)), "");
    }
}

TEST(DeckCheck, WithConversionReportsOnlyWhatWouldRemain) {
    const std::string deck = "<p title=\"a<b\">Tom & Jerry: 5$ $(x &copy; <5 ]]> \x0C</p><!-- open";
    // Its findings, in their order; each case names those that remain.
    const std::string valueLessThan = "1:12: '<' in an attribute value (write &lt;)\n",
                      ampersand = "1:20: '&' starts no reference (write &amp;)\n",
                      dollar = "1:30: '$' starts no variable reference (write $$)\n",
                      variable = "1:32: '$(' is not closed as $(name) or $(name:conversion)\n",
                      entity =
                          "1:36: '&copy;' is not an entity of WML (it has &quot; &amp; &apos; "
                          "&lt; &gt; &nbsp; &shy;)\n",
                      lessThan = "1:43: '<' starts no markup (write &lt;)\n",
                      cdataEnd = "1:46: ']]>' in text (write ]]&gt;)\n",
                      control = "1:50: control character 0x0C\n",
                      comment = "1:55: comment left open at the end of the input\n";
    struct Case {
        const char* name;
        std::optional<ConversionOptions> conversion;
        std::string expected;
    } cases[] = {
        {"as it is", std::nullopt,
         valueLessThan + ampersand + dollar + variable + entity + lessThan + cdataEnd + control +
             comment},
        {"converted without escapes", ConversionOptions{},
         valueLessThan + ampersand + dollar + variable + entity + lessThan + cdataEnd + comment},
        {"with --amp alone", ConversionOptions{.amp = true},
         valueLessThan + dollar + variable + entity + lessThan + cdataEnd + comment},
        {"with --bolmen alone", ConversionOptions{.bolmen = true},
         ampersand + dollar + variable + entity + comment},
        {"with --amp --dollar --bolmen",
         ConversionOptions{.amp = true, .dollar = true, .bolmen = true}, entity + comment},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(ofConstructs(checkDeck(deck, c.conversion))), c.expected);
    }
}

// In the first row the byte 01 keeps the hyphens apart, so as it stands the comment runs on to the
// last --> and hides the "&". Converted, the comment ends at the earlier ">", and the "&" and "<"
// behind it become text with faults. The "&" is still said to stand at 13, the dropped byte
// counted, so that the place can be found in the file.
TEST(DeckCheck, WithConversionTheDeckIsReadWithoutItsControlCharacters) {
    // As the conversion reads it: a comment or a section ends where the
    // converted deck's does, and places are still the deck's own.
    struct Case {
        const char* name;
        std::string input;
        std::string asItIs;
        std::string converted;  // without escapes
    } cases[] = {
        {"comment", "<!-- a -\x01-> & <b -->", "1:9: control character 0x01\n",
         "1:13: '&' starts no reference (write &amp;)\n"
         "1:15: malformed tag; its '<' is read as text\n"},
        {"CDATA section", "<![CDATA[x]]\x01> & <]]>", "1:13: control character 0x01\n",
         "1:16: '&' starts no reference (write &amp;)\n"
         "1:18: '<' starts no markup (write &lt;)\n"
         "1:19: ']]>' in text (write ]]&gt;)\n"},
        {"runs of them",
         "\x01\x02&\n\x03\x04"
         "a\x05 $",
         "1:1: control character 0x01\n1:2: control character 0x02\n"
         "1:3: '&' starts no reference (write &amp;)\n"
         "2:1: control character 0x03\n2:2: control character 0x04\n"
         "2:4: control character 0x05\n"
         "2:6: '$' starts no variable reference (write $$)\n",
         "1:3: '&' starts no reference (write &amp;)\n"
         "2:6: '$' starts no variable reference (write $$)\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(ofConstructs(checkDeck(c.input))), c.asItIs);
        EXPECT_EQ(describe(ofConstructs(checkDeck(c.input, ConversionOptions{}))), c.converted);
    }
}

TEST(DeckCheck, WhatTheConversionFixesTheCheckFindsClean) {
    // The check's promise for a converted deck, held over random decks:
    // converting with the fixing escapes and checking the result finds only
    // what the check of the original said would remain, in every mode (the
    // letters of a CDATA section leave it in the reference modes; the
    // converted deck is UTF-8 in `uni`). Only a value without quotes is
    // said to remain though the converted deck shows its tag as text, and
    // a tag that --bolmen makes text, as what the phone shows.
    std::mt19937 rng(17);
    for (int round = 0; round < 300; ++round) {
        const ConversionOptions fixing{.amp = true,
                                       .dollar = true,
                                       .bolmen = true,
                                       .mode = static_cast<EncodingMode>(1 + round % 3)};
        std::string text = randomDeck(rng, 1 + rng() % 20);
        std::string converted = convertMarkup(text, fixing);
        std::vector<std::string> remaining, found;
        for (auto& f : checkDeck(text, fixing))
            if (!f.message.starts_with("attribute value without quotes") &&
                !f.message.ends_with("(--bolmen writes it as text, so the phone shows it)"))
                remaining.push_back(f.message);
        auto charset = fixing.mode == EncodingMode::uni ? velmora::markup::FileCharset::utf8
                                                        : velmora::markup::FileCharset::windows1251;
        for (auto& f : checkDeck(converted, std::nullopt, charset)) found.push_back(f.message);
        EXPECT_EQ(found, remaining) << escaped(text) << "\n -> " << escaped(converted);
    }
}

// The filter as a user runs it, on a real deck typed by hand.
class Filter : public ::testing::Test {
protected:
    // The locale is fixed so that the system's own messages, such as "No such file or directory",
    // come in the words the tests expect.
    static support::ProcessResult run(const std::vector<std::string>& args,
                                      const std::string& input = "") {
        return support::runProcess(VELMORA_CONVERT, args,
                                   {.input = input, .env = {{"LC_ALL", "C"}}});
    }

    // xmllint's verdict on a deck, or nullopt when it is not installed.
    std::optional<support::ProcessResult> xmllint(const std::string& deck) {
        // Looked for before it is started, so that a machine without xmllint can be told from a
        // deck that it refuses.
        const fs::path program = "/usr/bin/xmllint";
        if (!fs::exists(program)) return std::nullopt;
        fs::path file = dir_ / "deck.wml";
        support::writeFile(file, deck);
        return support::runProcess(program, {"--noout", file.string()});
    }

    const std::string deckFile = std::string(VELMORA_FIXTURES) + "/deck.wml";
    // The order matters: a test below takes out --markup by its position, the second. The member
    // is const, so tests that add a mode or a file work on a copy.
    const std::vector<std::string> fixing = {"--from=utf-8", "--markup", "--amp",   "--dollar",
                                             "--quote",      "--apostr", "--bolmen"};
    support::TempDir dir_{"velmora-markup"};
};

// The first run gives the deck's seven faults as they stand, with the file's name before each
// line. The next two name a conversion, and the check then reports only what that one would leave,
// so dropping --dollar brings back exactly the fault at 7:19.
TEST_F(Filter, TheDeckAsTypedIsWhatTheCheckFaults) {
    auto r = run({"--check", "--from=utf-8", deckFile});
    // Status 1 says that something was found. Findings are the program's output, so standard error
    // has to stay empty even then.
    EXPECT_EQ(r.exitCode, 1);
    std::string at = deckFile + ":";
    EXPECT_EQ(r.out, at + "6:37: '&' starts no reference (write &amp;)\n" +  //
                         at + "7:19: '$' starts no variable reference (write $$)\n" + at +
                         "7:48: '<' starts no markup (write &lt;)\n" + at +
                         "9:34: '&' starts no reference (write &amp;)\n" + at +
                         "11:36: '&' starts no reference (write &amp;)\n" + at +
                         "18:26: '<' starts no markup (write &lt;)\n" + at +
                         "19:44: '&' starts no reference (write &amp;)\n");
    EXPECT_EQ(r.err, "");
    // Converting with --markup and the escapes would leave nothing.
    auto fixed =
        run({"--check", "--from=utf-8", "--markup", "--amp", "--dollar", "--bolmen", deckFile});
    EXPECT_EQ(fixed.exitCode, 0);
    EXPECT_EQ(fixed.out, "");
    // Without --dollar the "$" stays a fault.
    auto partly = run({"--check", "--from=utf-8", "--markup", "--amp", "--bolmen", deckFile});
    EXPECT_EQ(partly.exitCode, 1);
    EXPECT_EQ(partly.out, at + "7:19: '$' starts no variable reference (write $$)\n");
}

TEST_F(Filter, TheDeckConvertedAsMarkupChecksClean) {
    for (const char* mode : {"--mode=uni", "--mode=nul"}) {
        SCOPED_TRACE(mode);
        auto args = fixing;
        args.push_back(mode);
        args.push_back(deckFile);
        auto converted = run(args);
        ASSERT_EQ(converted.exitCode, 0) << converted.err;
        // UTF-8 in uni, ASCII in nul.
        auto check = run({"--check", "--from=utf-8", "-"}, converted.out);
        EXPECT_EQ(check.exitCode, 0);
        EXPECT_EQ(check.out, "");
        // A clean check alone could also come from tags turned into text, so two links are looked
        // up: the "&" in each is escaped, while the quotes, the brackets and the variable $(sid:n)
        // are as they were.
        EXPECT_NE(converted.out.find("href=\"/search.wml?q=tea&amp;page=2\""), std::string::npos);
        EXPECT_NE(converted.out.find("<go href=\"/next.wml?from=main&amp;sid=$(sid:n)\"/>"),
                  std::string::npos);
    }
}

TEST_F(Filter, XmllintAcceptsTheConvertedDeckOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "xmllint is a Linux program (under wine it would get a Windows path and its "
                    "exit status would not come back); the Linux build runs this test";
#endif
    for (const char* mode : {"--mode=nul", "--mode=uni"}) {
        SCOPED_TRACE(mode);
        auto args = fixing;
        args.push_back(mode);
        args.push_back(deckFile);
        auto converted = run(args);
        ASSERT_EQ(converted.exitCode, 0) << converted.err;
        auto verdict = xmllint(converted.out);
        // Ends the whole test and not just this round, which the code after the loop relies on: it
        // reads the verdict without asking again whether there is one.
        if (!verdict) GTEST_SKIP() << "xmllint is not installed (Debian package libxml2-utils)";
        EXPECT_EQ(verdict->exitCode, 0) << verdict->err;
    }
    auto args = fixing;
    args.push_back(deckFile);
    // As typed, and converted without --markup, the deck is no XML.
    EXPECT_NE(xmllint(support::readFile(deckFile))->exitCode, 0);
    // Without --markup the escapes apply to the tags as well, so their brackets become &lt; and
    // &gt;, and no root element is left for an XML reader.
    args.erase(args.begin() + 1);  // --markup
    EXPECT_NE(xmllint(run(args).out)->exitCode, 0);
}

// The library's result for the whole text in one call is the measure for the program, which reads
// the same text block by block. The text is longer than four blocks, with a construct every few
// bytes, so the blocks end inside many kinds of them.
TEST_F(Filter, AgreesWithTheLibraryAcrossBlocks) {
    // Constructs cut by the filter's 64 KiB blocks in every way, read as
    // Windows-1251 and as UTF-8.
    std::mt19937 rng(23);
    std::string text;
    while (text.size() < 300 * 1024) text += randomDeck(rng, 50);
    auto plain = run({"--from=cp1251", "--markup", "--amp", "--dollar", "--quote", "--apostr",
                      "--bolmen", "--mode=nul"},
                     text);
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    // Compared inside EXPECT_TRUE, because a failure would otherwise print two texts of hundreds
    // of kilobytes.
    EXPECT_TRUE(plain.out == convertMarkup(text, {.amp = true,
                                                  .dollar = true,
                                                  .quote = true,
                                                  .apostr = true,
                                                  .bolmen = true,
                                                  .mode = EncodingMode::nul}));
    // The same text in UTF-8, which has no form for the dropped control bytes.
    std::string noControls = text;
    // The form feed is the only byte that the random pieces hold and the conversion drops, so
    // taking it out is enough to have the text come through UTF-8 unchanged.
    std::erase(noControls, '\x0C');
    // The plain conversion with no options serves as the encoder: it turns the Windows-1251 text
    // into UTF-8 and leaves the markup as it is. Decoded again by the program, it must convert
    // like the bytes it came from.
    std::string utf8 = velmora::convertText(noControls, {});
    auto decoded = run({"--from=utf-8", "--markup", "--amp", "--bolmen"}, utf8);
    EXPECT_TRUE(decoded.out == convertMarkup(noControls, {.amp = true, .bolmen = true}));

    auto check = run({"--check"}, text);
    std::string expected;
    // Builds the program's lines from the library's findings; "-" is the name under which standard
    // input is reported.
    for (auto& f : checkDeck(text))
        expected += "-:" + std::to_string(f.line) + ":" + std::to_string(f.column) + ": " +
                    f.message + "\n";
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_TRUE(check.out == expected);
}

TEST_F(Filter, CheckNamesEachFileAndCountsItsLines) {
    fs::path a = dir_ / "a.wml", b = dir_ / "b.wml";
    support::writeFile(a, "<p>\n&</p>");
    support::writeFile(b, "<p>fine</p>");
    auto r = run({"--check", a.string(), "-", b.string()}, "<p>x\n\ny $</p>");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, a.string() + ":2:1: '&' starts no reference (write &amp;)\n" +
                         "-:3:3: '$' starts no variable reference (write $$)\n");
    EXPECT_EQ(run({"--check", b.string()}).exitCode, 0);

    // A file that cannot be read is said so, and the others are checked,
    // as grep does.
    fs::path missing = dir_ / "missing.wml";
    // The same faulty file before and after the missing one shows that the run goes on past the
    // error and loses no findings on either side.
    auto on = run({"--check", a.string(), missing.string(), a.string()});
    EXPECT_EQ(on.exitCode, 1);
    EXPECT_EQ(on.out, a.string() + ":2:1: '&' starts no reference (write &amp;)\n" + a.string() +
                          ":2:1: '&' starts no reference (write &amp;)\n");
    EXPECT_EQ(on.err, "velmora-convert: " + missing.string() + ": No such file or directory\n");
    // The file that can be read has no fault, so status 1 comes from the missing one alone: a deck
    // that was not checked does not pass.
    auto onlyMissing = run({"--check", b.string(), missing.string()});
    EXPECT_EQ(onlyMissing.exitCode, 1);
    EXPECT_EQ(onlyMissing.out, "");
}

#ifndef _WIN32
// The filter converts what each read of a pipe brings, so `tail -f log |
// velmora-convert` follows the log: a line comes out before the next goes in.
TEST_F(Filter, EachReadIsConvertedAsItComes) {
    // Four ways through the program: with and without --markup, with --from given and left out.
    // Their numbers of arguments, 1, 4, 3 and 0, all differ, so the trace below tells which one
    // failed.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--from=cp1251"},
          std::vector<std::string>{"--from=cp1251", "--markup", "--amp", "--mode=nul"},
          std::vector<std::string>{"--from=utf-8", "--markup", "--amp"},
          std::vector<std::string>{}}) {
        SCOPED_TRACE(args.size());
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // Closing the copies matters most for in[1]: a child that held the writing end of its
            // own input would never see that input end.
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            std::vector<char*> argv{const_cast<char*>(VELMORA_CONVERT)};
            for (auto& a : args) argv.push_back(a.data());
            // execv finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            setenv("LC_ALL", "C", 1);
            execv(VELMORA_CONVERT, argv.data());
            // Reached only when execv failed. Leaving by _exit keeps the child from running the
            // test program's own exit handlers, and 127 makes the check of the status below fail.
            _exit(127);
        }
        close(in[0]);
        // With the parent's copy of the writing end open, the last reading loop would never get
        // its 0 and would hang.
        close(out[1]);
        // The first line, then wait for its conversion with the input still
        // open (the wait only bounds a slow machine).
        ASSERT_EQ(write(in[1], "a&b\n", 4), 4);
        std::string got;
        // A read may bring only part of the line, so the pieces are gathered until the newline is
        // there. If the child ends early, read gives 0 and the assertion below stops the test.
        while (got.find('\n') == std::string::npos) {
            pollfd ready{out[0], POLLIN, 0};
            ASSERT_EQ(poll(&ready, 1, 60'000), 1) << "no output while the input stays open";
            char buffer[256];
            ssize_t n = read(out[0], buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            got.append(buffer, static_cast<std::size_t>(n));
        }
        // Both argument lists with more than one entry contain --amp, so their number tells which
        // output to expect.
        EXPECT_EQ(got, args.size() > 1 ? "a&amp;b\n" : "a&b\n");
        ASSERT_EQ(write(in[1], "c\n", 2), 2);
        // Ends the child's input, so that it finishes and closes its output; the loop below then
        // reads the rest until read gives 0.
        close(in[1]);
        char buffer[256];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        close(out[0]);
        int status = 0;
        // Collects the child, so that none is left over from a round, and tells a normal end with
        // status 0 from a crash.
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(got, args.size() > 1 ? "a&amp;b\nc\n" : "a&b\nc\n");
    }
}
#endif

// Each row is refused with status 2, which keeps a wrong command line apart from a deck with
// faults, status 1. In the last row --markup and --amp are allowed together, so the message is
// about --mode and nothing else.
TEST_F(Filter, OptionsThatMeanNothingForCheckAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--check", "--amp"}, "--check takes the escape options only with --markup"},
        {{"--check", "--dollar"}, "--check takes the escape options only with --markup"},
        {{"--check", "--quote"}, "--check takes the escape options only with --markup"},
        {{"--check", "--apostr"}, "--check takes the escape options only with --markup"},
        {{"--check", "--bolmen"}, "--check takes the escape options only with --markup"},
        {{"--check", "-o", "x"}, "--check writes no converted text; -o is not for it"},
        {{"--check", "--report"}, "--check writes no converted text; --report is not for it"},
        {{"--check", "--lat"}, "--check finds the same whatever --lat says; it is not for it"},
        {{"--check", "--markup", "--amp", "--mode=nul"},
         "--check finds the same whatever --mode says; it is not for it"},
    };
    for (auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        // The whole of standard error is compared, so one message and the hint must be all that is
        // said.
        EXPECT_EQ(r.err, "velmora-convert: " + c.message + "\nTry 'velmora-convert --help'.\n");
    }
}

}  // namespace
