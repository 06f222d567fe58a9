// The UTF-8 decoder: which sequences it takes, what they become, and that a
// stream cut anywhere decodes as it does whole, on every path; and that the
// block loops decode every text as the plain loop does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "charset_detection.h"
#include "conversion.h"
#include "every_path.h"
#include "support.h"
#include "utf8_decoder.h"
#include "utf8_kernels.h"

using support::escaped;
using velmora::detail::Path;

namespace {

// The decoded text, then " error at N" when decoding stopped at a
// malformed sequence; the way the filter feeds the decoder: the bytes of an
// unfinished sequence go in front of the next piece.
std::string decodeInPieces(const std::vector<std::string>& pieces) {
    velmora::Utf8Decoder decoder;
    std::string decoded, carried;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string block = carried + pieces[i];
        std::string out(block.size(), '\0');
        velmora::Utf8Result r = decoder.decode(block, i + 1 == pieces.size(), out.data());
        decoded.append(out, 0, r.written);
        if (r.malformedAt) return decoded + " error at " + std::to_string(*r.malformedAt);
        carried = block.substr(r.consumed);
    }
    return decoded;
}

std::string decode(const std::string& text) {
    return decodeInPieces({text});
}

// The same on the plain loop alone, whatever path is in force: what the
// block loops are held against.
std::string decodeOnPlainLoop(const std::vector<std::string>& pieces) {
    const Path before = velmora::detail::currentPath();
    velmora::detail::usePath(Path::scalar);
    std::string decoded = decodeInPieces(pieces);
    velmora::detail::usePath(before);
    return decoded;
}

// n bytes of letters (the first and the last after each lead, U+0410,
// U+043F, U+0440, U+044F), with an ASCII byte at the end when n is odd:
// text the block loops take.
std::string letters(std::size_t n) {
    const std::string word = "\xD0\x90\xD0\xBF\xD1\x80\xD1\x8F";
    std::string text;
    while (text.size() + 2 <= n) text += word.substr(text.size() % word.size(), 2);
    if (text.size() < n) text += 'a';
    return text;
}

