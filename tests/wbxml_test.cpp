// The WML compiler: a table of decks and the bytes the WAP gateway's own
// compiler writes for each (taken from it, the gateway test holding the
// same for every deck the tests have), the decks it refuses, the template
// code it finds; and --compile, --report and --check --deck-limit as the
// filter's user meets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "compile.h"
#include "compiler.h"
#include "string_table.h"
#include "support.h"
#include "tokens.h"

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

using velmora::wbxml::compileDeck;
using velmora::wbxml::Refusal;

TEST(Compiler, WritesTheGatewaysBytes) {
    struct Case {
        const char* name;
        std::string_view deck;
        std::string_view wbxml;
    };
    // A string table of 131 bytes, whose length takes two bytes.
    const std::string run(130, 'x');
    const std::string longTableDeck =
        "<wml><card><p>" + run + "</p><p>" + run + "</p></card></wml>";
    const std::string longTable =
        "\x01\x04j\x81\x03" + run + "\x00\x7Fg`\x83\x00\x01`\x83\x00\x01\x01\x01"s;
    const Case cases[] = {
        {"minimal", "<wml><card id=\"a\"><p>Hi</p></card></wml>",
         "\x01\x04j\x00\x7F\xE7U\x03"
         "a\x00\x01`\x03Hi\x00\x01\x01\x01"sv},
        {"white space shrunk as the gateway shrinks it",
         "<wml><card><p> a  b\nc   d </p></card></wml>",
         "\x01\x04j\x00\x7Fg`\x03"
         "a  b c d\x00\x01\x01\x01"sv},
        {"beside emphasis the spaces stay", "<wml><card><p><b>x</b> y <i>z</i></p></card></wml>",
         "\x01\x04j\x00\x7Fg`d\x03x\x00\x01\x03 y \x00m\x03z\x00\x01\x01\x01\x01"sv},
        {"CDATA sections joined, nbsp written literally in them",
         "<wml><card><p><![CDATA[a&nbsp;]]><![CDATA[<b>]]>c</p></card></wml>",
         "\x01\x04j\x00\x7Fg`\x03"
         "a&#160;<b>\x00\x03"
         "c\x00\x01\x01\x01"sv},
        {"variables and their conversions",
         "<wml><card><p>$(a:e) $(b:U) $c $$ d</p><p><a "
         "href=\"/x?q=$q&amp;r=$(r:n)\">go</a></p></card></wml>",
         "\x01\x04j\x0A"
         "a\x00"
         "b\x00"
         "c\x00q\x00r\x00\x7Fg`\x80\x00\x03 \x00\x81\x02\x03 \x00\x82\x04\x03 $ d\x00\x01`\xDCJ\x03/x?q=\x00\x80\x06\x03&r=\x00\x82\x08\x01\x03go\x00\x01\x01\x01\x01"sv},
        {"value and URL tokens",
         "<wml><card id=\"a\"><p align=\"center\"><a href=\"http://www.example.com/help\">help "
         "text</a><input name=\"p\" type=\"password\" title=\"accept the top\"/></p></card></wml>",
         "\x01\x04j\x00\x7F\xE7U\x03"
         "a\x00\x01\xE0\x07\x01\xDCK\xA1\x03"
         "example\x00\x85\x03help\x00\x01\x03help text\x00\x01\xAF!\x03p\x00;6\x89\x03 the \x00\x9E\x01\x01\x01\x01"sv},
        {"xml:lang written literally, an empty value alone",
         "<wml><card id=\"\" title=\"t\"><p xml:lang=\"ru\">x</p></card></wml>",
         "\x01\x04j\x05lang\x00\x7F\xE7U6\x03t\x00\x01\xE0\x04\x00\x03ru\x00\x01\x03x\x00\x01\x01\x01"sv},
        {"a setvar naming no variable left out",
         "<wml><card><onevent type=\"onenterforward\"><refresh><setvar name=\"1x\" "
         "value=\"a\"/><setvar name=\"ok\" value=\"b\"/></refresh></onevent></card></wml>",
         "\x01\x04j\x00\x7Fg\xF3>\x01v\xBE!\x03ok\x00M\x03"
         "b\x00\x01\x01\x01\x01\x01"sv},
        {"a declared entity in a value: its text, up to the next entity",
         "<?xml version=\"1.0\"?><!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.3//EN\" "
         "\"http://www.wapforum.org/DTD/wml13.dtd\" [ <!ENTITY shop \"Romashka\"> ]><wml><card "
         "id=\"a\" title=\"&shop;\"><p title=\"Shop &shop;\">x</p></card></wml>",
         "\x01\x0Aj\x09Romashka\x00\x7F\xE7U\x03"
         "a\x00"
         "6\x83\x00\x01\xE0"
         "6\x03Shop \x00\x01\x03x\x00\x01\x01\x01"sv},
        {"strings and words given twice go to the table",
         "<wml><card title=\"Hello world\"><p>Hello world</p><p>Say hello, world people; "
         "people</p></card></wml>",
         "\x01\x04j\x0CHello world\x00\x7F\xE7"
         "6\x83\x00\x01`\x83\x00\x01`\x03Say hello, world people; people\x00\x01\x01\x01"sv},
        {"a variable's name shortens the text before it",
         "<wml><card><p>see longname here $longname</p></card></wml>",
         "\x01\x04j\x09longname\x00\x7Fg`\x03see \x00\x83\x00\x03 here \x00\x82\x00\x01\x01\x01"sv},
        {"beside emphasis on one side the spaces stay too",
         "<wml><card><p><b>x</b> y </p></card></wml>",
         "\x01\x04j\x00\x7Fg`d\x03x\x00\x01\x03 y \x00\x01\x01\x01"sv},
        {"variables whose names start with _", "<wml><card><p>$(_a) $_b</p></card></wml>",
         "\x01\x04j\x06_a\x00_b\x00\x7Fg`\x82\x00\x03 \x00\x82\x03\x01\x01\x01"sv},
        {"a string that starts with an entry",
         "<wml><card><p>abcdef</p><p>abcdef</p><p>abcdef xyz</p></card></wml>",
         "\x01\x04j\x07"
         "abcdef\x00\x7Fg`\x83\x00\x01`\x83\x00\x01`\x83\x00\x03 xyz\x00\x01\x01\x01"sv},
        {"a table longer than 127 bytes", longTableDeck, longTable},
        {"emphasis", "<wml><card><p><em>x</em><strong>y</strong></p></card></wml>",
         "\x01\x04j\x00\x7Fg`i\x03x\x00\x01y\x03y\x00\x01\x01\x01\x01"sv},
        {"an unknown public identifier is WML 1.1",
         "<!DOCTYPE wml PUBLIC \"-//ACME//DTD WML 9//EN\" "
         "\"x\"><wml><card><p>&#x41F;&#1088;&#1080; &lt;&amp;&gt;</p></card></wml>",
         "\x01\x04j\x00\x7Fg`\x03\xD0\x9F\xD1\x80\xD0\xB8 <&>\x00\x01\x01\x01"sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto compiled = compileDeck(c.deck);
        ASSERT_FALSE(compiled.refusal) << compiled.refusal->message;
        EXPECT_EQ(support::escaped(compiled.wbxml), support::escaped(c.wbxml));
    }
}

TEST(Compiler, TakesTheDeclarationsTheGatewayTakes) {
    for (std::string_view head :
         {"<?xml version=\"1.\"?>", "<?xml version = '1.1' encoding='koi8-r' standalone=\"no\" ?>",
          "<!DOCTYPE wml>", "<!DOCTYPE wml SYSTEM \"x.dtd\">", "<!DOCTYPE wmlЖ[]>",
          "<!DOCTYPE wml [ <!-- c --> <?pi x?> <!ENTITY % p \"x\"> <!ENTITY a SYSTEM \"x\"> "
          "<!ENTITY b \"<b>&a;&#x41F;\"> <!ELEMENT wml ANY> <!ATTLIST wml a CDATA #IMPLIED> ] >",
          "<?xml-stylesheet href=\"a\"?>",
          // The longest encoding name the gateway takes: 59 characters.
          "<?xml version=\"1.0\" "
          "encoding=\"utf-8......................................................\"?>"}) {
        SCOPED_TRACE(head);
        auto compiled = compileDeck(std::string(head) + "<wml><card><p>x</p></card></wml>");
        EXPECT_FALSE(compiled.refusal) << compiled.refusal->message;
    }
}

// The names of sets the gateway knows (its parser's, glibc's iconv's, ICU's
// aliases in any spelling ICU matches, its own WIN-125x) and how it reads
// the rest of the deck in each, as the gateway's compiler answered: the
// deck is compiled only where that is the deck this compiler reads.
TEST(Compiler, TakesAnEncodingOnlyWhereTheGatewayReadsTheSameDeck) {
    struct Case {
        std::string_view name;
        std::string body;         // after the declaration
        std::string_view reason;  // after "... names the encoding 'NAME'"; "" compiles
    };
    const std::string card = "<wml><card><p>x</p></card></wml>\n";
    constexpr std::string_view unknown = ", which the gateway does not know";
    constexpr std::string_view noDeck =
        ", in which the gateway reads no deck: it loses ASCII's '?' or '>' there, or the deck's "
        "last '>'";
    const Case cases[] = {
        {"koi8-r", card, ""},
        {"KOI8_R", card, ""},
        {"w.i.n.d.o.w.s.1.2.5.1", card, ""},
        {"x-Koi8_R", card, ""},
        {"X-MAC-CYRILLIC", card, ""},
        {"x_ibm1124", card, ""},
        {"iso-8859-05", card, ""},
        {"cp001251", card, ""},
        {"win-1251", card, ""},
        {"Windows-1257", card, ""},
        {"iso-latin-2", card, ""},
        {"UTF-16", card, ""},  // read as UTF-8
        {"CESU-8", card, ""},
        {"lmbcs_002", card, ""},  // ICU's own, which its aliases do not name
        {"x-LMBCS-2", card, unknown},
        {"abc", card, unknown},
        {"iso-8859-5EEE", card, unknown},
        {"WIN-1255", card, unknown},
        {"ISO-LATIN-3", card, unknown},
        {"X-koi8-r", card, unknown},  // ICU takes "x-" off in lower case only
        {"x-x-koi8-r", card, unknown},
        {"WINDOWS-1251X", card, unknown},
        {"EBCDIC-US", card, noDeck},
        {"UTF-16LE", card, noDeck},
        {"UCS-2", card, noDeck},
        {"UTF-32", card, noDeck},
        {"HTML", card, noDeck},
        {"iscii-dev", card, noDeck},  // holds the last byte back
        // 7-bit sets and others that read some of ASCII otherwise.
        {"ISO646-DE", card, ""},
        {"ISO646-DE", "<wml><card><p>[x]</p></card></wml>",
         ", in which the gateway reads the deck's '[' as another character"},
        {"NATS-DANO", card, ""},
        {"NATS-DANO", "<wml><card id=\"a\"><p>x</p></card></wml>",
         ", in which the gateway reads the deck's '\"' as another character"},
        // GSM 03.38 reads '_' otherwise: in the DOCTYPE's system identifier it
        // changes nothing compiled.
        {"GSM0338",
         "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
         "\"http://www.wapforum.org/DTD/wml_1.1.xml\">" +
             card,
         ""},
        {"GSM0338", "<wml><card><p>a_b</p></card></wml>",
         ", in which the gateway reads the deck's '_' as another character"},
        {"SHIFT_JIS", card, ""},
        {"SHIFT_JIS", "<wml><card><p>~</p></card></wml>",
         ", in which the gateway reads the deck's '~' as another character"},
        {"JOHAB", "<wml><card><p>\\</p></card></wml>",
         ", in which the gateway reads the deck's '\\' as another character"},
        {"UTF-7-IMAP", "<wml><card><p>x</p></card></wml>\n\n", ""},  // it drops the end's space
        {"UTF-7-IMAP", "\n<wml><card><p>x</p></card></wml>",
         ", in which the gateway reads the deck's line break as another character"},
        // Bytes beyond ASCII, which this compiler reads as UTF-8.
        {"ibm-1208", "<wml><card><p>\xD0\x9F</p></card></wml>", ""},
        {"koi8-r", "<wml><card><p>\xD0\x9F</p></card></wml>",
         ", in which the gateway reads the deck's bytes beyond ASCII otherwise than as UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::string(c.body));
        auto compiled = compileDeck("<?xml version=\"1.0\" encoding=\"" + std::string(c.name) +
                                    "\"?>" + std::string(c.body));
        if (c.reason.empty()) {
            EXPECT_FALSE(compiled.refusal) << compiled.refusal->message;
            continue;
        }
        ASSERT_TRUE(compiled.refusal);
        EXPECT_EQ(compiled.refusal->message, "the XML declaration names the encoding '" +
                                                 std::string(c.name) + "'" + std::string(c.reason));
        EXPECT_EQ(compiled.refusal->tag, 0u);
    }
}

TEST(Compiler, CardsAreMeasuredInTheBody) {
    auto compiled =
        compileDeck("<wml><card id=\"one\"><p>a</p></card><card><p>bb</p></card></wml>");
    ASSERT_EQ(compiled.cards.size(), 2u);
    // E7 55 03 "one" 00 01, 60 03 "a" 00 01, 01.
    EXPECT_EQ(compiled.cards[0].id, "one");
    EXPECT_EQ(compiled.cards[0].bytes, 14u);
    // 67, 60 03 "bb" 00 01, 01.
    EXPECT_EQ(compiled.cards[1].id, "");
    EXPECT_EQ(compiled.cards[1].ordinal, 2u);
    EXPECT_EQ(compiled.cards[1].bytes, 8u);
}

// The table as the gateway's rules choose it, the plain oracle of the
// compiler's search: of each text, the C string it is, stripped of white
// space, its runs of white space shrunk (a run is one space, but a space
// before one other white byte stays as it is), stripped of all but ASCII
// letters and digits at its ends; those of over 4 bytes given twice go
// into the table in order, then the words (split on white space) of over
// 4 bytes given twice among the others.
std::string tableAsTheGatewayChoosesIt(const std::vector<std::string>& texts) {
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    auto strip = [](std::string s, auto kept) {
        while (!s.empty() && !kept(s.back())) s.pop_back();
        s.erase(0, std::find_if(s.begin(), s.end(), kept) - s.begin());
        return s;
    };
    std::vector<std::pair<std::string, int>> strings, words;
    auto count = [](std::vector<std::pair<std::string, int>>& counted, const std::string& s) {
        auto it =
            std::find_if(counted.begin(), counted.end(), [&](auto& c) { return c.first == s; });
        if (it == counted.end())
            counted.push_back({s, 1});
        else
            ++it->second;
    };
    for (std::string s : texts) {
        s = strip(s.substr(0, s.find('\0')), [&](char c) { return !space(c); });
        std::string shrunk;
        for (std::size_t i = 0; i < s.size();) {
            std::size_t end = i;
            while (end < s.size() && space(s[end])) ++end;
            if (end == i) {
                shrunk += s[i++];
            } else {
                if (s[i] == ' ' && end - i <= 2) {
                    shrunk.append(s, i, end - i);
                } else {
                    shrunk += ' ';
                    if (end - i == 2) shrunk += s[i + 1];
                }
                i = end;
            }
        }
        s = strip(shrunk, alnum);
        if (s.size() > 4) count(strings, s);
    }
    std::string table;
    for (const auto& [s, n] : strings)
        if (n > 1) table += s + '\0';
    for (const auto& [s, n] : strings) {
        if (n > 1) continue;
        for (std::size_t i = 0; i < s.size();) {
            std::size_t end = std::find_if(s.begin() + i, s.end(), space) - s.begin();
            if (end - i > 4) count(words, s.substr(i, end - i));
            i = end + 1;
        }
    }
    for (const auto& [w, n] : words)
        if (n > 1 && table.find('\0' + w + '\0') == std::string::npos &&
            !table.starts_with(w + '\0'))
            table += w + '\0';
    return table;
}

TEST(Compiler, ChoosesTheTableAsTheGatewaysRulesDo) {
    // Texts long and short around 16 bytes, with runs of white space of
    // every kind, control bytes, NULs and letters beyond ASCII, which
    // repeat, whole or in words.
    const std::string_view pieces[] = {"ab", "Hello", "x1", "при",  "вет", " ", "  ",   "   ",
                                       "\t", "\n",    "\v", "\x01", ".",   "-", "\0"sv, " \t"};
    std::mt19937 rng(27);
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> pool(12);
        for (std::string& text : pool)
            for (std::size_t n = pick(30); n > 0; --n) text += pieces[pick(std::size(pieces))];
        std::vector<std::string> texts;
        std::string deck = "<wml><card>";
        for (int i = 0; i < 16; ++i) {
            texts.push_back(pool[pick(pool.size())]);
            deck += "<p>" + texts.back() + "</p>";
        }
        deck += "</card></wml>";
        const auto compiled = compileDeck(deck);
        ASSERT_FALSE(compiled.refusal) << compiled.refusal->message;
        // The header: version, public identifier, charset, the table's
        // length (one byte while it is under 128) and the table.
        const std::string table = tableAsTheGatewayChoosesIt(texts);
        if (table.size() >= 128) continue;
        EXPECT_EQ(support::escaped(compiled.wbxml.substr(3, table.size() + 1)),
                  support::escaped(static_cast<char>(table.size()) + table))
            << "round " << round << ", deck " << support::escaped(deck);
    }
}

// Every name of WML's tables is known by it, and names near them are not:
// each with a letter more, one less, the first in upper case.
TEST(Compiler, KnowsEachNameOfWmlAndNoOther) {
    using namespace velmora::wbxml::tokens;
    auto refusal = [](const std::string& inP) {
        auto compiled = compileDeck("<wml><card><p>" + inP + "</p></card></wml>");
        return compiled.refusal ? compiled.refusal->message : "";
    };
    auto check = [&](const std::vector<std::string>& names, auto inP, auto refused) {
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            EXPECT_EQ(refusal(inP(name)), "");
            std::string upper = name;
            upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
            for (const std::string& n : {name + "x", name.substr(0, name.size() - 1), upper}) {
                if (n.empty() || std::find(names.begin(), names.end(), n) != names.end()) continue;
                EXPECT_EQ(refusal(inP(n)), refused(n));
            }
        }
    };
    std::vector<std::string> elements, attributes;
    for (const Token& t : kElements) elements.emplace_back(t.text);
    for (const AttributeToken& t : kAttributes) attributes.emplace_back(t.name);
    check(
        elements, [](const std::string& n) { return "<" + n + "/>"; },
        [](const std::string& n) {
            return "<" + n + "> is not a WML element; the phone cannot show it";
        });
    check(
        attributes, [](const std::string& n) { return "<p " + n + "=\"v\">x</p>"; },
        [](const std::string& n) { return "'" + n + "' is not an attribute WML has"; });
}

