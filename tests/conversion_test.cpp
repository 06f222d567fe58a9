#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "conversion.h"
#include "reference.h"
#include "support.h"

using support::escaped;
using velmora::ConversionOptions;
using velmora::EncodingMode;

namespace {

// Random texts of a few shapes: any bytes; ASCII prose with the escaped
// characters and control bytes sprinkled in; Cyrillic words between spaces
// and line breaks, which is what the block paths see most.
std::string randomText(std::mt19937& rng, std::size_t length) {
    static const std::string kProseBytes = "abc xyz,.\r\n&$\"'<>\x0C\t\x7F";
    static const std::string kRussianBytes = "\xC0\xCF\xE0\xEF\xF0\xFF\xF1\xE5 \r\n.\xAB\xBB\xB8";
    std::string text(length, '\0');
    auto shape = rng() % 3;
    for (char& c : text) {
        if (shape == 0)
            c = static_cast<char>(rng());
        else if (shape == 1)
            c = rng() % 8 ? static_cast<char>('a' + rng() % 26)
                          : kProseBytes[rng() % kProseBytes.size()];
        else
            c = rng() % 5 ? static_cast<char>(0xC0 + rng() % 64)
                          : kRussianBytes[rng() % kRussianBytes.size()];
    }
    return text;
}

TEST(ConvertText, AgreesWithThePlainPassesUnderEveryCombination) {
    std::mt19937 rng(1251);
    for (int i = 0; i < 192; ++i) {
        ConversionOptions options = reference::optionsNumber(i);
        velmora::Converter converter(options);
        for (int round = 0; round < 40; ++round) {
            std::string text = randomText(rng, rng() % 200);
            std::string expected = reference::convertText(text, options);
            std::string actual = velmora::convertText(text, options);
            ASSERT_EQ(actual, expected)
                << reference::describe(options) << " on \"" << escaped(text) << '"';
            ASSERT_EQ(converter.outputSize(text), expected.size()) << reference::describe(options);
        }
    }
}

TEST(ConvertText, EdgeCases) {
    const ConversionOptions off{};
    auto with = [](auto set) {
        ConversionOptions o;
        set(o);
        return o;
    };
    struct Case {
        const char* name;
        std::string input;
        ConversionOptions options;
        std::string expected;
    } cases[] = {
        {"empty in nul", "", with([](auto& o) { o.mode = EncodingMode::nul; }), ""},
        {"empty in cif", "", with([](auto& o) { o.mode = EncodingMode::cif; }), ""},
        {"empty in uni", "", off, ""},
        {"&amp; escaped again", "&amp;", with([](auto& o) { o.amp = true; }), "&amp;amp;"},
        {"&amp; untouched with amp off", "&amp;", off, "&amp;"},
        {"each escape gets a single &", "\"'<>&",
         with([](auto& o) { o.amp = o.quote = o.apostr = o.bolmen = true; }),
         "&quot;&#x27;&lt;&gt;&amp;"},
        {"Мама with lat in nul", "\xCC\xE0\xEC\xE0",
         with([](auto& o) { o.lat = true, o.mode = EncodingMode::nul; }), "Ma&#x043C;a"},
        {"capital У stays, small у becomes y", "\xD3\xF3",
         with([](auto& o) { o.lat = true, o.mode = EncodingMode::cif; }), "&#x423;y"},
        {"Ё and ё stay Cyrillic under lat", "\xA8\xB8",
         with([](auto& o) { o.lat = true, o.mode = EncodingMode::cif; }), "&#x401;&#x451;"},
        {"control bytes dropped, CR LF and tab kept", "a\x0C\x01\x1F\x7F\tb\r\n", off,
         "a\x7F\tb\r\n"},
        {"$$ becomes four", "$$", with([](auto& o) { o.dollar = true; }), "$$$$"},
        {"Привет in nul", "\xCF\xF0\xE8\xE2\xE5\xF2",
         with([](auto& o) { o.mode = EncodingMode::nul; }),
         "&#x041F;&#x0440;&#x0438;&#x0432;&#x0435;&#x0442;"},
        {"Привет in cif", "\xCF\xF0\xE8\xE2\xE5\xF2",
         with([](auto& o) { o.mode = EncodingMode::cif; }),
         "&#x41F;&#x440;&#x438;&#x432;&#x435;&#x442;"},
        {"Привет in uni", "\xCF\xF0\xE8\xE2\xE5\xF2", off,
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"Є and Ї", "\xAA\xAF", with([](auto& o) { o.mode = EncodingMode::nul; }), "__"},
        {"Є and Ї in uni", "\xAA\xAF", off, "\xD0\x84\xD0\x87"},
        {"guillemets", "\xAB\xBB", with([](auto& o) { o.mode = EncodingMode::cif; }), "__"},
        {"guillemets in uni", "\xAB\xBB", off, "\xC2\xAB\xC2\xBB"},
        {"euro sign", "\x88", with([](auto& o) { o.mode = EncodingMode::nul; }), "_"},
        {"euro sign in uni", "\x88", off, "\xE2\x82\xAC"},
        {"numero sign, four digits in both", "\xB9\xB9",
         with([](auto& o) { o.mode = EncodingMode::cif; }), "&#x2116;&#x2116;"},
        {"numero sign in uni", "\xB9", off, "\xE2\x84\x96"},
        {"0x98 in uni", "\x98", off, "\xC2\x98"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escaped(velmora::convertText(c.input, c.options)), escaped(c.expected));
    }
}

TEST(ConvertText, CyrillicLettersGrowEightSevenAndTwofold) {
    std::string letters;
    for (int b = 0xC0; b < 0x100; ++b) letters += static_cast<char>(b);
    const std::pair<EncodingMode, std::size_t> growth[] = {
        {EncodingMode::nul, 8}, {EncodingMode::cif, 7}, {EncodingMode::uni, 2}};
    for (auto [mode, factor] : growth)
        EXPECT_EQ(velmora::convertText(letters, {.mode = mode}).size(), factor * letters.size());
}

std::string fromHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

// windows1251.txt comes from the system's iconv (see the script beside it).
TEST(EncodeOutput, EveryByteInEveryModeMatchesIconv) {
    std::ifstream fixture(VELMORA_FIXTURES "/windows1251.txt");
    ASSERT_TRUE(fixture) << "missing fixture";
    std::string line;
    int rows = 0;
    while (std::getline(fixture, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string byteHex, nul, cif, utf8Hex;
        fields >> byteHex >> nul >> cif >> utf8Hex;
        SCOPED_TRACE(byteHex);
        const std::string byte = fromHex(byteHex);
        auto unchangedOr = [&](const std::string& s) { return s == "=" ? byte : s; };
        EXPECT_EQ(velmora::encodeOutput(byte, EncodingMode::nul), unchangedOr(nul));
        EXPECT_EQ(velmora::encodeOutput(byte, EncodingMode::cif), unchangedOr(cif));
        EXPECT_EQ(escaped(velmora::encodeOutput(byte, EncodingMode::uni)),
                  escaped(fromHex(utf8Hex)));
        ++rows;
    }
    EXPECT_EQ(rows, 256);
}

TEST(EncodeOutput, ReferenceModesAreAsciiAndControlBytesPass) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (EncodingMode mode : {EncodingMode::nul, EncodingMode::cif}) {
        std::string out = velmora::encodeOutput(all, mode);
        EXPECT_EQ(out.substr(0, 128), all.substr(0, 128));
        for (char c : out) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
    }
}

TEST(Windows1251, EveryByteRoundTripsAndOthersHaveNoByte) {
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(velmora::unicodeToWindows1251(
                      velmora::windows1251ToUnicode(static_cast<unsigned char>(b))),
                  b);
    for (char32_t none : {U'\u0099', U'\u00FF', U'\u0400', U'\u0450', U'\u20AD', U'\U0001F600'})
        EXPECT_EQ(velmora::unicodeToWindows1251(none), -1);
}

TEST(Converter, PiecesConvertLikeTheWhole) {
    std::mt19937 rng(866);
    for (int i = 0; i < 192; i += 7) {
        ConversionOptions options = reference::optionsNumber(i);
        velmora::Converter converter(options);
        std::string text = randomText(rng, 70);
        std::string whole = velmora::convertText(text, options);
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            std::string head, tail;
            converter.convert(std::string_view(text).substr(0, cut), head);
            converter.convert(std::string_view(text).substr(cut), tail);
            ASSERT_EQ(head + tail, whole) << reference::describe(options) << " cut at " << cut;
        }
    }
}