TEST(Utf8Decoder, TakesExactlyTheWellFormedSequences) {
    // 0x98 (kBeyond) marks a sequence taken whose character Windows-1251
    // lacks.
    struct Case {
        const char* why;
        std::string input;
        std::string expected;
    } cases[] = {
        {"ASCII passes", "a\x7F", "a\x7F"},
        {"a continuation byte cannot start a sequence", "\x80", " error at 0"},
        {"C0 and C1 could only start overlong pairs", "\xC1\xBF", " error at 0"},
        {"C2 80 is the lowest pair, U+0080", "\xC2\x80", "\x98"},
        {"C2 7F: a second byte below 80", "\xC2\x7F", " error at 0"},
        {"DF BF is the highest pair, U+07FF", "\xDF\xBF", "\x98"},
        {"DF C0: a second byte above BF", "\xDF\xC0", " error at 0"},
        {"E0 A0 80 is the lowest triple, U+0800", "\xE0\xA0\x80", "\x98"},
        {"E0 9F BF would be U+07FF overlong", "\xE0\x9F\xBF", " error at 0"},
        {"E0 BF BF, U+0FFF", "\xE0\xBF\xBF", "\x98"},
        {"E0 C0: above BF", "\xE0\xC0\x80", " error at 0"},
        {"E1 80 80, U+1000", "\xE1\x80\x80", "\x98"},
        {"E1 7F: below 80", "\xE1\x7F\x80", " error at 0"},
        {"EC BF BF, U+CFFF", "\xEC\xBF\xBF", "\x98"},
        {"EC C0: above BF", "\xEC\xC0\x80", " error at 0"},
        {"ED 80 80, U+D000", "\xED\x80\x80", "\x98"},
        {"ED 7F: below 80", "\xED\x7F\x80", " error at 0"},
        {"ED 9F BF, U+D7FF, the last before the surrogates", "\xED\x9F\xBF", "\x98"},
        {"ED A0 80 is the surrogate U+D800", "\xED\xA0\x80", " error at 0"},
        {"ED BF BF is the surrogate U+DFFF", "\xED\xBF\xBF", " error at 0"},
        {"EE 80 80, U+E000, the first after them", "\xEE\x80\x80", "\x98"},
        {"EF BF BF, U+FFFF", "\xEF\xBF\xBF", "\x98"},
        {"EF C0: above BF", "\xEF\xC0\x80", " error at 0"},
        {"F0 90 80 80 is the lowest quadruple, U+10000", "\xF0\x90\x80\x80", "\x98"},
        {"F0 8F BF BF would be U+FFFF overlong", "\xF0\x8F\xBF\xBF", " error at 0"},
        {"F0 BF BF BF, U+3FFFF", "\xF0\xBF\xBF\xBF", "\x98"},
        {"F0 C0: above BF", "\xF0\xC0\x80\x80", " error at 0"},
        {"F1 80 80 80, U+40000", "\xF1\x80\x80\x80", "\x98"},
        {"F1 7F: below 80", "\xF1\x7F\x80\x80", " error at 0"},
        {"F3 BF BF BF, U+FFFFF", "\xF3\xBF\xBF\xBF", "\x98"},
        {"F3 C0: above BF", "\xF3\xC0\x80\x80", " error at 0"},
        {"F4 80 80 80, U+100000", "\xF4\x80\x80\x80", "\x98"},
        {"F4 7F: below 80", "\xF4\x7F\x80\x80", " error at 0"},
        {"F4 8F BF BF is U+10FFFF, the last code point", "\xF4\x8F\xBF\xBF", "\x98"},
        {"F4 90 80 80 would be U+110000", "\xF4\x90\x80\x80", " error at 0"},
        {"F5 would start U+140000 and more", "\xF5\x80\x80\x80", " error at 0"},
        {"FF is never UTF-8", "\xFF", " error at 0"},
        {"a third byte out of range", "\xE1\x80\xC0", " error at 0"},
        {"a fourth byte out of range", "\xF1\x80\x80\x7F", " error at 0"},
        {"an unfinished sequence at the end", "x\xE2\x82", "x error at 1"},
        {"what came before an error is kept", "ab\xD0\x9F\xFF", "ab\xCF error at 4"},
        {"letters map to their bytes", "\xD0\x9F\xD1\x8F\xD0\x81", "\xCF\xFF\xA8"},
        {"three-byte forms that the code page has", "\xE2\x84\x96\xE2\x82\xAC", "\xB9\x88"},
        {"U+0098 is byte 0x98, so every byte round-trips", "\xC2\x98", "\x98"},
        {"a byte-order mark at the start is dropped", "\xEF\xBB\xBF\xD0\x9F", "\xCF"},
        {"only the first mark is dropped", "\xEF\xBB\xBF\xEF\xBB\xBF", "\x98"},
        {"a mark in the middle is a character", "a\xEF\xBB\xBF", "a\x98"},
        {"D0 80 is U+0400, which the code page lacks", "\xD0\x80", "\x98"},
        {"D0 8F is U+040F, the last before the letters", "\xD0\x8F", "\x8F"},
        {"D0 90 is U+0410, the first letter", "\xD0\x90", "\xC0"},
        {"D0 BF is U+043F, the last letter after D0", "\xD0\xBF", "\xEF"},
        {"D1 80 is U+0440, the first letter after D1", "\xD1\x80", "\xF0"},
        {"D1 90 is U+0450, the first after the letters", "\xD1\x90", "\x98"},
        {"D1 91 is U+0451", "\xD1\x91", "\xB8"},
        {"D1 9F is U+045F", "\xD1\x9F", "\x9F"},
        {"D1 A0 is U+0460, which the code page lacks", "\xD1\xA0", "\x98"},
        {"D1 BF is U+047F, the last after D1", "\xD1\xBF", "\x98"},
        {"D0 C0: a letter's lead, a second byte above BF", "\xD0\xC0", " error at 0"},
        {"a letter's lead, then ASCII", "\xD1z", " error at 0"},
        {"a letter's lead after a lead", "\xD0\xD0\x9F", " error at 0"},
        {"a continuation byte after a whole letter", "\xD0\x9F\x9F", "\xCF error at 2"},
        {"an empty stream", "", ""},
    };
    onEveryPath([&] {
        for (auto& c : cases) {
            SCOPED_TRACE(c.why);
            EXPECT_EQ(escaped(decode(c.input)), escaped(c.expected)) << escaped(c.input);
            // Amid letters each case falls at every place of a block of 16
            // and of 32 and across their borders; the block loops must take
            // or leave it as the plain loop does, to the byte of an error.
            for (std::size_t before = 0; before < 34; ++before) {
                std::string text = letters(before) + c.input + letters(40);
                ASSERT_EQ(escaped(decode(text)), escaped(decodeOnPlainLoop({text})))
                    << escaped(text);
            }
        }
    });
}

