// Decks as people write them, judged by what a phone finally gets: for each,
// `--check --markup` with every escape says exactly what the conversion
// cannot mend, and where it says nothing, the converted deck in every mode
// is well-formed XML (xmllint) and compiles with a WAP gateway's WML
// compiler, the references of nul and cif compiling to the same deck.
// The compiler is Debian's kannel-extras' wml_tester, which
// fetch-gateway.sh unpacks into the build folder with the libraries it needs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace fs = std::filesystem;

namespace {

// Each deck is written to a temporary file, judged by the converter run with --check, and only if
// that finds nothing is it converted in three modes, with each result handed to xmllint and to the
// gateway's compiler. The fixture owns the paths, the temporary folder and the helpers that start
// these programs, and it skips its tests when a program is not there. The second test turns this
// round: decks with one fault each must fail both the check and the compile, so a judge that
// accepted everything would be noticed.
const std::string kPrologue =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
    "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\n";

// The Windows-1251 bytes of a UTF-8 text of Russian letters and ASCII.
std::string windows1251(std::string_view utf8) {
    // Takes ASCII as it is and any other character as a two-byte UTF-8 sequence, so the text must
    // hold nothing beyond Russian letters and ASCII.
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        // The index moves on here to consume the second byte. For Ё, bytes D0 81, the lead gives
        // 0x10 << 6 = 0x400 and the second byte adds 1, making 0x401.
        unsigned code = (c & 0x1F) << 6 | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
        // U+0410 to U+044F lie in the same order at 0xC0 to 0xFF, so one offset serves them: К,
        // U+041A, becomes 0xCA. Ё and ё stand outside that run in both tables and need their own
        // bytes.
        out += static_cast<char>(code == 0x401 ? 0xA8 : code == 0x451 ? 0xB8 : code - 0x410 + 0xC0);
    }
    return out;
}

// The findings field also steers the test: a deck whose findings are empty goes on to be converted
// and compiled, and one with findings stops after the check.
struct Deck {
    const char* name;
    std::string text;
    const char* from;      // the charset the deck is written in
    std::string findings;  // of --check --markup with every escape, FILE: left out
};

class Gateway : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(tester_)) {
            std::string why;
            if (fs::exists(fs::path(VELMORA_GATEWAY) / "fetch.log"))
                why = support::readFile(fs::path(VELMORA_GATEWAY) / "fetch.log");
            GTEST_SKIP() << "the WAP gateway's WML compiler is not there: apt-get could not fetch "
                            "kannel-extras and the libraries it needs into "
                         << VELMORA_GATEWAY << "\n"
                         << why;
        }
        if (!fs::exists("/usr/bin/xmllint") || !fs::exists("/usr/bin/wbxml2xml"))
            GTEST_SKIP() << "xmllint and wbxml2xml are needed (libxml2-utils, libwbxml2-utils)";
        // A compiler that cannot start (a library it lacks) refuses every
        // deck, which would pass the tests of refused decks for no reason.
        fs::path deck = dir_ / "least.wml";
        support::writeFile(deck, kPrologue + "<wml><card id=\"a\"><p>x</p></card></wml>\n");
        Compiled least = compile(deck);
        ASSERT_TRUE(least.ok) << "the WAP gateway's WML compiler does not compile the least deck; "
                              << "it said:\n"
                              << least.said << "(see " << VELMORA_GATEWAY << "/fetch.log)";
    }

    // The locale is pinned because the output is compared byte for byte.
    static support::ProcessResult convert(const std::vector<std::string>& args) {
        return support::runProcess(VELMORA_CONVERT, args, {.env = {{"LC_ALL", "C"}}});
    }

    // The gateway's verdict: the compiled deck, or what it said instead.
    struct Compiled {
        // The compiled bytes are filled in only when ok is true; the log is kept either way, for
        // the failure message.
        bool ok;
        std::string wbxml, said;
    };
    Compiled compile(const fs::path& deck) {
        fs::path out = fs::path(deck).replace_extension(".wbxml");
        std::error_code ignored;
        fs::remove(out, ignored);
        // Some faults, a variable's unknown conversion among them, it only
        // logs (dropping what it could not read) and still exits 0. What it
        // says of the deck is its compiler's or its XML parser's ERROR; others
        // are about the machine (a host name that does not resolve, as in a
        // container with no line for it in /etc/hosts) and say nothing of
        // the deck.
        auto logged = support::runProcess(tester_, {deck.string()});
        auto r = support::runProcess(tester_, {"-b", "-f", out.string(), deck.string()});
        bool ok = logged.exitCode == 0 && r.exitCode == 0 &&
                  logged.err.find(" ERROR: WML compiler: ") == std::string::npos &&
                  logged.err.find(" ERROR: XML error: ") == std::string::npos && fs::exists(out) &&
                  fs::file_size(out) > 0;
        return {ok, ok ? support::readFile(out) : "", logged.err};
    }

    // Called only within failure messages, which GoogleTest evaluates when an expectation fails,
    // so a passing run never starts wbxml2xml.
    std::string decompiled(const std::string& wbxml) {
        fs::path file = dir_ / "shown.wbxml";
        support::writeFile(file, wbxml);
        return support::runProcess("/usr/bin/wbxml2xml", {"-o", "-", file.string()}).out;
    }

    // fetch-gateway.sh's wrapper, which gives the compiler its libraries.
    const fs::path tester_ = fs::path(VELMORA_GATEWAY) / "wml_tester";
    support::TempDir dir_{"velmora-gateway"};
};