TEST(Compiler, RefusesWhatTheGatewayWouldNotCompileOrThePhoneNotRead) {
    struct Case {
        std::string_view deck;
        std::size_t tag;  // Refusal::kNoTag: placed by offset, at `at` ("": the end)
        std::string_view at;
        std::string_view message;
    };
    const std::size_t none = Refusal::kNoTag;
    const Case cases[] = {
        {"<wml><card><blink>x</blink></card></wml>", 2, "",
         "<blink> is not a WML element; the phone cannot show it"},
        {"<wml><card><p onclick=\"x\">x</p></card></wml>", 2, "",
         "'onclick' is not an attribute WML has"},
        {"<wml><card><p>x</card></wml>", none, "</card>", "end tag </card> closes no open element"},
        {"<wml><card><p>x</p></card></wml><wml/>", 3, "",
         "a second element outside the root element"},
        {"<wml><card><p>x</p></card>", 0, "", "<wml> is left open at the end"},
        {"x<wml/>", none, "x", "text outside the root element"},
        {"<!-- only a comment -->", none, "", "the deck has no root element"},
        {"<!DOCTYPE wml [<!ENTITY e \"x\">]><wml><card><p>&e;</p></card></wml>", none, "&e;",
         "an entity the DOCTYPE declares, in text: the gateway refuses it (write its text)"},
        {"<wml><card><p>&copy;</p></card></wml>", none, "&copy;",
         "an entity neither WML nor the DOCTYPE defines"},
        {"<wml><card><p>$(a</p></card></wml>", none, "$(a", "the deck is not well-formed here"},
        // What the markup reader takes whole, but the gateway's parser not.
        {"<?xml version=\"2.0\"?><wml/>", 0, "",
         "the XML declaration is malformed: its version is not 1.x"},
        {"<?xml version=\"1.0\"encoding=\"utf-8\"?><wml/>", 0, "",
         "the XML declaration is malformed: it holds more than version, encoding and standalone"},
        {"<?xml version=\"1.0\" "
         "encoding=\"utf-8.......................................................\"?><wml/>",
         0, "",
         "the XML declaration is malformed: its encoding's name is over 59 characters, more "
         "than the gateway reads"},
        {"<?XML version=\"1.0\"?><wml/>", 0, "", "<?XML is reserved; the XML declaration is <?xml"},
        {"<!DOCTYPE wml XUBLIC \"x\" \"y\"><wml/>", 0, "",
         "the DOCTYPE is malformed: it holds more than its parts"},
        {"<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\"><wml/>", 0, "",
         "the DOCTYPE is malformed: its public identifier has no system identifier"},
        {"<!DOCTYPE wml [ <!ENTITY a \"x&y\"> ]><wml/>", 0, "",
         "the DOCTYPE is malformed: an entity's value in it holds \"&\" that starts no reference"},
        {"<?xml version=\"1.0\"?><!DOCTYPE wml‹x><wml><card><blink/></card></wml>", 1, "",
         "the DOCTYPE is malformed: it holds more than its parts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deck);
        auto compiled = compileDeck(c.deck);
        ASSERT_TRUE(compiled.refusal);
        EXPECT_EQ(compiled.wbxml, "");
        EXPECT_EQ(compiled.refusal->message, c.message);
        EXPECT_EQ(compiled.refusal->tag, c.tag);
        if (c.tag == none) {
            EXPECT_EQ(compiled.refusal->offset, c.at.empty() ? c.deck.size() : c.deck.find(c.at));
        }
    }
    std::string deep;
    for (int i = 0; i < 1001; ++i) deep += "<p>";
    EXPECT_EQ(compileDeck("<wml><card>" + deep).refusal->message,
              "elements nested too deep to compile");
    std::string big =
        "<wml><card><p>" + std::string(velmora::wbxml::kMaxDeckBytes, 'x') + "</p></card></wml>";
    EXPECT_NE(compileDeck(big).refusal->message.find("is compiled"), std::string::npos);
}

// An attribute WML has only with certain values, given another, the
// gateway writes with its name's place in the string table in one byte:
// past 127 the phone reads a longer number there.
TEST(Compiler, RefusesALiteralNameThePhoneWouldMisread) {
    std::string deck = "<wml><card><p>";
    for (int i = 0; i < 30; ++i)
        deck += "<a href=\"x\">word" + std::to_string(i) + "abc</a> <a href=\"x\">word" +
                std::to_string(i) + "abc</a> ";
    deck +=
        "</p><p><select><option onpick=\"x\">y</option></select></p>"
        "<p><input name=\"n\" emptyok=\"TRUE\"/></p></card></wml>";
    auto compiled = compileDeck(deck);
    ASSERT_TRUE(compiled.refusal);
    EXPECT_EQ(compiled.refusal->message,
              "the gateway writes emptyok=\"TRUE\" so that the phone misreads the deck; write a "
              "value WML has for it");
    auto small = compileDeck("<wml><card><p><input name=\"n\" emptyok=\"TRUE\"/></p></card></wml>");
    EXPECT_FALSE(small.refusal);
    // A name at offset 127 is the last one byte holds; at 128 the phone misreads it.
    for (auto [run, refused] : {std::pair{126, false}, std::pair{127, true}}) {
        const std::string text = "<p>" + std::string(static_cast<std::size_t>(run), 'x') + "</p>";
        auto compiled = compileDeck("<wml><card>" + text + text +
                                    "<p><input name=\"n\" emptyok=\"TRUE\"/></p></card></wml>");
        EXPECT_EQ(compiled.refusal.has_value(), refused) << "after an entry of " << run << " bytes";
    }
}

TEST(Compiler, FindsTemplateCode) {
    struct Case {
        std::string_view deck;
        std::optional<std::size_t> offset;
        std::string_view opener;
    };
    const Case cases[] = {
        {"<wml><?php echo 1; ?></wml>", 5, "<?php"},
        {"<wml><?= $x ?></wml>", 5, "<?="},
        {"<wml><? echo 1 ?></wml>", 5, "<?"},
        {"<wml><p><% Response.Write(1) %></p></wml>", 8, "<%"},
        {"<wml><p>printf(\"<%s>\", s)</p></wml>", std::nullopt, ""},
        {"<?xml version=\"1.0\"?><wml/>", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deck);
        auto code = velmora::wbxml::findTemplateCode(c.deck);
        ASSERT_EQ(code.has_value(), c.offset.has_value());
        if (!code) continue;
        EXPECT_EQ(code->offset, *c.offset);
        EXPECT_EQ(code->opener, c.opener);
    }
}

// WBXML's multi-byte integers, at each length's edges: the writer and the
// oracle below both write them so.
TEST(StringTable, WritesMultiByteIntegers) {
    const std::pair<std::uint32_t, std::string_view> cases[] = {
        {0, std::string_view("\x00", 1)},
        {0x7F, "\x7F"},
        {0x80, std::string_view("\x81\x00", 2)},
        {300, "\x82\x2C"},
        {0x3FFF, "\xFF\x7F"},
        {0x4000, std::string_view("\x81\x80\x00", 3)},
        {0x1FFFFF, "\xFF\xFF\x7F"},
        {0xFFFFFFFF, "\x8F\xFF\xFF\xFF\x7F"},
    };
    for (const auto& [value, bytes] : cases) {
        std::string out = "x";
        velmora::wbxml::detail::appendUintvar(out, value);
        EXPECT_EQ(std::string_view(out).substr(1), bytes) << value;
    }
}

// The gateway's own way with a string, the plain oracle of the table's
// writer: each entry of the table in turn is searched for in the string as
// the entries before it left it, references and all, and the first place
// found is cut out for a reference.
std::string writtenAsTheGatewayWrites(const std::vector<std::string>& table, std::string s) {
    bool ended = false;
    std::uint32_t offset = 0;
    for (const std::string& item : table) {
        const std::uint32_t at = offset;
        offset += static_cast<std::uint32_t>(item.size()) + 1;
        if (item.size() <= 4) continue;
        const std::size_t found = s.find(item);
        if (found == std::string::npos) continue;
        std::string reference;
        if (found > 0) reference += '\0';
        reference += '\x83';
        velmora::wbxml::detail::appendUintvar(reference, at);
        s.erase(found, item.size());
        if (found < s.size()) reference += '\x03';
        if (found == s.size()) ended = true;
        s.insert(found, reference);
    }
    std::string out = s.empty() || s[0] != '\x83' ? "\x03" : "";
    return out + s + (ended ? "" : std::string(1, '\0'));
}

TEST(StringTable, WritesAStringAsTheGatewaysSearchAndReplaceDoes) {
    // Words that begin alike and hold one another, Cyrillic letters (two
    // bytes), a lone continuation byte, white space.
    const char* pieces[] = {"ab", "abc", "b", "a", " ", "  ", "\t", "при", "в", "д", "\x83", "x1"};
    std::mt19937 rng(27);
    auto text = [&](int most) {
        std::string s;
        for (int n = std::uniform_int_distribution(0, most)(rng); n > 0; --n)
            s += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(rng)];
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        velmora::wbxml::detail::StringTable table;
        std::vector<std::string> added;
        for (int i = 0; i < 40; ++i) {
            // Entries added between the strings too, as a variable's name is.
            if (i % 4 == 0 || std::uniform_int_distribution(0, 2)(rng) == 0) {
                std::string entry = text(5);
                if (std::find(added.begin(), added.end(), entry) == added.end())
                    added.push_back(entry);
                table.add(entry);
                continue;
            }
            const std::string s = text(16);
            std::string out;
            table.write(s, out);
            ASSERT_EQ(out, writtenAsTheGatewayWrites(added, s))
                << "round " << round << ", string \"" << s << "\"";
        }
    }
}