TEST(Utf8Decoder, MarkAtABlockBorderIsText) {
    // Only the stream's start is special, not each block's.
    onEveryPath([] {
        EXPECT_EQ(escaped(decodeInPieces({"ab",
                                          "\xEF\xBB\xBF"
                                          "c"})),
                  "ab\\x98c");
        EXPECT_EQ(escaped(decodeInPieces({"\xEF", "\xBB",
                                          "\xBF"
                                          "c"})),
                  "c");
        EXPECT_EQ(escaped(decodeInPieces({"",
                                          "\xEF\xBB\xBF"
                                          "c"})),
                  "c");
        EXPECT_EQ(escaped(decodeInPieces({"\xEF\xBB\xBF" + letters(40)})),
                  escaped(decodeInPieces({letters(40)})));
    });
}

TEST(Utf8Decoder, SplitAnywhereGivesTheSameAsWhole) {
    // Sequences of every length, a mark at the start and in the middle, and
    // one malformed text, with runs of letters long enough for the block
    // loops: cut at every place, each gives what it gives whole, the error's
    // offset included.
    onEveryPath([] {
        std::mt19937 rng(11);
        const std::string pieces[] = {
            "a",         "\xD0\x96", "\xE2\x84\x96", "\xF0\x9F\x98\x80", "\xEF\xBB\xBF",
            letters(21), letters(40)};
        std::string text = "\xEF\xBB\xBF";
        for (int i = 0; i < 40; ++i) text += pieces[rng() % std::size(pieces)];
        for (const std::string& input : {text, text + "\xE2\x28\xA1" + text}) {
            std::string whole = decode(input);
            for (std::size_t cut = 0; cut <= input.size(); ++cut) {
                SCOPED_TRACE(cut);
                ASSERT_EQ(escaped(decodeInPieces({input.substr(0, cut), input.substr(cut)})),
                          escaped(whole));
            }
            std::vector<std::string> bytes;
            for (char b : input) bytes.emplace_back(1, b);
            EXPECT_EQ(escaped(decodeInPieces(bytes)), escaped(whole)) << "one byte at a time";
        }
    });
}

TEST(Utf8Decoder, EveryCharacterOfTheCodePageComesBackAsItsByte) {
    // Alone, and between letters that the block loops take.
    onEveryPath([] {
        const std::string around = decode(letters(31));
        for (int b = 0x80; b < 0x100; ++b) {
            char32_t c = velmora::windows1251ToUnicode(static_cast<unsigned char>(b));
            std::string utf8 = c < 0x800 ? std::string{static_cast<char>(0xC0 | c >> 6),
                                                       static_cast<char>(0x80 | (c & 0x3F))}
                                         : std::string{static_cast<char>(0xE0 | c >> 12),
                                                       static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                                                       static_cast<char>(0x80 | (c & 0x3F))};
            std::string byte(1, static_cast<char>(b));
            EXPECT_EQ(escaped(decode(utf8)), escaped(byte));
            EXPECT_EQ(escaped(decode(letters(31) + utf8 + letters(31))),
                      escaped(around + byte + around));
        }
    });
}