TEST_F(Gateway, RealDecksCompileOnceTheCheckFindsNothing) {
    const std::string every = "--markup --amp --dollar --quote --apostr --bolmen";
    const Deck decks[] = {
        {"a PHP template, its code holding < and &&",
         kPrologue + "<wml>\n"
                     "<?php $n = count($items); if ($n < 10 && $n > 0) { ?>\n"
                     "<card id=\"list\" title=\"Каталог\">\n"
                     "<p>Товаров: <?php echo $n; ?> & ни одного \"лишнего\"</p>\n"
                     "</card>\n"
                     "<?php } ?>\n"
                     "</wml>\n",
         "utf-8", ""},
        {"a DOCTYPE's entity in an attribute value",
         "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
         "\"http://www.wapforum.org/DTD/wml_1.1.xml\" [\n"
         "  <!ENTITY shop \"Ромашка\">\n"
         "]>\n"
         "<wml><card id=\"main\" title=\"&shop;\"><p>Чай, 50 руб. & кофе</p></card></wml>\n",
         "utf-8", ""},
        {"a DOCTYPE's entity in text",
         "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
         "\"http://www.wapforum.org/DTD/wml_1.1.xml\" [ <!ENTITY rub \"руб.\"> ]>\n"
         "<wml><card id=\"price\"><p>Чай: 50 &rub;</p></card></wml>\n",
         "utf-8", ""},
        {"a DOCTYPE's entity before more of a value, its text with a quote",
         "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
         "\"http://www.wapforum.org/DTD/wml_1.1.xml\" [ <!ENTITY shop 'Чай \"Ом\"'> ]>\n"
         "<wml><card id=\"s\" title=\"&shop;: цены\"><p>&shop; &gt; всех</p></card></wml>\n",
         "utf-8", ""},
        {"a DOCTYPE's entity holding markup",
         "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
         "\"http://www.wapforum.org/DTD/wml_1.1.xml\" [ <!ENTITY shop \"Магазин &amp;#38; Ко\"> "
         "]>\n"
         "<wml><card id=\"m\" title=\"&shop;: цены\"><p>Чай</p></card></wml>\n",
         "utf-8",
         "3:26: '&shop;' is declared by the DOCTYPE only, and a WAP gateway does not expand such "
         "an "
         "entity as written; its text holds markup or is not in the deck, so --markup cannot write "
         "it in its place (write what it stands for)\n"},
        {"conversions in upper and mixed case",
         kPrologue + "<wml><card id=\"hi\"><p>Привет, $(name:E)! Код: $(code:NoEsc), $(x:Escape) "
                     "$(y:N) $(z:UNESC).\n"
                     "<a href=\"/u?id=$(id:ESCAPE)&s=$sid\">Профиль</a></p></card></wml>\n",
         "utf-8", ""},
        {"a variable at the end of a value",
         kPrologue +
             "<wml><card id=\"go\"><do type=\"accept\" label=\"Далее\"><go href=\"$url\"/></do>"
             "<p>Стоимость 5$ или $(price)</p></card></wml>\n",
         "utf-8", ""},
        {"a conversion WML does not have",
         kPrologue + "<wml><card id=\"v\"><p>$(name:x) и $(name:escape)</p></card></wml>\n",
         "utf-8", ""},
        {"an unquoted attribute",
         kPrologue + "<wml><card id=\"w\"><p align=center>Добро пожаловать</p></card></wml>\n",
         "utf-8",
         "3:19: attribute value without quotes: 'align=center' (write 'align=\"center\"'); its "
         "'<' is read as text\n"
         "3:51: end tag </p> does not match the open <card>\n"},
        {"a Windows-1251 deck with its declaration",
         windows1251("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
                     "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
                     "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
                     "<wml><card id=\"r\" title=\"Ёлки\"><p>Ёлки & палки, всё <5 руб.</p>"
                     "</card></wml>\n"),
         "cp1251", ""},
        {"an orphan end tag", kPrologue + "<wml><card id=\"o\"><p>Текст</p></p></card></wml>\n",
         "utf-8", "3:31: end tag </p> does not match the open <card>\n"},
    };
    for (const Deck& deck : decks) {
        SCOPED_TRACE(deck.name);
        fs::path file = dir_ / "deck.wml";
        support::writeFile(file, deck.text);
        std::vector<std::string> args = {"--check", std::string("--from=") + deck.from};
        for (std::size_t at = 0, next; at < every.size(); at = next + 1) {
            next = std::min(every.find(' ', at), every.size());
            args.push_back(every.substr(at, next - at));
        }
        args.push_back(file.string());
        auto check = convert(args);
        std::string findings = check.out;
        for (std::size_t at; (at = findings.find(file.string() + ":")) != std::string::npos;)
            findings.erase(at, file.string().size() + 1);
        EXPECT_EQ(findings, deck.findings) << check.err;
        if (!deck.findings.empty()) continue;

        std::string compiled[3];
        const char* modes[] = {"nul", "cif", "uni"};
        for (int m = 0; m < 3; ++m) {
            SCOPED_TRACE(modes[m]);
            args[0] = std::string("--mode=") + modes[m];
            auto converted = convert(args);
            ASSERT_EQ(converted.exitCode, 0) << converted.err;
            fs::path out = dir_ / (std::string(modes[m]) + ".wml");
            support::writeFile(out, converted.out);
            auto lint = support::runProcess("/usr/bin/xmllint", {"--noout", out.string()});
            EXPECT_EQ(lint.exitCode, 0) << lint.err << converted.out;
            Compiled c = compile(out);
            EXPECT_TRUE(c.ok) << c.said << converted.out;
            compiled[m] = c.wbxml;
            // Our own compiler writes the gateway's bytes; template code,
            // which the gateway takes for instructions and leaves out, it
            // refuses, since the server runs it before a gateway sees it.
            std::vector<std::string> own = args;
            own.insert(own.begin() + 1, "--compile");
            auto ours = convert(own);
            if (deck.text.find("<?php") != std::string::npos) {
                EXPECT_EQ(ours.exitCode, 1);
                EXPECT_NE(ours.err.find(":4:1: template code (<?php) cannot be compiled"),
                          std::string::npos)
                    << ours.err;
                continue;
            }
            EXPECT_EQ(ours.exitCode, 0) << ours.err;
            EXPECT_TRUE(ours.out == c.wbxml) << "ours:\n"
                                             << decompiled(ours.out) << "the gateway's:\n"
                                             << decompiled(c.wbxml);
        }
        EXPECT_TRUE(compiled[0] == compiled[1]) << "nul:\n"
                                                << decompiled(compiled[0]) << "cif:\n"
                                                << decompiled(compiled[1]);
    }
}

// The judges are right about the decks as they stand: what the check finds
// with no conversion breaks the compile too.
TEST_F(Gateway, TheDecksAsTypedAreRefused) {
    // One fault in each deck. The unknown conversion in the last is a fault the compiler logs
    // while still exiting with 0, so there it is the search of the log in compile that refuses it.
    const std::string typed[] = {
        kPrologue + "<wml><card id=\"a\"><p>Чай & кофе</p></card></wml>\n",
        kPrologue + "<wml><card id=\"b\"><p align=center>x</p></card></wml>\n",
        kPrologue + "<wml><card id=\"c\"><p>x</p></p></card></wml>\n",
        kPrologue + "<wml><card id=\"d\"><p>$(n:x)</p></card></wml>\n",
    };
    for (const std::string& text : typed) {
        SCOPED_TRACE(text);
        fs::path file = dir_ / "typed.wml";
        support::writeFile(file, text);
        // Without --markup the check judges the deck as it stands, and exit status 1 means that it
        // found something.
        EXPECT_EQ(convert({"--check", "--from=utf-8", file.string()}).exitCode, 1);
        EXPECT_FALSE(compile(file).ok);
    }
}

}  // namespace