// Strings written beforehand on other threads, chunk by chunk, then taken
// in order as this thread comes to them, some before a thread has written
// them and some after, some not written beforehand at all; and entries
// added after the table was sealed, which stand in some of the strings
// written after them.
TEST(StringTable, WritesStringsWrittenBeforehandAsItWouldItself) {
    using velmora::wbxml::detail::StringTable;
    const char* pieces[] = {"ab", "abc", "b", "a", " ", "при", "в", "д", "\x83", "x1", "name1"};
    std::mt19937 rng(31);
    auto text = [&](int least, int most) {
        std::string s;
        for (int n = std::uniform_int_distribution(least, most)(rng); n > 0; --n)
            s += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(rng)];
        return s;
    };
    std::size_t writtenBeforehand = 0;
    for (int round = 0; round < 40; ++round) {
        StringTable table;
        std::vector<std::string> added;
        auto add = [&](const std::string& entry) {
            if (std::find(added.begin(), added.end(), entry) == added.end()) added.push_back(entry);
            table.add(entry);
        };
        for (int i = 0; i < 12; ++i) add(text(1, 4));
        std::vector<std::string> strings(std::uniform_int_distribution(1, 90)(rng));
        for (std::string& s : strings) s = text(0, 20);
        std::vector<std::uint32_t> most;
        for (const std::string& s : strings) most.push_back(static_cast<std::uint32_t>(s.size()));
        StringTable::Finding finding(
            table, most,
            [&](std::size_t i, std::string&) -> std::optional<std::string_view> {
                if (i % 7 == 3) return std::nullopt;
                return strings[i];
            },
            1 + round % 3);
        for (std::size_t i = 0; i < strings.size(); ++i) {
            if (std::uniform_int_distribution(0, 5)(rng) == 0) add(text(2, 3));
            std::optional<std::string_view> written = finding.of(i);
            // In half the rounds, each string waits for a thread to write it.
            for (int tries = 0; round % 2 == 0 && !written && i % 7 != 3 && tries < 10000;
                 ++tries) {
                std::this_thread::yield();
                written = finding.of(i);
            }
            std::string out;
            if (written) {
                table.write(*written, strings[i], out);
                ++writtenBeforehand;
            } else {
                table.write(strings[i], out);
            }
            ASSERT_EQ(out, writtenAsTheGatewayWrites(added, strings[i]))
                << "round " << round << ", string " << i << " \"" << strings[i] << "\"";
        }
    }
    EXPECT_GT(writtenBeforehand, 500u);
}

