#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "conversion.h"
#include "every_path.h"
#include "kernels.h"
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
    // Holds both ends of the capital and small ranges and the neighbours 0xEF and 0xF0, so the
    // bounds come up more often than an even draw over the letters would give them.
    static const std::string kRussianBytes = "\xC0\xCF\xE0\xEF\xF0\xFF\xF1\xE5 \r\n.\xAB\xBB\xB8";
    std::string text(length, '\0');
    // Drawn once per text, so a text keeps one shape. In shape 1 about seven bytes in eight are
    // small Latin letters, in shape 2 about four in five lie in 0xC0 to 0xFF; the rest come from
    // the two lists.
    auto shape = rng() % 3;
    for (char& c : text) {
        // The cast keeps the low eight bits of the draw, so shape 0 can give any byte, zero
        // included. The texts must therefore be handled by their length, never up to a terminator.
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

// The 192 numbers stand for the 64 settings of the six switches (amp, dollar, quote, apostr,
// bolmen, lat) times the three modes. One Converter serves 40 texts in a row, so anything it
// carried over from one text to the next would show as well.
TEST(ConvertText, AgreesWithThePlainPassesUnderEveryCombination) {
    onEveryPath([] {
        // Made inside the lambda, so every path starts from the same seed and gets the same texts;
        // made outside, each path would go on where the last one stopped.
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
                // The announced size must be exact, not just an upper bound, since a caller may
                // allocate by it before converting into a raw buffer.
                ASSERT_EQ(converter.outputSize(text), expected.size())
                    << reference::describe(options);
            }
        }
    });
}

// What the iconv fixture (made by the script beside it) says each byte
// becomes in each mode: [mode - 1][byte].
using Encodings = std::array<std::array<std::string, 256>, 3>;