// Random texts of the shapes the block loops meet: Russian prose, words
// between spaces, the other characters it holds now and then, and rarely a
// byte that breaks it; the same with a letter's lead or trail bytes swapped for
// their neighbours'; any bytes at all. Whole and in random pieces, each
// path decodes them as the plain loop does.
TEST(Utf8Decoder, BlockLoopsAgreeWithThePlainLoop) {
    std::mt19937 rng(1251);
    const char ascii[] = {' ', '.', '\n'};
    const std::string others[] = {"\xC2\xAB",     "\xC2\xBB",        "\xD1\x91", "\xD0\x81",
                                  "\xD1\x96",     "\xD1\xA3",        "\xD2\x90", "\xE2\x80\x94",
                                  "\xE2\x84\x96", "\xF0\x9F\x98\x80"};
    const unsigned char odd[] = {0x7F, 0x80, 0x8F, 0x90, 0xBF, 0xC0, 0xCF, 0xD0, 0xD1, 0xD2, 0xFF};
    auto randomText = [&] {
        std::string text;
        std::size_t length = rng() % 300;
        auto shape = rng() % 3;
        while (text.size() < length) {
            if (shape == 2) {
                text += static_cast<char>(rng());
                continue;
            }
            char32_t letter = 0x410 + rng() % 64;
            text +=
                {static_cast<char>(0xC0 | letter >> 6), static_cast<char>(0x80 | (letter & 0x3F))};
            if (shape == 1 && rng() % 40 == 0)
                text[text.size() - 1 - rng() % 2] = static_cast<char>(odd[rng() % std::size(odd)]);
            if (rng() % 6 == 0) text += ascii[rng() % std::size(ascii)];
            if (rng() % 40 == 0) text += others[rng() % std::size(others)];
            if (rng() % 400 == 0) text += static_cast<char>(odd[rng() % std::size(odd)]);
        }
        return text;
    };
    onEveryPath([&] {
        for (int round = 0; round < 2000; ++round) {
            std::string text = randomText();
            std::vector<std::string> pieces;
            for (std::size_t at = 0; at < text.size();) {
                std::size_t size = rng() % 80;
                pieces.push_back(text.substr(at, size));
                at += size;
            }
            ASSERT_EQ(escaped(decode(text)), escaped(decodeOnPlainLoop({text}))) << escaped(text);
            ASSERT_EQ(escaped(decodeInPieces(pieces)), escaped(decodeOnPlainLoop(pieces)))
                << escaped(text);
        }
    });
}

// A decoder that goes on after bytes read elsewhere counts them in its
// offsets, and takes a mark after them for a character.
TEST(Utf8Decoder, StartsAfterBytesReadElsewhere) {
    velmora::Utf8Decoder decoder(100);
    char out[8];
    velmora::Utf8Result r = decoder.decode("\xEF\xBB\xBF\xFF", true, out);
    EXPECT_EQ(r.written, 1u);
    EXPECT_EQ(out[0], velmora::kBeyond);
    EXPECT_EQ(r.malformedAt, 103u);
}

