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