TEST(CompiledSizes, BytesAreCountedInRussian) {
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "0 байт"},       {1, "1 байт"},        {2, "2 байта"},      {4, "4 байта"},
        {5, "5 байт"},       {11, "11 байт"},      {12, "12 байт"},     {14, "14 байт"},
        {21, "21 байт"},     {22, "22 байта"},     {111, "111 байт"},   {479, "479 байт"},
        {1001, "1001 байт"}, {1392, "1392 байта"}, {2048, "2048 байт"},
    };
    for (const auto& [count, text] : cases) EXPECT_EQ(velmora::filter::bytesInRussian(count), text);
}

TEST(CompiledSizes, LimitsAreNumbersOrPhones) {
    EXPECT_EQ(velmora::filter::deckLimitNamed("nokia7110"), 1397u);
    EXPECT_EQ(velmora::filter::deckLimitNamed("up32"), 1492u);
    EXPECT_EQ(velmora::filter::deckLimitNamed("up4"), 2048u);
    EXPECT_EQ(velmora::filter::deckLimitNamed("ericsson-r320"), 3000u);
    EXPECT_EQ(velmora::filter::deckLimitNamed("ericsson-r380"), 3500u);
    EXPECT_EQ(velmora::filter::deckLimitNamed("wsp"), 1400u);
    EXPECT_EQ(velmora::filter::deckLimitNamed("1200"), 1200u);
    for (const char* wrong : {"", "0", "-5", "12k", "nokia", "1e3"})
        EXPECT_THROW(velmora::filter::deckLimitNamed(wrong), std::invalid_argument) << wrong;
}