// Takes two digits at a time: "D09F" gives the bytes 0xD0 0x9F, and an empty text gives an empty
// string. std::stoi throws when a pair does not start with a digit, which fails the test that
// asked for the table.
std::string fromHex(std::string_view hex) {
    std::string bytes;
    // Written as i + 1 < size() because size() - 1 would wrap round to a huge number for an empty
    // text.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

// The table is filled on the first call and shared by all later ones. If filling it throws, the
// static stays uninitialised and the next call tries again.
const Encodings& iconvFixture() {
    static const Encodings encodings = [] {
        Encodings e;
        std::ifstream fixture(VELMORA_FIXTURES "/windows1251.txt");
        std::string line;
        int rows = 0;
        while (std::getline(fixture, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            std::string byteHex, nul, cif, utf8Hex;
            // The fields are parted by white space: the byte in hex, its form in nul, its form in
            // cif, and its UTF-8 bytes in hex.
            fields >> byteHex >> nul >> cif >> utf8Hex;
            const std::string byte = fromHex(byteHex);
            // at(0) throws on a row whose first field is empty, instead of reading a byte that is
            // not there.
            auto b = static_cast<unsigned char>(byte.at(0));
            // "=" says that the mode leaves the byte as it is; anything else in the field is the
            // replacement text, taken literally.
            e[0][b] = nul == "=" ? byte : nul;
            e[1][b] = cif == "=" ? byte : cif;
            e[2][b] = fromHex(utf8Hex);
            ++rows;
        }
        // A fixture that cannot be opened gives no lines, so it ends here with 0 rows rather than
        // as a table of empty strings.
        if (rows != 256) throw std::runtime_error("windows1251.txt: expected 256 rows");
        return e;
    }();
    return encodings;
}

// With dropControls it models convertText, which drops the bytes below 0x20 other than tab, LF and
// CR; without it, encodeOutput, which keeps them. No escape is applied, so it can stand in for
// convertText only when all escapes are off.
std::string encodedByFixture(std::string_view text, EncodingMode mode, bool dropControls) {
    std::string out;
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (dropControls && b < 0x20 && b != '\t' && b != '\n' && b != '\r') continue;
        // The modes count from 1 and the table from 0, hence the - 1.
        out += iconvFixture()[static_cast<int>(mode) - 1][b];
    }
    return out;
}

// The block loops decide per block of 16 (or 32) bytes, so a byte they
// misjudge shows only inside a block, never in the byte-by-byte tail: every
// byte at every place of a block of letters and of one of ASCII, in every
// mode, with and without the escapes, against the plain passes and (where
// only the encoding acts) against iconv. The 32 bytes are one block of the
// 32-byte loop and two of the 16-byte one.
TEST(ConvertText, EveryByteAtEveryPlaceOfABlock) {
    std::string letters, ascii;
    for (int i = 0; i < 32; ++i) {
        // 0xE1 to 0xFF, then 0xC0: both ends of the alphabet, and 0xEF next
        // to 0xF0, where the UTF-8 lead changes.
        letters += static_cast<char>(0xC0 + (33 + i) % 64);
        ascii += static_cast<char>('a' + i % 26);
    }
    // lat stays off here; its replacements are covered by the random texts and the edge cases.
    const ConversionOptions escapes{
        .amp = true, .dollar = true, .quote = true, .apostr = true, .bolmen = true};
    for (EncodingMode mode : {EncodingMode::nul, EncodingMode::cif, EncodingMode::uni}) {
        // The loop variable is a copy, so setting the mode below leaves `escapes` untouched for
        // the next round.
        for (ConversionOptions options : {ConversionOptions{}, escapes}) {
            options.mode = mode;
            // Of the two option sets only `escapes` has amp on, so this one switch tells them
            // apart.
            const bool plain = !options.amp;
            velmora::Converter converter(options);
            for (const std::string* base : {&letters, &ascii}) {
                for (std::size_t place = 0; place < base->size(); ++place) {
                    for (int byte = 0; byte < 256; ++byte) {
                        std::string text = *base;
                        text[place] = static_cast<char>(byte);
                        const std::string expected = reference::convertText(text, options);
                        if (plain) {
                            // Checks the reference against iconv first, so that the comparison
                            // below does not rest on the reference alone.
                            ASSERT_EQ(expected, encodedByFixture(text, mode, true))
                                << "on \"" << escaped(text) << '"';
                        }
                        onEveryPath([&] {
                            std::string actual;
                            converter.convert(text, actual);
                            ASSERT_EQ(actual, expected)
                                << reference::describe(options) << " on \"" << escaped(text) << '"';
                        });
                        // An ASSERT inside the lambda returns only from the lambda. Without this
                        // check the loops would run on through all 3 * 2 * 2 * 32 * 256 = 98304
                        // texts and could report each one.
                        if (HasFatalFailure()) return;
                    }
                }
            }
        }
    }
}

TEST(ConvertText, EdgeCases) {
    // The defaults have no escape on and encode as uni, which is why the cases in uni simply pass
    // `off`.
    const ConversionOptions off{};
    // Starts from the defaults and lets the case change only what it is about, so each row shows
    // just the switches that matter to it.
    auto with = [](auto set) {
        ConversionOptions o;
        set(o);
        return o;
    };
    // Inputs are Windows-1251 bytes. For example 0xCC 0xE0 0xEC 0xE0 with lat in nul: the capital
    // М and both а have Latin look-alikes and become "M" and "a", while the small м has none and
    // becomes "&#x043C;".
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
        // EXPECT rather than ASSERT, so one failing row does not hide the ones after it.
        EXPECT_EQ(escaped(velmora::convertText(c.input, c.options)), escaped(c.expected));
    }
}

// "&#x041F;" takes 8 bytes, "&#x41F;" 7 and the UTF-8 form 2, so the 64 letters must give 512, 448
// and 128 bytes. A letter outside this pattern would change the total.
TEST(ConvertText, CyrillicLettersGrowEightSevenAndTwofold) {
    std::string letters;
    for (int b = 0xC0; b < 0x100; ++b) letters += static_cast<char>(b);
    const std::pair<EncodingMode, std::size_t> growth[] = {
        {EncodingMode::nul, 8}, {EncodingMode::cif, 7}, {EncodingMode::uni, 2}};
    for (auto [mode, factor] : growth)
        EXPECT_EQ(velmora::convertText(letters, {.mode = mode}).size(), factor * letters.size());
}

