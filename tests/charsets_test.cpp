// The charsets the filter reads: their names, their tables against iconv,
// and the detection of --from=auto on Russian prose in each of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "charset_detection.h"
#include "charsets.h"
#include "conversion.h"
#include "every_path.h"
#include "recode.h"
#include "support.h"
#include "utf16_units.h"

namespace {

using support::escaped;
using velmora::Charset;

TEST(Charsets, NamesAndAliasesInAnyCase) {
    const struct {
        const char* name;
        std::optional<Charset> expected;
    } cases[] = {
        {"auto", Charset::automatic},
        {"UTF-8", Charset::utf8},
        {"utf8", Charset::utf8},
        {"ISO-10646/UTF-8", Charset::utf8},
        {"utf-16", Charset::utf16},
        {"UTF16LE", Charset::utf16le},
        {"utf-16be", Charset::utf16be},
        {"CP1251", Charset::windows1251},
        {"Windows-1251", Charset::windows1251},
        {"ms-cyrl", Charset::windows1251},
        {"KOI8-R", Charset::koi8r},
        {"koi8r", Charset::koi8r},
        {"csKOI8R", Charset::koi8r},
        {"koi8-u", Charset::koi8u},
        {"IBM866", Charset::cp866},
        {"866", Charset::cp866},
        {"cp866", Charset::cp866},
        {"ISO_8859-5:1988", Charset::iso88595},
        {"cyrillic", Charset::iso88595},
        {"iso-ir-144", Charset::iso88595},
        {"MacCyrillic", Charset::macCyrillic},
        {"mac-cyrillic", Charset::macCyrillic},
        {"koi8", std::nullopt},
        {"cp-1251", std::nullopt},
        {"latin1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(velmora::charsetNamed(c.name), c.expected);
    }
}

// What iconv makes of each byte 0x80 to 0xFF in `charset`, as UTF-32BE, or
// empty when iconv cannot be run here.
std::vector<char32_t> iconvTable(const std::string& charset) {
    std::string bytes;
    // glibc's CP1251 leaves 0x98 unassigned; the conversion takes it as U+0098.
    for (int b = 0x80; b < 0x100; ++b)
        if (!(charset == "CP1251" && b == 0x98)) bytes += static_cast<char>(b);
    support::ProcessResult r;
    try {
        r = support::runProcess("/usr/bin/iconv", {"-f", charset, "-t", "UTF-32BE"},
                                {.input = bytes});
    } catch (const std::runtime_error&) {
        return {};
    }
    std::vector<char32_t> table;
    for (std::size_t i = 0; r.exitCode == 0 && i + 4 <= r.out.size(); i += 4) {
        auto at = [&](std::size_t k) {
            return static_cast<char32_t>(static_cast<unsigned char>(r.out[i + k]));
        };
        table.push_back(at(0) << 24 | at(1) << 16 | at(2) << 8 | at(3));
    }
    return table;
}

// Each 8-bit table is the published mapping: every byte as iconv reads it,
// and as Windows-1251 where that code page has the character.
TEST(Charsets, EveryByteOfEachTableAsIconvReadsIt) {
    const struct {
        Charset charset;
        const char* iconvName;
    } cases[] = {
        {Charset::windows1251, "CP1251"},  {Charset::koi8r, "KOI8-R"},
        {Charset::koi8u, "KOI8-U"},        {Charset::cp866, "CP866"},
        {Charset::iso88595, "ISO-8859-5"}, {Charset::macCyrillic, "MAC-CYRILLIC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iconvName);
        const velmora::EightBitTable& table = velmora::eightBitTable(c.charset);
        std::vector<char32_t> expected = iconvTable(c.iconvName);
        if (expected.empty()) GTEST_SKIP() << "no iconv here";
        if (c.charset == Charset::windows1251) expected.insert(expected.begin() + 0x18, 0x98);
        ASSERT_EQ(expected.size(), 128u);
        for (int b = 0; b < 256; ++b) {
            const char32_t unicode = b < 0x80 ? static_cast<char32_t>(b) : expected[b - 0x80];
            EXPECT_EQ(table.unicode[b], unicode) << "byte " << b;
            const int windows1251 = velmora::unicodeToWindows1251(unicode);
            EXPECT_EQ(table.windows1251[b], windows1251 < 0 || windows1251 == 0x98
                                                ? static_cast<unsigned char>(velmora::kBeyond)
                                                : windows1251)
                << "byte " << b;
        }
    }
}

TEST(CharsetDetection, TheWindowDecides) {
    const struct {
        const char* name;
        std::string window;
        bool cut;
        Charset expected;  // automatic: any but UTF-8
    } cases[] = {
        {"Cyrillic in UTF-8", "\xD0\x9F\xD1\x80\xD0\xB8", false, Charset::utf8},
        {"ф alone in UTF-8 (\"С„\" in Windows-1251)", "\xD1\x84", false, Charset::utf8},
        {"Привет in Windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", false, Charset::windows1251},
        {"Привет in KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", false, Charset::koi8r},
        {"Привет in CP866", "\x8F\xE0\xA8\xA2\xA5\xE2", false, Charset::cp866},
        {"Да in Windows-1251", "\xC4\xE0", false, Charset::windows1251},
        {"Я alone in Windows-1251", "\xDF", false, Charset::windows1251},
        {"one letter is no evidence: П in Windows-1251, о in KOI8-R", "\xCF", false,
         Charset::windows1251},
        {"я alone in Windows-1251", "\xFF", false, Charset::windows1251},
        {"\"Я»\": well-formed UTF-8, but NKo", "\xDF\xBB", false, Charset::windows1251},
        {"a C1 control in UTF-8", "\xC2\x80", false, Charset::automatic},
        {"the last C1 control in UTF-8 (\"Вџ\" in Windows-1251)", "\xC2\x9F", false,
         Charset::automatic},
        {"symbols and other scripts in UTF-8",
         "\xE2\x88\x92"
         "5\xC2\xB0 \xE2\x86\x92 \xCE\xA9 \xD3\x99 \xE4\xB8\xAD \xF0\x9F\x98\x80",
         false, Charset::utf8},
        {"a stress mark in UTF-8", "\xD0\xB0\xCC\x81", false, Charset::utf8},
        {"a sequence the window cuts, the text going on", "\xD0\x9F\xD0", true, Charset::utf8},
        {"a sequence the text's end cuts", "\xD0\x9F\xD0", false, Charset::automatic},
        {"a tie goes to Windows-1251: \"¶ x ¶\" is rare signs in all three", "\xB6 x \xB6", false,
         Charset::windows1251},
        {"«Тёма» in Windows-1251", "\xAB\xD2\xB8\xEC\xE0\xBB", false, Charset::windows1251},
        {"an overlong form", "\xC0\xAF", false, Charset::automatic},
        {"a surrogate", "\xED\xA0\x80", false, Charset::automatic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Charset taken = velmora::detectCharset(c.window, c.cut);
        if (c.expected == Charset::automatic)
            EXPECT_NE(taken, Charset::utf8) << escaped(c.window);
        else
            EXPECT_EQ(taken, c.expected) << escaped(c.window);
    }
}

TEST(CharsetDetection, MarksAndDeclarations) {
    EXPECT_EQ(velmora::byteOrderMark("\xEF\xBB\xBFx")->charset, Charset::utf8);
    EXPECT_EQ(velmora::byteOrderMark("\xFF\xFE\x1F\x04")->charset, Charset::utf16le);
    EXPECT_EQ(velmora::byteOrderMark("\xFE\xFF\x04\x1F")->charset, Charset::utf16be);
    EXPECT_FALSE(velmora::byteOrderMark("\xEF\xBB"));

    const struct {
        const char* name;
        std::string start;
        bool complete;
        std::optional<std::string> declared;
    } cases[] = {
        {"double quotes", "<?xml version=\"1.0\" encoding=\"koi8-r\"?><wml/>", true, "koi8-r"},
        {"single quotes, spaces", "<?xml version='1.0' encoding = 'CP866' ?>", true, "CP866"},
        {"after a mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>", true, "utf-8"},
        {"none declared", "<?xml version=\"1.0\"?><wml/>", true, std::nullopt},
        {"not at the start", " <?xml version=\"1.0\" encoding=\"koi8-r\"?>", true, std::nullopt},
        {"another instruction", "<?xml-stylesheet encoding=\"koi8-r\"?>", true, std::nullopt},
        {"cut: more may come", "<?xml version=\"1.0\" enc", false, std::nullopt},
        {"a start that could still become one", "<?x", false, std::nullopt},
        {"no declaration", "<wml>", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const velmora::Declaration d = velmora::declaredEncoding(c.start);
        EXPECT_EQ(d.complete, c.complete);
        EXPECT_EQ(d.name, c.declared);
    }
}

TEST(CharsetDetection, JoinedUtf8Cyrillic) {
    const struct {
        const char* name;
        std::string bytes;
        std::size_t expected;
    } cases[] = {
        {"two UTF-8 letters after Windows-1251", "\xCF\xF0\xE8 \xD0\x9F\xD1\x80", 4},
        {"one alone: Windows-1251 \"Р»\"", "\xD1\xD1\xD1\xD0\xBB and more text here",
         std::string::npos},
        {"at every place of a vector block",
         std::string(37, 'a') + "\xD0\x9F\xD0\xB8" + std::string(20, 'b'), 37},
        {"at the very end", std::string(16, 'a') + "\xD0\x9F\xD0\xB8", 16},
        {"cut at the end", std::string(16, 'a') + "\xD0\x9F\xD0", std::string::npos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(velmora::findUtf8Cyrillic(c.bytes), c.expected);
    }
    for (std::size_t at = 0; at < 40; ++at) {
        const std::string bytes =
            std::string(at, 'a') + "\xD1\x80\xD0\xB8" + std::string(at % 7, 'z');
        EXPECT_EQ(velmora::findUtf8Cyrillic(bytes), at);
    }
}

// Windows-1251 text in another charset; what it lacks becomes ASCII
// ("«" and "»" quotes, dashes hyphens), as an iconv with //TRANSLIT would.
std::string recode(std::string_view windows1251, Charset to) {
    std::string out;
    if (to == Charset::utf8) return velmora::convertText(windows1251, {});
    const velmora::EightBitTable& table = velmora::eightBitTable(to);
    for (char c : windows1251) {
        const char32_t unicode = velmora::windows1251ToUnicode(static_cast<unsigned char>(c));
        int byte = -1;
        for (int b = 0; b < 256 && byte < 0; ++b)
            if (table.unicode[b] == unicode) byte = b;
        if (byte >= 0)
            out += static_cast<char>(byte);
        else
            out += unicode == 0xAB || unicode == 0xBB ? '"' : '-';
    }
    return out;
}

std::size_t cyrillicLetters(std::string_view windows1251) {
    return std::count_if(windows1251.begin(), windows1251.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0xC0 || b == 0xA8 || b == 0xB8;
    });
}

Charset detect(std::string_view text) {
    const std::size_t first = velmora::firstBeyondAscii(text);
    if (first == text.size()) return Charset::automatic;
    const std::string_view window = text.substr(first, velmora::kDetectionWindow);
    return velmora::detectCharset(window, text.size() - first > velmora::kDetectionWindow);
}

// The prose in each charset auto tells, whole and cut into pieces of 2^k
// lines down to one line, each piece alone: none is taken for another
// charset. The fixture holds the lines of the benchmark's prose most like
// UTF-8 and a sample of the rest.
TEST(CharsetDetection, RussianProseInEachCharsetWholeAndInPieces) {
    const std::string prose =
        support::readFile(std::filesystem::path(VELMORA_FIXTURES) / "russian-prose.txt");
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < prose.size();) {
        const std::size_t end = std::min(prose.find('\n', at), prose.size());
        lines.push_back(prose.substr(at, end - at + 1));
        at = end + 1;
    }
    ASSERT_GT(lines.size(), 500u);
    for (Charset charset : {Charset::windows1251, Charset::koi8r, Charset::cp866, Charset::utf8}) {
        SCOPED_TRACE(std::string(velmora::charsetName(charset)));
        for (std::size_t size = 1; size <= lines.size() * 2; size *= 2) {
            for (std::size_t at = 0; at < lines.size(); at += size) {
                std::string piece;
                for (std::size_t i = at; i < std::min(at + size, lines.size()); ++i)
                    piece += lines[i];
                const std::string text = recode(piece, charset);
                const Charset taken = detect(text);
                // ASCII alone has no charset; and no statistics of letters
                // tell one letter alone, "(\xE1)" ("(б)" in Windows-1251,
                // "(с)" in CP866, "(А)" in KOI8-R).
                if (taken == Charset::automatic || cyrillicLetters(piece) < 2) continue;
                ASSERT_EQ(taken, charset) << size << " lines: " << escaped(text);
            }
        }
    }
}

// The vector loops translate every byte as the table does, at every place
// of a block and across their edges, and say whether any became kBeyond.
TEST(Recode, EightBitLoopsAgreeWithTheTable) {
    std::mt19937 rng(30);
    for (Charset charset : {Charset::windows1251, Charset::koi8r, Charset::koi8u, Charset::cp866,
                            Charset::iso88595, Charset::macCyrillic}) {
        SCOPED_TRACE(std::string(velmora::charsetName(charset)));
        const velmora::EightBitTable& table = velmora::eightBitTable(charset);
        onEveryPath([&] {
            for (int round = 0; round < 300; ++round) {
                std::string in(rng() % 100, '\0');
                for (char& c : in)
                    c = static_cast<char>(rng() % 3 ? 0xC0 + rng() % 64 : rng() % 256);
                std::string expected;
                for (char c : in)
                    expected += static_cast<char>(table.windows1251[static_cast<unsigned char>(c)]);
                std::string out(in.size(), '\0');
                const bool beyond = velmora::eightBitToWindows1251(table, in, out.data());
                ASSERT_EQ(escaped(out), escaped(expected)) << escaped(in);
                ASSERT_EQ(beyond, expected.find(velmora::kBeyond) != std::string::npos)
                    << escaped(in);
            }
        });
    }
}

// The UTF-16 loops take the leading units whose characters Windows-1251
// has, in either order of bytes, in whole blocks of 16 (the last block of
// the 32-unit loop too), and stop exactly before the first other unit; the
// plain path takes none. Nothing is stored past a byte per unit.
TEST(Recode, Utf16LoopsTakeTheCharactersOfTheCodePage) {
    std::mt19937 rng(16);
    onEveryPath([&] {
        for (int round = 0; round < 4000; ++round) {
            std::u16string units(rng() % 100, u'a');
            for (char16_t& u : units) u = utf16ProseUnit(rng, round % 4 == 0 ? 2 : 40);
            std::size_t has = 0;  // the leading units whose characters the code page has
            while (has < units.size()) {
                const int byte = velmora::unicodeToWindows1251(units[has]);
                if (byte < 0 || byte == 0x98) break;
                ++has;
            }
            for (bool little : {true, false}) {
                const std::string bytes = utf16Bytes(units, little);
                std::string out(units.size() + 32, '\x5A');
                const std::size_t done =
                    velmora::utf16Blocks(bytes.data(), units.size(), little, out.data());
                const bool plain = velmora::detail::currentPath() == velmora::detail::Path::scalar;
                ASSERT_EQ(done, plain ? 0 : std::min(has, units.size() / 16 * 16))
                    << little << " " << escaped(bytes);
                for (std::size_t i = 0; i < done; ++i)
                    ASSERT_EQ(static_cast<unsigned char>(out[i]),
                              velmora::unicodeToWindows1251(units[i]))
                        << i << ": " << escaped(bytes);
                ASSERT_EQ(out.substr(units.size()), std::string(32, '\x5A'));
            }
        }
    });
}

}  // namespace