// A deck big enough to be checked while it is compiled is refused for what
// a small one is: template code alone, else what the check finds, else what
// the compiler refuses.
TEST(CompiledSource, ABigDeckIsRefusedForWhatASmallOneIs) {
    struct Case {
        std::string_view last;  // the deck's last card
        std::uint64_t column = 0;
        std::string message;  // none: the deck compiles
    };
    const Case cases[] = {
        {"<card><p>x</p></card>", 0, ""},
        {"<card><p><blink>x</blink></p></card>", 10,
         "<blink> is not a WML element; the phone cannot show it"},
        {"<card><p>a & b <blink>x</blink></p></card>", 12, "'&' starts no reference (write &amp;)"},
        {"<card><p>a & b <?php echo 1; ?></p></card>", 16,
         "template code (<?php) cannot be compiled: the server runs it first; compile the deck "
         "the server sends"},
        {"<card><p>$(a</p></card>", 10, "'$(' is not closed as $(name) or $(name:conversion)"},
    };
    for (std::size_t bytes : {std::size_t{0}, std::size_t{512 * 1024}}) {
        std::string cards;
        std::uint64_t lines = 0;
        for (; cards.size() <= bytes; ++lines)
            cards += "<card id=\"c" + std::to_string(lines) + "\"><p>Card " +
                     std::to_string(lines) + ".</p></card>\n";
        for (const Case& c : cases) {
            const std::string deck = "<wml>\n" + cards + std::string(c.last) + "\n</wml>\n";
            const auto compiled = velmora::filter::compileSource(deck, {});
            if (c.message.empty()) {
                EXPECT_TRUE(compiled.findings.empty()) << compiled.findings.front().message;
                EXPECT_EQ(compiled.wbxml, compileDeck(deck).wbxml);
                continue;
            }
            const std::vector<velmora::markup::Finding> expected = {
                {lines + 2, c.column, c.message}};
            EXPECT_EQ(compiled.findings, expected) << bytes << " bytes, " << c.last;
            EXPECT_EQ(compiled.wbxml, "");
        }
    }
}