TEST(SizeReport, Texts) {
    struct Case {
        std::uint64_t n, k;
        const char* separator;
        std::string m;
    } cases[] = {
        {0, 0, ",", "Размер одинаков."},
        {0, 5, ",", "Размер одинаков."},
        {12, 12, ",", "Размер одинаков."},
        {2, 3, ",", "Увеличился в 1,5 раз."},
        {3, 4, ",", "Увеличился в 1,333 раз."},
        {3, 5, ".", "Увеличился в 1.666 раз."},
        {7, 56, ",", "Увеличился в 8 раз."},
        {2000, 2001, ",", "Размер практически одинаков."},
        {1000, 999, ",", "Увеличился в 0,999 раз."},
        {10, 5, ".", "Увеличился в 0.5 раз."},
        {1000, 1010, ",", "Увеличился в 1,01 раз."},
        {3'000'000, 24'000'000, ",", "Увеличился в 8 раз."},
        {3'000'000, 4'000'000, ",", "Увеличился в 1,333 раз."},
        {3'000'000'000, 3'000'000'001, ",", "Размер практически одинаков."},
        {1, 18'446'744'073'709'551'615u, ",", "Увеличился в 18446744073709551615 раз."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " -> " + std::to_string(c.k));
        velmora::SizeReport report = velmora::buildSizeReport(c.n, c.k, c.separator);
        EXPECT_EQ(report.li, std::to_string(c.n) + " символов.");
        EXPECT_EQ(report.lo, std::to_string(c.k) + " символов.");
        EXPECT_EQ(report.m, c.m);
    }
}

}  // namespace
