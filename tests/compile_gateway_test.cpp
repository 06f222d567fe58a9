// --compile against the WAP gateway's own WML compiler (Debian's
// kannel-extras' wml_tester, which fetch-gateway.sh unpacks into the build
// folder): every deck the tests hold, in every mode, with the escapes off
// and all on, compiles to the gateway's bytes, each deck's charset read
// from its own declaration by both. And the phones' named limits, held by
// decks a byte under and a byte over each, their sizes the gateway's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace fs = std::filesystem;

namespace {

class CompileGateway : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(tester_))
            GTEST_SKIP() << "the WAP gateway's WML compiler is not there: apt-get could not fetch "
                            "kannel-extras and the libraries it needs into "
                         << VELMORA_GATEWAY;
        if (!fs::exists("/usr/bin/wbxml2xml"))
            GTEST_SKIP() << "wbxml2xml is needed (libwbxml2-utils)";
        // A compiler that cannot start refuses every deck: then nothing
        // would be compared.
        fs::path least = dir_ / "least.wml";
        support::writeFile(least, "<wml><card id=\"a\"><p>x</p></card></wml>\n");
        ASSERT_TRUE(gateway(least)) << "the WAP gateway's WML compiler compiles nothing (see "
                                    << VELMORA_GATEWAY << "/fetch.log)";
    }

    static support::ProcessResult convert(const std::vector<std::string>& args) {
        return support::runProcess(VELMORA_CONVERT, args, {.env = {{"LC_ALL", "C"}}});
    }

    // The gateway's compiled deck, or nothing when it refuses the deck.
    std::optional<std::string> gateway(const fs::path& deck) {
        fs::path out = dir_ / "gateway.wbxml";
        std::error_code ignored;
        fs::remove(out, ignored);
        auto r = support::runProcess(tester_, {"-b", "-f", out.string(), deck.string()});
        if (r.exitCode != 0 || !fs::exists(out)) return std::nullopt;
        return support::readFile(out);
    }

    std::string decompiled(const std::string& wbxml) {
        fs::path file = dir_ / "shown.wbxml";
        support::writeFile(file, wbxml);
        return support::runProcess("/usr/bin/wbxml2xml", {"-o", "-", file.string()}).out;
    }

    // fetch-gateway.sh's wrapper, which runs the compiler with its libraries.
    const fs::path tester_ = fs::path(VELMORA_GATEWAY) / "wml_tester";
    support::TempDir dir_{"velmora-compile"};
};

struct Source {
    std::string name;
    std::string text;
    const char* from;
};