TEST(CompiledSource, ADeckOverTheLimitOnceConvertedIsRefusedForItsSize) {
    // Each letter grows to seven bytes in the reference mode.
    const std::string deck =
        "<wml><card><p>" + std::string(700 * 1024, '\xCF') + "</p></card></wml>";
    const std::vector<velmora::markup::Finding> expected = {
        {1, 1,
         "the deck is over " + std::to_string(velmora::wbxml::kMaxDeckBytes) +
             " bytes, more than is compiled (in the converted deck)"}};
    for (auto mode : {velmora::EncodingMode::nul, velmora::EncodingMode::cif})
        EXPECT_EQ(velmora::filter::compileSource(deck, {.mode = mode}).findings, expected);
}

// The filter as its user runs it.
class CompileCli : public ::testing::Test {
protected:
    static support::ProcessResult convert(const std::vector<std::string>& args) {
        return support::runProcess(VELMORA_CONVERT, args, {.env = {{"LC_ALL", "C"}}});
    }
    std::string file(const std::string& name, std::string_view text) {
        support::writeFile(dir_ / name, text);
        return (dir_ / name).string();
    }
    support::TempDir dir_{"velmora-compile-cli"};
};

TEST_F(CompileCli, CompilesEachFileInTurnAndPlacesARefusalInTheSource) {
    const std::string a = file("a.wml", "<wml><card id=\"a\"><p>Hi</p></card></wml>");
    const std::string b = file("b.wml", "<wml><card><p>Bye</p></card></wml>");
    auto both = convert({"--compile", a, b});
    EXPECT_EQ(both.exitCode, 0) << both.err;
    EXPECT_EQ(both.out, compileDeck("<wml><card id=\"a\"><p>Hi</p></card></wml>").wbxml +
                            compileDeck("<wml><card><p>Bye</p></card></wml>").wbxml);

    // In nul the letters before the tag grow to references; the place is
    // still the source's.
    const std::string bad =
        file("bad.wml", "<wml><card>\n<p>Привет, мир <blink>!</blink></p></card></wml>\n");
    auto refused = convert({"--compile", "--mode=nul", "--from=utf-8", bad});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, bad + ":2:16: <blink> is not a WML element; the phone cannot show it\n");

    // A DOCTYPE the gateway's parser refuses is placed where it stands too.
    const std::string doctype = file("doctype.wml",
                                     "<?xml version=\"1.0\"?>\n<!DOCTYPE wml XUBLIC "
                                     "\"x\" \"y\">\n<wml><card/></wml>\n");
    EXPECT_EQ(convert({"--compile", doctype}).err,
              doctype + ":2:1: the DOCTYPE is malformed: it holds more than its parts\n");

    // With -o nothing is replaced when one deck is refused.
    const std::string out = file("out.wbxml", "old");
    EXPECT_EQ(convert({"--compile", "-o", out, a, bad}).exitCode, 1);
    EXPECT_EQ(support::readFile(out), "old");
    EXPECT_EQ(convert({"--compile", "-o", out, a}).exitCode, 0);
    EXPECT_EQ(support::readFile(out),
              compileDeck("<wml><card id=\"a\"><p>Hi</p></card></wml>").wbxml);

    const std::string php = file("t.wml", "<wml><card><p><?php echo $n; ?> & x</p></card></wml>");
    auto code = convert({"--compile", php});
    EXPECT_EQ(code.exitCode, 1);
    EXPECT_EQ(code.err, php +
                            ":1:15: template code (<?php) cannot be compiled: the server runs it "
                            "first; compile the deck the server sends\n");
}

