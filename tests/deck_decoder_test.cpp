// The deck decoder: each rule and each malformed form as a table, pieces
// against the whole, and the conversion undone on every path.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "conversion.h"
#include "deck_decoder.h"
#include "kernels.h"
#include "support.h"

using support::escaped;
using velmora::ConversionOptions;
using velmora::EncodingMode;
using velmora::decode::Charset;
using velmora::decode::DeckDecoder;
using velmora::decode::decodeDeck;

namespace {

constexpr Charset cp1251 = Charset::windows1251;
constexpr Charset utf8 = Charset::utf8;

struct Decoded {
    std::string bytes;
    std::uint64_t referencesKept = 0;
};

// Decodes `text` in pieces cut at `cuts` (ascending offsets).
Decoded decodeInPieces(std::string_view text, Charset from, Charset to,
                       const std::vector<std::size_t>& cuts) {
    DeckDecoder decoder(to);
    decoder.setInput(from);
    Decoded d;
    std::size_t at = 0;
    auto put = [&](std::string_view piece, bool last) {
        std::string buffer(DeckDecoder::maxOutputSize(piece.size()), '\0');
        char* end = decoder.decode(piece, buffer.data());
        if (last) end = decoder.finish(end);
        d.bytes.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    };
    for (std::size_t cut : cuts) {
        put(text.substr(at, cut - at), false);
        at = cut;
    }
    put(text.substr(at), true);
    d.referencesKept = decoder.referencesKept();
    return d;
}

struct Case {
    const char* name;
    std::string input;
    std::string expected;
    Charset from = cp1251;
    Charset to = cp1251;
    std::uint64_t referencesKept = 0;
};

void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = decodeInPieces(c.input, c.from, c.to, {});
        EXPECT_EQ(escaped(d.bytes), escaped(c.expected));
        EXPECT_EQ(d.referencesKept, c.referencesKept);
    }
}

TEST(DeckDecoder, EachRule) {
    expectCases({
        {"four hex digits", "&#x041F;&#x0440;", "\xCF\xF0"},
        {"no leading zeros", "&#x41F;&#x440;", "\xCF\xF0"},
        {"decimal", "&#1055;&#1088;", "\xCF\xF0"},
        {"hex digits in either case", "&#x44f;&#x44F;", "\xFF\xFF"},
        {"leading zeros without end", "&#x0000000000041F;&#00001055;", "\xCF\xCF"},
        {"ASCII by reference", "&#x27;&#39;&#x41;", "''A"},
        {"the table's other characters", "&#x0401;&#x0451;&#x00A9;&#x2116;", "\xA8\xB8\xA9\xB9"},
        {"WML's entities", "&quot;&amp;&apos;&lt;&gt;&nbsp;&shy;", "\"&'<>\xA0\xAD"},
        {"entities in UTF-8", "&nbsp;&shy;&#x41F;", "\xC2\xA0\xC2\xAD\xD0\x9F", cp1251, utf8},
        {"beyond the code page in UTF-8", "&#x2192;&#128512;", "\xE2\x86\x92\xF0\x9F\x98\x80",
         cp1251, utf8},
        {"the letters' bounds", "&#x040F;&#x0410;&#x044F;&#x0450;&#x043f;&#x043F",
         "\x8F\xC0\xFF&#x0450;\xEF&#x043F", cp1251, cp1251, 1},
        {"the letters' bounds in UTF-8", "&#x040F;&#x0410;&#x043F;&#x0440;&#x044F;&#x0450;",
         "\xD0\x8F\xD0\x90\xD0\xBF\xD1\x80\xD1\x8F\xD1\x90", cp1251, utf8},
        {"$$ is one $", "$$10 $$$ $$$$", "$10 $$ $$"},
        {"a lone $ passes", "$ $x $(x) 5$", "$ $x $(x) 5$"},
        {"an escaped reference is one level undone", "&amp;#x41F; &amp;amp;", "&#x41F; &amp;"},
        {"beyond the code page stays the reference it was", "&#x2192; &#8594; &#x1F600;",
         "&#x2192; &#8594; &#x1F600;", cp1251, cp1251, 3},
        {"Windows-1251 text to UTF-8", "\xCF\x98\xB9\x88 \x01\t",
         "\xD0\x9F\xC2\x98\xE2\x84\x96\xE2\x82\xAC \x01\t", cp1251, utf8},
        {"UTF-8 text to Windows-1251", "\xD0\x9F\xC2\x98\xE2\x84\x96 &#x41F;", "\xCF\x98\xB9 \xCF",
         utf8, cp1251},
        {"UTF-8 beyond the code page becomes a reference",
         "\xE2\x86\x92 \xC4\x80 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
         "&#x2192; &#x0100; &#x1F600; &#x10FFFF;", utf8, cp1251, 4},
        {"UTF-8 to UTF-8 passes", "\xE2\x86\x92\xD0\x9F&#x41F;", "\xE2\x86\x92\xD0\x9F\xD0\x9F",
         utf8, utf8},
        {"control characters pass", "\x01\x0C\x7F\r\n", "\x01\x0C\x7F\r\n"},
    });
}