// windows1251.txt comes from the system's iconv (see the script beside it).
// One byte at a time, and all 256 in one text, which the block loops take
// in blocks.
TEST(EncodeOutput, EveryByteInEveryModeMatchesIconv) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (EncodingMode mode : {EncodingMode::nul, EncodingMode::cif, EncodingMode::uni}) {
        SCOPED_TRACE(static_cast<int>(mode));
        for (int b = 0; b < 256; ++b)
            EXPECT_EQ(escaped(velmora::encodeOutput(all.substr(b, 1), mode)),
                      escaped(iconvFixture()[static_cast<int>(mode) - 1][b]))
                << "byte " << b;
        // The last argument is false because encodeOutput only encodes and must keep the control
        // bytes that convertText drops.
        onEveryPath([&] {
            EXPECT_EQ(escaped(velmora::encodeOutput(all, mode)),
                      escaped(encodedByFixture(all, mode, false)));
        });
    }
}

TEST(EncodeOutput, ReferenceModesAreAsciiAndControlBytesPass) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (EncodingMode mode : {EncodingMode::nul, EncodingMode::cif}) {
        std::string out = velmora::encodeOutput(all, mode);
        // ASCII has to come out byte for byte, "&" and "$" included: escaping is no part of this
        // step.
        EXPECT_EQ(out.substr(0, 128), all.substr(0, 128));
        // Where char is signed, a byte from 0x80 up is negative and would pass the comparison, so
        // it is cast first.
        for (char c : out) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
    }
}

// The round trip includes 0x98, which goes to U+0098. The values without a byte must give -1,
// which no byte can equal; several sit right beside characters that have one, such as U+0400 and
// U+0450 next to Ё and ё, and U+20AD after the euro sign.
TEST(Windows1251, EveryByteRoundTripsAndOthersHaveNoByte) {
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(velmora::unicodeToWindows1251(
                      velmora::windows1251ToUnicode(static_cast<unsigned char>(b))),
                  b);
    for (char32_t none : {U'\u0099', U'\u00FF', U'\u0400', U'\u0450', U'\u20AD', U'\U0001F600'})
        EXPECT_EQ(velmora::unicodeToWindows1251(none), -1);
}

TEST(Converter, PiecesConvertLikeTheWhole) {
    onEveryPath([] {
        std::mt19937 rng(866);
        // Every seventh number, 28 of the 192, because each text is converted at all of its 71
        // cuts.
        for (int i = 0; i < 192; i += 7) {
            ConversionOptions options = reference::optionsNumber(i);
            velmora::Converter converter(options);
            std::string text = randomText(rng, 70);
            std::string whole = reference::convertText(text, options);
            // Both ends are included, so an empty head and an empty tail are tried too. Joining
            // the halves gives the whole only as long as no byte's output depends on its
            // neighbour.
            for (std::size_t cut = 0; cut <= text.size(); ++cut) {
                std::string head, tail;
                converter.convert(std::string_view(text).substr(0, cut), head);
                converter.convert(std::string_view(text).substr(cut), tail);
                ASSERT_EQ(head + tail, whole) << reference::describe(options) << " cut at " << cut;
            }
        }
    });
}