// Big decks one after another in one run (each held to the exit in turn,
// each compiled by threads the one before it ended) and a small one between
// them: each compiled as it is alone.
TEST_F(CompileCli, BigDecksInOneRunAreEachCompiledAsAlone) {
    std::vector<std::string> files, alone;
    for (std::size_t n : {300000, 20, 400000}) {
        std::string cards;
        for (std::size_t i = 0; cards.size() < n; ++i)
            cards += "<card id=\"c" + std::to_string(i) + "\"><p>Карточка " + std::to_string(i) +
                     " $(v" + std::to_string(i % 7) + ")</p></card>\n";
        files.push_back(file(std::to_string(n) + ".wml", "<wml>\n" + cards + "</wml>\n"));
        auto one = convert({"--compile", "--from=utf-8", files.back()});
        ASSERT_EQ(one.exitCode, 0) << one.err;
        alone.push_back(one.out);
    }
    auto all = convert({"--compile", "--from=utf-8", files[0], files[1], files[2]});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_TRUE(all.out == alone[0] + alone[1] + alone[2]);
}

// A deck that declares its charset is read in it, as --markup reads it and
// the gateway reads the deck: the letters guessed from, ISO-8859-5's and
// Mac Cyrillic's would pass for another set's.
TEST_F(CompileCli, ADeckIsReadInTheCharsetItDeclares) {
    // "Съешь ёж" in each.
    const std::pair<const char*, std::string_view> decks[] = {
        {"koi8-r", "\xF3\xDF\xC5\xDB\xD8 \xA3\xD6"},
        {"koi8-u", "\xF3\xDF\xC5\xDB\xD8 \xA3\xD6"},
        {"cp866", "\x91\xEA\xA5\xE8\xEC \xF1\xA6"},
        {"iso-8859-5", "\xC1\xEA\xD5\xE8\xEC \xF1\xD6"},
        {"x-mac-cyrillic", "\x91\xFA\xE5\xF8\xFC \xDE\xE6"},
        {"windows-1251", "\xD1\xFA\xE5\xF8\xFC \xB8\xE6"},
    };
    const std::string utf8 =
        compileDeck(
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><wml><card><p>Съешь ёж</p></card></wml>")
            .wbxml;
    for (const auto& [name, text] : decks) {
        SCOPED_TRACE(name);
        const std::string deck =
            file("deck.wml", "<?xml version=\"1.0\" encoding=\"" + std::string(name) +
                                 "\"?><wml><card><p>" + std::string(text) + "</p></card></wml>");
        for (const char* mode : {"--mode=uni", "--mode=cif"}) {
            auto compiled = convert({"--compile", mode, deck});
            EXPECT_EQ(compiled.exitCode, 0) << compiled.err;
            EXPECT_EQ(support::escaped(compiled.out), support::escaped(utf8)) << mode;
        }
    }
    // A charset the filter cannot read is read while the deck is ASCII,
    // which it reads as it stands.
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><wml><card><p>";
    const std::string ascii = file("ascii.wml", latin1 + "cafe</p></card></wml>");
    EXPECT_EQ(convert({"--compile", ascii}).out,
              compileDeck(latin1 + "cafe</p></card></wml>").wbxml);
    const std::string accented = file("accented.wml", latin1 + "caf\xE9</p></card></wml>");
    auto refused = convert({"--compile", accented});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "velmora-convert: " + accented +
                               ": the deck declares encoding=\"ISO-8859-1\", which velmora-convert "
                               "cannot read (give --from=CHARSET to read it as one it can)\n");
}