// The characters that stand as kBeyond, found again beside the text.
TEST(Utf8Decoder, CharactersBeyondTheCodePageAreFoundAgain) {
    const std::string text =
        "\xE2\x88\x92"
        "5\xC2\xB0 \xE2\x86\x92 \xCE\xA9 \xD3\x99 \xE4\xB8\xAD "
        "\xF0\x9F\x98\x80 \xC2\x98\xD0\x9F\xEF\xBB\xBF";
    onEveryPath([&] {
        std::string out(text.size(), '\0');
        velmora::Utf8Result r = velmora::Utf8Decoder(1).decode(text, true, out.data());
        out.resize(r.written);
        std::vector<char32_t> beyond;
        velmora::collectBeyond(text, out, beyond);
        EXPECT_EQ(escaped(out), "\\x985\\xB0 \\x98 \\x98 \\x98 \\x98 \\x98 \\x98\\xCF\\x98");
        EXPECT_EQ(beyond, (std::vector<char32_t>{0x2212, 0x2192, 0x3A9, 0x4D9, 0x4E2D, 0x1F600,
                                                 0x98, 0xFEFF}));
    });
}

#ifdef VELMORA_X86_BLOCKS
// The copying loops of a conversion that keeps UTF-8 copy the blocks of
// ASCII it leaves and of two- and three-byte sequences, and stop at the
// start of the block (of 16 or 32 bytes) that holds anything else: the
// marker U+0098, a sequence the decoder must judge, what the conversion
// changes; a sequence cut where they stop is left whole.
TEST(Utf8Decoder, CopyingLoopsTakeWhatTheConversionKeeps) {
    // 48 bytes in blocks of 16 that each end between two characters.
    std::string kept;
    for (int i = 0; i < 3; ++i)
        kept +=
            "\xD0\x9F\xC2\xAB\xE2\x80\x94"
            "abcdefghi";
    const std::string filler(32, 'z');
    const velmora::Converter uni({}), withAmp({.amp = true});
    const struct {
        const char* name;
        std::string text;
        const velmora::Converter& converter;
        std::size_t copied16, copied32;
    } cases[] = {
        {"all kept", kept + kept.substr(0, 16) + filler, uni, 96, 96},
        {"U+0098", kept + "\xC2\x98" + filler, uni, 48, 32},
        {"U+0098 after a block's end", kept.substr(0, 47) + "\xC2\x98" + filler, uni, 47, 32},
        {"four bytes", kept + "\xF0\x9F\x98\x80" + filler, uni, 48, 32},
        {"lead 0xE0", kept + "\xE0\xA4\x85" + filler, uni, 48, 32},
        {"lead 0xED", kept + "\xED\x9F\xBF" + filler, uni, 48, 32},
        {"overlong", kept + "\xC0\x80" + filler, uni, 48, 32},
        {"a lone continuation byte", kept + "\x80" + filler, uni, 48, 32},
        {"a lead without its continuation", kept + "\xD0z" + filler, uni, 48, 32},
        {"a control byte", kept + "\x01" + filler, uni, 48, 32},
        {"an escape", kept + "&" + filler, withAmp, 48, 32},
        {"a letter cut at the end", std::string(31, 'a') + "\xD0\x9F", uni, 31, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (Path path : {Path::ssse3, Path::avx2}) {
            if (!velmora::detail::pathAvailable(path)) continue;
            const char* p = c.text.data();
            const char* end = p + c.text.size();
            std::string out(c.text.size() + 32, '\0');
            const velmora::detail::PassedBlocks passed =
                path == Path::avx2
                    ? velmora::detail::passLettersAvx2(p, end, out.data(), *c.converter.keepsUtf8())
                    : velmora::detail::passLettersSsse3(p, end, out.data(),
                                                        *c.converter.keepsUtf8());
            const auto copied = static_cast<std::size_t>(passed.in - p);
            EXPECT_EQ(copied, path == Path::avx2 ? c.copied32 : c.copied16);
            EXPECT_EQ(passed.out - out.data(), passed.in - p);
            EXPECT_EQ(escaped(out.substr(0, copied)), escaped(c.text.substr(0, copied)));
            const auto trails = static_cast<std::size_t>(
                std::count_if(p, passed.in, [](char b) { return (b & 0xC0) == 0x80; }));
            EXPECT_EQ(passed.trails, trails);
        }
    }
}
#endif

}  // namespace