// A text of markup and character data in runs of any length, the markup
// marked: one call converts it as the runs one by one, each through its own
// conversion (the escapes off in the markup), wherever the runs start and
// end in the blocks.
TEST(Converter, MarkedRunsConvertAsEachRunByItself) {
    onEveryPath([] {
        std::mt19937 rng(1254);
        for (int i = 0; i < 192; ++i) {
            ConversionOptions options = reference::optionsNumber(i);
            ConversionOptions unescaped = options;
            unescaped.amp = unescaped.dollar = unescaped.quote = unescaped.apostr =
                unescaped.bolmen = false;
            const velmora::Converter converter(options), markup(unescaped);
            for (int round = 0; round < 20; ++round) {
                std::string text, expected;
                std::vector<std::uint64_t> marks(1);
                for (bool marked = rng() % 2; text.size() < 150; marked = !marked) {
                    std::string run = randomText(rng, rng() % (rng() % 4 ? 8 : 70));
                    for (std::size_t at = text.size(); at < text.size() + run.size(); ++at) {
                        if (at / 64 == marks.size()) marks.push_back(0);
                        if (marked) marks[at / 64] |= std::uint64_t{1} << at % 64;
                    }
                    text += run;
                    expected += reference::convertText(run, marked ? unescaped : options);
                }
                std::string out(text.size() * velmora::Converter::maxExpansion +
                                    velmora::Converter::outputSlack,
                                '\0');
                char* end = converter.convert(text, marks.data(), markup, out.data());
                ASSERT_EQ(escaped(out.substr(0, static_cast<std::size_t>(end - out.data()))),
                          escaped(expected))
                    << reference::describe(options) << " on \"" << escaped(text) << '"';
            }
        }
    });
}

// The text is converted in pieces of a few kilobytes; a long text, whose
// blocks and pieces fall anywhere, comes out whole.
TEST(ConvertText, LongTextAcrossThePieces) {
    std::mt19937 rng(1252);
    // Each round adds 1 to 90 bytes, so the loop must end, with between 20000 and 20089 bytes in
    // the text.
    std::string text;
    while (text.size() < 20000) text += randomText(rng, 1 + rng() % 90);
    onEveryPath([&] {
        // 128 + 63 = 191 is the last of the 192 combinations.
        for (int i : {0, 64, 128, 128 + 63}) {
            ConversionOptions options = reference::optionsNumber(i);
            ASSERT_EQ(velmora::convertText(text, options), reference::convertText(text, options))
                << reference::describe(options);
        }
    });
}

// The loop a Converter writes with stores whole registers past its output,
// never further than the slack it declares.
TEST(Converter, WritesNoFurtherThanItsSlack) {
    std::mt19937 rng(1253);
    onEveryPath([&] {
        for (int i : {0, 64, 128, 2 + 8 + 32}) {
            velmora::Converter converter(reference::optionsNumber(i));
            for (int round = 0; round < 200; ++round) {
                std::string text = randomText(rng, rng() % 100);
                std::size_t size = converter.outputSize(text);
                // Three zones: the exact output, the slack that may be overwritten with anything,
                // and 16 guard bytes. Only the guard is compared with its fill afterwards.
                std::string out(size + velmora::Converter::outputSlack + 16, '\x5A');
                char* end = converter.convert(text, out.data());
                // The returned pointer must mark the end of the real output, without the slack,
                // however far the last store reached.
                ASSERT_EQ(static_cast<std::size_t>(end - out.data()), size);
                ASSERT_EQ(out.substr(size + velmora::Converter::outputSlack),
                          std::string(16, '\x5A'))
                    << escaped(text);
            }
        }
    });
}

TEST(SizeReport, Texts) {
    // The factor k / n is cut, not rounded, to three decimals and loses its trailing zeros: 5 / 3
    // gives 1.666, 1010 / 1000 gives 1.01. 2001 / 2000 is cut to 1.000 and so reads as practically
    // the same, and a zero n never leads to a division. The largest rows would overflow if the
    // arithmetic were done carelessly in 32 or 64 bits.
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
        // The two counts are reported as they are, whatever the factor says, and do not use the
        // separator.
        EXPECT_EQ(report.li, std::to_string(c.n) + " символов.");
        EXPECT_EQ(report.lo, std::to_string(c.k) + " символов.");
        EXPECT_EQ(report.m, c.m);
    }
}

}  // namespace