TEST_F(CompileCli, ReportGivesTheCompiledSizes) {
    const std::string deck = file(
        "d.wml", "<wml><card id=\"main\"><p>Привет</p></card><card id=\"b\"><p>x</p></card></wml>");
    auto r = convert({"--markup", "--mode=nul", "--from=utf-8", "--report", deck});
    EXPECT_EQ(r.exitCode, 0);
    auto compiled = compileDeck(
        "<wml><card id=\"main\"><p>Привет</p></card><card id=\"b\"><p>x</p></card></wml>");
    EXPECT_NE(r.err.find(deck + ": скомпилированная колода: " +
                         velmora::filter::bytesInRussian(compiled.wbxml.size()) +
                         ", самая большая карточка «main»: " +
                         velmora::filter::bytesInRussian(compiled.cards[0].bytes) + "\n" + deck +
                         ": режим меняет текст, но не скомпилированную колоду\n"),
              std::string::npos)
        << r.err;
    // --compile gives them alone, beside the compiled deck.
    auto compiling = convert({"--compile", "--from=utf-8", "--report", deck});
    EXPECT_EQ(compiling.out, compiled.wbxml);
    EXPECT_EQ(compiling.err.rfind(deck + ": скомпилированная колода: ", 0), 0u) << compiling.err;
    // Without --markup the report is the conversion's alone.
    auto plain = convert({"--from=utf-8", "--report", deck});
    EXPECT_EQ(plain.err.find("колода"), std::string::npos) << plain.err;
    // A CDATA section's letters leave it in the reference modes.
    const std::string cdata = file("c.wml", "<wml><card><p><![CDATA[Привет]]></p></card></wml>");
    auto c = convert({"--markup", "--from=utf-8", "--report", cdata});
    EXPECT_NE(c.err.find(cdata + ": в другом режиме скомпилированная колода другая\n"),
              std::string::npos)
        << c.err;
}

TEST_F(CompileCli, CheckSaysWhichDecksAreOverTheLimit) {
    std::string text = "<wml>";
    for (int card = 0; card < 4; ++card)
        text += "<card id=\"c" + std::to_string(card) + "\"><p>" +
                std::string(100 * (card + 1), 'x') + "</p></card>";
    text += "</wml>";
    const std::string deck = file("big.wml", text);
    const std::size_t size = compileDeck(text).wbxml.size();
    auto over = convert({"--check", "--markup", "--deck-limit=600", deck});
    EXPECT_EQ(over.exitCode, 1);
    EXPECT_EQ(over.out,
              deck + ":1:1: the compiled deck is 1,0" + std::to_string(size - 1000) +
                  " bytes, over the limit of 600; largest cards: c3 412, c2 312, c1 212\n");
    auto named = convert({"--check", "--markup", "--deck-limit", "nokia7110", deck});
    EXPECT_EQ(named.exitCode, 0) << named.out;
    auto fits = convert({"--check", "--markup", "--deck-limit=" + std::to_string(size), deck});
    EXPECT_EQ(fits.exitCode, 0) << fits.out;
    // A deck that does not compile says why instead.
    const std::string unknown = file("u.wml", "<wml><card><blink/></card></wml>");
    auto u = convert({"--check", "--markup", "--deck-limit=wsp", unknown});
    EXPECT_EQ(u.out, unknown + ":1:12: <blink> is not a WML element; the phone cannot show it\n");
}

TEST_F(CompileCli, OptionsThatDoNotGoTogetherAreRefused) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--compile", "--check"}, "--compile writes a compiled deck; --check is not for it"},
        {{"--compile", "--decode"}, "--compile converts, then compiles; --decode is not for it"},
        {{"--deck-limit=100"}, "--deck-limit is for --check --markup"},
        {{"--check", "--deck-limit=100"},
         "--deck-limit measures the deck --markup converts; give --markup too"},
        {{"--check", "--markup", "--deck-limit=phone"},
         "invalid value 'phone' for --deck-limit (a number of bytes, or nokia7110, up32, up4, "
         "ericsson-r320, ericsson-r380, wsp)"},
        {{"--deck=100"}, "unrecognized option '--deck=100'"},
    };
    for (const auto& [args, message] : cases) {
        auto r = convert(args);
        EXPECT_EQ(r.exitCode, 2) << message;
        EXPECT_EQ(r.err, "velmora-convert: " + message + "\nTry 'velmora-convert --help'.\n");
    }
}

}  // namespace