// The decks of the fixtures, and the texts of the markup fuzz targets'
// seeds (after their option and cut bytes), most of them decks.
std::vector<Source> testDecks() {
    std::vector<Source> decks;
    for (const auto& entry : fs::directory_iterator(VELMORA_FIXTURES))
        if (entry.path().extension() == ".wml")
            decks.push_back(
                {entry.path().filename().string(), support::readFile(entry.path()), "--from=auto"});
    for (const char* target :
         {"markup_fuzz", "deck_check_fuzz", "round_trip_fuzz", "compile_fuzz"}) {
        fs::path folder = fs::path(VELMORA_FUZZ_CORPUS) / target;
        if (!fs::exists(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::string seed = support::readFile(entry.path());
            if (seed.size() < 2) continue;
            std::size_t header = 2 + 2 * (static_cast<unsigned char>(seed[1]) & 7);
            if (seed.size() < header) continue;
            decks.push_back({std::string(target) + "/" + entry.path().filename().string(),
                             seed.substr(header), "--from=cp1251"});
        }
    }
    std::sort(decks.begin(), decks.end(), [](auto& a, auto& b) { return a.name < b.name; });
    return decks;
}

TEST_F(CompileGateway, EveryTestDeckCompilesToTheGatewaysBytes) {
    const std::vector<std::vector<std::string>> escapes = {
        {}, {"--amp", "--dollar", "--quote", "--apostr", "--bolmen"}};
    int compiled = 0;
    for (const Source& deck : testDecks()) {
        SCOPED_TRACE(deck.name);
        fs::path source = dir_ / "source.wml";
        support::writeFile(source, deck.text);
        for (const char* mode : {"--mode=nul", "--mode=cif", "--mode=uni"}) {
            for (const auto& escape : escapes) {
                SCOPED_TRACE(std::string(mode) + (escape.empty() ? "" : " with every escape"));
                std::vector<std::string> args = {"--markup", mode, deck.from};
                args.insert(args.end(), escape.begin(), escape.end());
                args.push_back(source.string());
                auto converted = convert(args);
                ASSERT_EQ(converted.exitCode, 0) << converted.err;
                fs::path deckFile = dir_ / "converted.wml";
                support::writeFile(deckFile, converted.out);

                args[0] = "--compile";
                auto ours = convert(args);
                if (ours.exitCode != 0) {
                    // Refused with its place and reason, and nothing written.
                    EXPECT_EQ(ours.exitCode, 1);
                    EXPECT_EQ(ours.err.rfind(source.string() + ":", 0), 0u) << ours.err;
                    EXPECT_EQ(ours.out, "");
                    // Where the gateway would compile it, it is refused for
                    // what the deck check finds, or for an element or
                    // attribute WML lacks, which the gateway writes as a
                    // literal the phone cannot know.
                    if (gateway(deckFile)) {
                        args[0] = "--check";
                        args.erase(args.begin() + 1);  // --check takes no mode
                        args.insert(args.begin() + 1, "--markup");
                        const bool found = convert(args).exitCode == 1;
                        const bool literal =
                            ours.err.find("is not an attribute WML has") != std::string::npos ||
                            ours.err.find("is not a WML element") != std::string::npos;
                        EXPECT_TRUE(found || literal) << ours.err;
                    }
                    continue;
                }
                ++compiled;
                std::optional<std::string> theirs = gateway(deckFile);
                ASSERT_TRUE(theirs) << "the gateway refuses what we compile:\n" << converted.out;
                EXPECT_TRUE(ours.out == *theirs) << support::escaped(converted.out) << "\nours:\n"
                                                 << support::escaped(ours.out) << "\n"
                                                 << decompiled(ours.out) << "the gateway's:\n"
                                                 << support::escaped(*theirs) << "\n"
                                                 << decompiled(*theirs);
            }
        }
    }
    EXPECT_GT(compiled, 0);
}

// Encoding names beside the gateway: a sample of what
// scripts/gateway-encodings.py --probe asks it about. Each deck, converted
// in nul (Cyrillic as references, "#" among their ASCII), compiles to the
// gateway's bytes, or is refused with the reason at the declaration where
// the gateway refuses it, or where it compiles other characters than the
// deck's (its bytes for the deck then differ from those for the deck
// declared UTF-8).
TEST_F(CompileGateway, EncodingsAreTakenWhereTheGatewayReadsTheSameDeck) {
    const std::string doctype =
        "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
        "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\n";
    const std::string bodies[] = {
        doctype + "<wml><card id=\"a\"><p>x y</p></card></wml>\n",
        "<wml><card><p>\xcf\xf0\xe8 [x] ~ \\ ^ @ + %</p></card></wml>\n",
    };
    int compiled = 0, conservative = 0;
    for (const char* name :
         {"utf-8",       "UTF8",
          "koi8-r",      "KOI8_R",
          "x-Koi8_R",    "X-MAC-CYRILLIC",
          "x_ibm1124",   "w.i.n.d.o.w.s.1.2.5.1",
          "cp001251",    "iso-8859-05",
          "win-1251",    "WINDOWS-1257",
          "WIN-1255",    "ISO-LATIN-1",
          "iso-latin-2", "ISO-LATIN-3",
          "abc",         "iso-8859-5EEE",
          "X-koi8-r",    "x-x-koi8-r",
          "EBCDIC-US",   "UTF-16LE",
          "ISO-10646",   "UnicodeLittle",
          "HTML",        "iscii-dev",
          "CESU-8",      "UTF-7",
          "ISO646-DE",   "ISO646-GB",
          "NATS-DANO",   "SHIFT_JIS",
          "JOHAB",       "CP864",
          "GSM0338",     "LMBCS-1-1",
          "MS_TURK",     "utf-8......................................................"}) {
        for (const std::string& body : bodies) {
            SCOPED_TRACE(std::string(name) + " " + body.substr(0, 20));
            fs::path source = dir_ / "source.wml";
            support::writeFile(
                source, std::string("<?xml version=\"1.0\" encoding=\"") + name + "\"?>" + body);
            auto converted = convert({"--markup", "--mode=nul", "--from=cp1251", source.string()});
            ASSERT_EQ(converted.exitCode, 0) << converted.err;
            fs::path deckFile = dir_ / "converted.wml";
            support::writeFile(deckFile, converted.out);
            std::optional<std::string> theirs = gateway(deckFile);
            auto ours = convert({"--compile", "--mode=nul", "--from=cp1251", source.string()});
            if (ours.exitCode == 0) {
                ++compiled;
                ASSERT_TRUE(theirs) << "the gateway refuses what we compile";
                EXPECT_EQ(support::escaped(ours.out), support::escaped(*theirs));
                continue;
            }
            EXPECT_EQ(ours.exitCode, 1);
            EXPECT_EQ(ours.out, "");
            EXPECT_EQ(ours.err.rfind(source.string() + ":1:1: the XML declaration ", 0), 0u)
                << ours.err;
            if (theirs) {
                ++conservative;
                const std::size_t at = converted.out.find(name);
                ASSERT_NE(at, std::string::npos);
                support::writeFile(deckFile, converted.out.replace(at, std::strlen(name), "utf-8"));
                EXPECT_NE(gateway(deckFile), theirs) << ours.err;
            }
        }
    }
    EXPECT_GT(compiled, 0);
    EXPECT_GT(conservative, 0);
}

// A deck of one card whose text makes its compiled size `size` bytes: one
// word, which no string table shortens.
std::string deckOfSize(std::size_t size) {
    const std::string head =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
        "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\n<wml><card id=\"c\"><p>";
    const std::string tail = "</p></card></wml>\n";
    // 4 bytes of header; wml, card, p; the id's 5 bytes and its end; the
    // text's 2 delimiters; 3 ends.
    const std::size_t overhead = 17;
    return head + std::string(size - overhead, 'x') + tail;
}

// 1397 -> "1,397", as the finding writes a size.
std::string thousands(std::size_t n) {
    std::string digits = std::to_string(n);
    return n < 1000 ? digits
                    : digits.substr(0, digits.size() - 3) + "," + digits.substr(digits.size() - 3);
}

TEST_F(CompileGateway, NamedLimitsHoldDecksJustUnderAndOver) {
    struct Limit {
        const char* name;
        std::size_t bytes;
    };
    const Limit limits[] = {{"nokia7110", 1397},     {"up32", 1492},          {"up4", 2048},
                            {"ericsson-r320", 3000}, {"ericsson-r380", 3500}, {"wsp", 1400}};
    for (const Limit& limit : limits) {
        for (std::size_t size : {limit.bytes, limit.bytes + 1}) {
            SCOPED_TRACE(std::string(limit.name) + " at " + std::to_string(size));
            fs::path deck = dir_ / "sized.wml";
            support::writeFile(deck, deckOfSize(size));
            std::optional<std::string> theirs = gateway(deck);
            ASSERT_TRUE(theirs);
            EXPECT_EQ(theirs->size(), size);
            auto ours = convert({"--compile", deck.string()});
            EXPECT_TRUE(ours.out == *theirs);
            auto check =
                convert({"--check", "--markup", "--deck-limit", limit.name, deck.string()});
            if (size <= limit.bytes) {
                EXPECT_EQ(check.exitCode, 0) << check.out;
                EXPECT_EQ(check.out, "");
            } else {
                EXPECT_EQ(check.exitCode, 1);
                // The card is all of the body but the wml element's two bytes.
                EXPECT_EQ(check.out, deck.string() + ":1:1: the compiled deck is " +
                                         thousands(size) + " bytes, over the limit of " +
                                         thousands(limit.bytes) + " (" + limit.name +
                                         "); largest cards: c " + thousands(size - 6) + "\n");
            }
        }
    }
}

}  // namespace