TEST(DeckDecoder, MalformedReferencesPassUnchanged) {
    const std::string tooLong = "&#x" + std::string(velmora::markup::kLookahead, '0') + "41F;";
    expectCases({
        {"no digits", "&#x; &#; &#x", "&#x; &#; &#x"},
        {"no character", "&#0; &#x0; &#x1; &#xD800; &#xDFFF; &#xFFFE; &#x110000;",
         "&#0; &#x0; &#x1; &#xD800; &#xDFFF; &#xFFFE; &#x110000;"},
        {"far too large", "&#99999999999999999999; &#xFFFFFFFFFFFF41F;",
         "&#99999999999999999999; &#xFFFFFFFFFFFF41F;"},
        {"a capital X", "&#X41F;", "&#X41F;"},
        {"not a digit of its base", "&#x41G; &#1A; &#-1;", "&#x41G; &#1A; &#-1;"},
        {"no semicolon", "&#x41F &#x41F", "&#x41F &#x41F"},
        {"an entity WML lacks", "&copy; &AMP; &Amp; &ampx; &nbsp",
         "&copy; &AMP; &Amp; &ampx; &nbsp"},
        {"a bare &", "& &; &&amp; a&", "& &; && a&"},
        {"longer than the reader looks", tooLong, tooLong},
        {"a space inside", "&# x41F; &#x 41F; & amp;", "&# x41F; &#x 41F; & amp;"},
    });
}

// Texts made of the pieces references and "$$" are made of, cut short and
// put together in every way.
std::string randomDeck(std::mt19937& rng, std::size_t pieces) {
    static const char* const kPieces[] = {
        "&",      "#",     "x",        "X",   ";",     "$",        "$$",      "0",
        "4",      "1F",    "a",        "amp", "&amp;", "&#x041F;", "&#1055;", "&#x2192;",
        "&quot;", "&nbsp", "&#xD800;", " ",   "\xCF",  "\xD0\x9F", "\x01",
    };
    std::string text;
    while (pieces-- > 0) text += kPieces[rng() % std::size(kPieces)];
    return text;
}

TEST(DeckDecoder, PiecesGiveTheSameAsTheWhole) {
    std::mt19937 rng(18);
    for (int round = 0; round < 300; ++round) {
        std::string text = randomDeck(rng, 1 + rng() % 20);
        Charset to = round % 2 ? utf8 : cp1251;
        Decoded whole = decodeInPieces(text, cp1251, to, {});
        SCOPED_TRACE(escaped(text));
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            Decoded cutOnce = decodeInPieces(text, cp1251, to, {cut});
            ASSERT_EQ(escaped(cutOnce.bytes), escaped(whole.bytes)) << cut;
            ASSERT_EQ(cutOnce.referencesKept, whole.referencesKept) << cut;
        }
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0; at < text.size(); at += rng() % 4) cuts.push_back(at);
        EXPECT_EQ(escaped(decodeInPieces(text, cp1251, to, cuts).bytes), escaped(whole.bytes));
    }
}

// Runs `check` once on each conversion path this processor has.
template <class Check>
void onEveryPath(Check check) {
    using velmora::detail::Path;
    const Path before = velmora::detail::currentPath();
    for (Path path : {Path::scalar, Path::ssse3, Path::avx2}) {
        if (!velmora::detail::usePath(path)) continue;
        SCOPED_TRACE(static_cast<int>(path));
        check();
    }
    velmora::detail::usePath(before);
}

// A Windows-1251 text of the bytes `mode` keeps: in the reference modes the
// letters, Ё, ё, the table's other characters and ASCII; in `uni` every byte
// but the control characters the conversion drops. The escaped characters
// and the makings of references come often.
std::string randomText(std::mt19937& rng, EncodingMode mode, std::size_t size) {
    static const std::string kOften = "&$\"'<>;#x0123456789abcdefABCDEFquotamp \r\n\t";
    static const std::string kTable = "\xA8\xB8\xA9\xAE\xB0\xB9";
    std::string text;
    while (text.size() < size) {
        unsigned pick = rng() % 4;
        unsigned char c;
        if (pick == 0) {
            c = static_cast<unsigned char>(kOften[rng() % kOften.size()]);
        } else if (pick == 1) {
            c = static_cast<unsigned char>(0xC0 + rng() % 64);
        } else if (pick == 2 && mode != EncodingMode::uni) {
            c = static_cast<unsigned char>(kTable[rng() % kTable.size()]);
        } else {
            c = static_cast<unsigned char>(rng() % 256);
            if (velmora::isDroppedControl(c)) continue;
            if (mode != EncodingMode::uni && c >= 0x80) continue;
        }
        text += static_cast<char>(c);
    }
    return text;
}

TEST(DeckDecoder, UndoesTheConversion) {
    // Every set of escapes that holds "&" and "$": without them a text's own
    // "&#x41F;" or "$$" could not be told from the conversion's.
    std::vector<ConversionOptions> sets;
    for (EncodingMode mode : {EncodingMode::nul, EncodingMode::cif, EncodingMode::uni})
        for (int extra = 0; extra < 8; ++extra)
            sets.push_back({.amp = true,
                            .dollar = true,
                            .quote = (extra & 1) != 0,
                            .apostr = (extra & 2) != 0,
                            .bolmen = (extra & 4) != 0,
                            .mode = mode});
    onEveryPath([&] {
        std::mt19937 rng(1055);
        for (const ConversionOptions& options : sets) {
            for (int round = 0; round < 20; ++round) {
                std::string text = randomText(rng, options.mode, rng() % 200);
                std::string converted = velmora::convertText(text, options);
                std::string asUtf8 = velmora::encodeOutput(text, EncodingMode::uni);
                Charset in = options.mode == EncodingMode::uni ? utf8 : cp1251;
                SCOPED_TRACE(escaped(text) + " mode " + std::to_string(int(options.mode)));
                ASSERT_EQ(escaped(decodeDeck(converted, in, cp1251)), escaped(text));
                ASSERT_EQ(escaped(decodeDeck(converted, in, utf8)), escaped(asUtf8));
            }
        }
    });
}

}  // namespace
