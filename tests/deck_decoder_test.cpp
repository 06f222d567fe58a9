// The deck decoder: each rule and each malformed form as a table, pieces
// against the whole, and the conversion undone on every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "conversion.h"
#include "deck_check.h"
#include "deck_decoder.h"
#include "every_path.h"
#include "in_pieces.h"
#include "support.h"

using support::escaped;
using velmora::ConversionOptions;
using velmora::EncodingMode;
using velmora::decode::Charset;
using velmora::decode::DeckDecoder;
using velmora::decode::decodeDeck;

namespace {

// Short names keep the case tables narrow; cp1251 is also the default for both ends of a Case.
constexpr Charset cp1251 = Charset::windows1251;
constexpr Charset utf8 = Charset::utf8;

struct Decoded {
    std::string bytes;
    std::uint64_t referencesKept = 0;
};

// Decodes `text` in pieces cut at `cuts` (ascending offsets).
Decoded decodeInPieces(std::string_view text, Charset from, Charset to,
                       const std::vector<std::size_t>& cuts) {
    // One decoder takes all the pieces, since a reference or a "$$" split by a cut must be held
    // back until the next piece completes it.
    DeckDecoder decoder(to);
    decoder.setInput(from);
    Decoded d;
    inPieces(text, cuts, [&](std::string_view piece, bool last) {
        // The bound is asked for the piece alone, yet it must also have room for what earlier
        // pieces left pending and, on the last piece, for what finish adds.
        std::string buffer(DeckDecoder::maxOutputSize(piece.size()), '\0');
        // decode returns the end of what it wrote; the rest of the buffer is filler and is not
        // appended.
        char* end = decoder.decode(piece, buffer.data());
        // finish writes on from where decode stopped. It releases what was still waiting for more
        // input, such as a text that ends in "&#x".
        if (last) end = decoder.finish(end);
        d.bytes.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    });
    // Read after finish, so that the count covers the whole text.
    d.referencesKept = decoder.referencesKept();
    return d;
}

// A row names only what differs from the usual case: Windows-1251 in and out, and no reference
// kept.
struct Case {
    const char* name;
    std::string input;
    std::string expected;
    Charset from = cp1251;
    Charset to = cp1251;
    std::uint64_t referencesKept = 0;
};

// No cuts, so each text goes through as one piece; the tests on pieces compare with that result.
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
        {"the letters' bounds without the zero", "&#x40F;&#x410;&#x44F;&#x450;&#x43f;&#x43F",
         "\x8F\xC0\xFF&#x450;\xEF&#x43F", cp1251, cp1251, 1},
        {"the letters' bounds without the zero in UTF-8",
         "&#x40F;&#x410;&#x43F;&#x440;&#x44F;&#x450;",
         "\xD0\x8F\xD0\x90\xD0\xBF\xD1\x80\xD1\x8F\xD1\x90", cp1251, utf8},
        {"both widths in one run", "&#x41F;&#x0440;&#x438;&#x0432;&#x435;&#x442;",
         "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {"a run cut short by a near miss", "&#x41F;&#x4G0;&#x41F;&#x04F;&#x041F;&#x44F",
         "\xCF&#x4G0;\xCF\x4F\xCF&#x44F"},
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

// What is not a well-formed reference to a permitted character passes byte for byte, and
// referencesKept stays 0 in every row. A failed start must not swallow what follows it: in
// "&&amp;" the first "&" passes and the reference after it is still decoded, giving "&&".
TEST(DeckDecoder, MalformedReferencesPassUnchanged) {
    // The value is that of an ordinary letter, but the zeros alone fill kLookahead, so the
    // semicolon lies beyond what the reader looks at. Leading zeros are accepted only within that
    // limit.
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

TEST(DeckDecoder, MarkupKeepsWhatTheDeckNeeds) {
    struct MarkupCase {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"text and values decoded", "<p title=\"&#x41F;&quot;\">&#x041F;&quot;&apos;&nbsp;</p>",
         "<p title=\"\xCF&quot;\">\xCF\"'\xA0</p>"},
        {"what would start markup stays", "&amp;&lt;&gt;&#x26;&#60;&#x3E;&#x24;&#x5D;]>",
         "&amp;&lt;&gt;&#x26;&#60;&#x3E;&#x24;&#x5D;]>"},
        {"a value's own quote stays, the other one goes",
         "<a b=\"&quot;&#x27;\" c='&apos;&#x22;'/>", "<a b=\"&quot;'\" c='&apos;\"'/>"},
        {"what an XML parser would normalise stays", "<a b=\"&#x9;&#xA;&#xD;\">&#x9;&#xA;&#xD;</a>",
         "<a b=\"&#x9;&#xA;&#xD;\">\t\n&#xD;</a>"},
        {"variables and $$ stay", "$$ $(a:e) <a href=\"?x=$$&amp;y=$z\"/>",
         "$$ $(a:e) <a href=\"?x=$$&amp;y=$z\"/>"},
        {"tags, declarations and CDATA sections stay",
         "<?xml version=\"1.0\"?><!DOCTYPE wml><![CDATA[&#x41F;]]>&#x41F;",
         "<?xml version=\"1.0\"?><!DOCTYPE wml><![CDATA[&#x41F;]]>\xCF"},
        // What --markup wrote for the letters of a comment becomes them
        // again; a reference to ASCII stays, as it might end the comment.
        {"a comment's letters come back",
         "<!-- &#x41F;&#x0440; &#x2D;&#x2D;&#x3E; &#1072; &amp; -->",
         "<!-- \xCF\xF0 &#x2D;&#x2D;&#x3E; \xE0 &amp; -->"},
        {"a comment's reference to what Windows-1251 lacks stays", "<!-- &#x2192; -->",
         "<!-- &#x2192; -->"},
        {"malformed forms stay", "&#0; &copy; & $ < &#xD800;", "&#0; &copy; & $ < &#xD800;"},
        {"a tag never closed is text", "<p a=\"&#x41F;", "<p a=\"\xCF"},
        {"after a < that is text no ASCII comes to close it",
         "<a b=\"c &quot;&#x41F;> <b c&#x3D;\"d\"&#x20;>",
         "<a b=\"c &quot;\xCF> <b c&#x3D;\"d\"&#x20;>"},
        {"control characters go first", "<p\x01>&#x41F;\x0C</p>", "<p>\xCF</p>"},
    };
    for (const MarkupCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escaped(decodeDeck(c.input, cp1251, cp1251, true)), escaped(c.expected));
    }
    // The declaration comes to name what the decoded deck is in.
    const std::string declared = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>&#x41F;";
    EXPECT_EQ(decodeDeck(declared, cp1251, cp1251, true),
              "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\xCF");
    EXPECT_EQ(decodeDeck(declared, cp1251, utf8, true),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\xD0\x9F");
    EXPECT_EQ(decodeDeck("<?xml version='1.0' encoding='cp1251'?>", cp1251, utf8, true),
              "<?xml version='1.0' encoding='utf-8'?>");
    // What names no encoding may hold markup, and is left as it is.
    EXPECT_EQ(decodeDeck("<?xml version='1.0' encoding='a <b'?>", cp1251, cp1251, true),
              "<?xml version='1.0' encoding='a <b'?>");
    // A UTF-8 character that Windows-1251 lacks leaves a CDATA section for
    // its reference, which would not be one inside.
    EXPECT_EQ(decodeDeck("<![CDATA[a\xE2\x86\x92"
                         "b]]>\xE2\x86\x92",
                         utf8, cp1251, true),
              "<![CDATA[a]]>&#x2192;<![CDATA[b]]>&#x2192;");
}

// With followInput the output charset stays open while only ASCII has been written. Raw bytes
// beyond ASCII settle it on the input's charset, a reference beyond ASCII on the fallback, and a
// declaration on the charset it names. Once settled it holds: after "&#x0410;" has chosen UTF-8,
// the Windows-1251 byte 0xCF comes out as 0xD0 0x9F. The piece is looked at as a whole, so in
// "&#x41F;" followed by raw UTF-8 the raw bytes decide for the reference before them.
TEST(DeckDecoder, OutputFollowsTheInputUntilACharacterMustBeWritten) {
    struct Piece {
        // Each piece has its own charset, since the input may change between the pieces of one
        // text.
        Charset from;
        std::string bytes;
    };
    struct FollowCase {
        const char* name;
        // Used only when a character beyond ASCII has to be written before the input or a
        // declaration has settled the charset.
        Charset fallback;
        bool markup;
        std::vector<Piece> pieces;
        std::string expected;
    } cases[] = {
        {"ASCII and references to ASCII leave it open",
         cp1251,
         false,
         {{cp1251, "&amp; &#x41; $$ "}, {utf8, "\xD0\x9F&#x41F;"}},
         "& A $ \xD0\x9F\xD0\x9F"},
        {"a letter by reference settles it on the fallback",
         utf8,
         false,
         {{cp1251, "&#x0410;"}, {cp1251, "\xCF"}},
         "\xD0\x90\xD0\x9F"},
        {"so does any other character beyond ASCII",
         cp1251,
         false,
         {{cp1251, "&nbsp;"}, {utf8, "\xD0\x9F"}},
         "\xA0\xCF"},
        {"a piece beyond ASCII settles it before its references",
         cp1251,
         false,
         {{utf8, "&#x41F;\xD0\x9F"}},
         "\xD0\x9F\xD0\x9F"},
        {"the declaration settles it",
         cp1251,
         true,
         {{cp1251, "<?xml version=\"1.0\" encoding=\"utf-8\"?>&#x41F;"}},
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\xD0\x9F"},
    };
    for (const FollowCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeckDecoder decoder(c.fallback, c.markup);
        // Called before the first piece, while nothing has been written that would tie the output
        // to a charset.
        decoder.followInput();
        std::string out;
        for (const Piece& piece : c.pieces) {
            std::string buffer(DeckDecoder::maxOutputSize(piece.bytes.size()), '\0');
            decoder.setInput(piece.from);
            // Both arguments are pointers, so append takes the range from the start of the buffer
            // to the end decode returns.
            out.append(buffer.data(), decoder.decode(piece.bytes, buffer.data()));
        }
        // The bound for an empty piece must still leave room for what finish releases.
        std::string buffer(DeckDecoder::maxOutputSize(0), '\0');
        out.append(buffer.data(), decoder.finish(buffer.data()));
        EXPECT_EQ(escaped(out), escaped(c.expected));
    }
}

// Texts made of the pieces references and "$$" are made of, cut short and
// put together in every way.
std::string randomDeck(std::mt19937& rng, std::size_t pieces) {
    // Neighbours can join into references that no single piece holds: "&", "#", "x", "4", "1F" and
    // ";" in a row make "&#x41F;". Whole references, near misses and bytes beyond ASCII stand
    // between them.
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
        // Alternates the output charset, so that both the one-byte and the longer forms are
        // written across cuts.
        Charset to = round % 2 ? utf8 : cp1251;
        Decoded whole = decodeInPieces(text, cp1251, to, {});
        SCOPED_TRACE(escaped(text));
        // From 0 to the size inclusive, so an empty first and an empty last piece are tried too.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            Decoded cutOnce = decodeInPieces(text, cp1251, to, {cut});
            ASSERT_EQ(escaped(cutOnce.bytes), escaped(whole.bytes)) << cut;
            // A reference split by the cut must be counted once, not once for each piece it
            // touches.
            ASSERT_EQ(cutOnce.referencesKept, whole.referencesKept) << cut;
        }
        std::vector<std::size_t> cuts;
        // A step of 0 repeats an offset and so gives an empty piece, which must change nothing;
        // the other steps leave pieces of one to three bytes, shorter than any reference.
        for (std::size_t at = 0; at < text.size(); at += rng() % 4) cuts.push_back(at);
        EXPECT_EQ(escaped(decodeInPieces(text, cp1251, to, cuts).bytes), escaped(whole.bytes));
    }
}

// A Windows-1251 text of the bytes `mode` keeps: in the reference modes the
// letters, Ё, ё, the table's other characters and ASCII; in `uni` every byte
// but the control characters the conversion drops. The escaped characters
// and the makings of references come often.
std::string randomText(std::mt19937& rng, EncodingMode mode, std::size_t size) {
    // Digits, hex letters and the letters of the entity names, so that the text itself often holds
    // something close to a reference, which the conversion must escape and the decoder must give
    // back.
    static const std::string kOften = "&$\"'<>;#x0123456789abcdefABCDEFquotamp \r\n\t";
    static const std::string kTable = "\xA8\xB8\xA9\xAE\xB0\xB9";
    std::string text;
    while (text.size() < size) {
        // In uni pick 2 falls through to the last branch, so there half of the draws are taken
        // from the whole byte range.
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
            // A rejected byte is drawn again and the text does not grow, so the result has exactly
            // `size` bytes.
            if (velmora::isDroppedControl(c)) continue;
            // In the reference modes bytes beyond ASCII may come only from the two branches above.
            // Others, such as the guillemets, become "_" there and could not be recovered.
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
    // Three modes times the eight settings of the other escapes make 24 sets; extra = 5, for
    // instance, turns on quote and bolmen. lat stays off, because a Cyrillic letter replaced by
    // its Latin look-alike cannot be told from a real Latin one.
    for (EncodingMode mode : {EncodingMode::nul, EncodingMode::cif, EncodingMode::uni})
        for (int extra = 0; extra < 8; ++extra)
            sets.push_back({.amp = true,
                            .dollar = true,
                            .quote = (extra & 1) != 0,
                            .apostr = (extra & 2) != 0,
                            .bolmen = (extra & 4) != 0,
                            .mode = mode});
    onEveryPath([&] {
        // Seeded inside the lambda, so every path has the same texts to undo.
        std::mt19937 rng(1055);
        for (const ConversionOptions& options : sets) {
            for (int round = 0; round < 20; ++round) {
                std::string text = randomText(rng, options.mode, rng() % 200);
                std::string converted = velmora::convertText(text, options);
                // The expected UTF-8 is the plain encoding of the text: no escapes, and nothing
                // dropped, as randomText leaves out the control characters the conversion would
                // drop.
                std::string asUtf8 = velmora::encodeOutput(text, EncodingMode::uni);
                // nul and cif write only ASCII, which reads the same in either charset; uni writes
                // UTF-8 and has to be read as such.
                Charset in = options.mode == EncodingMode::uni ? utf8 : cp1251;
                SCOPED_TRACE(escaped(text) + " mode " + std::to_string(int(options.mode)));
                ASSERT_EQ(escaped(decodeDeck(converted, in, cp1251)), escaped(text));
                ASSERT_EQ(escaped(decodeDeck(converted, in, utf8)), escaped(asUtf8));
            }
        }
    });
}

// WML-like text from pieces that end and start constructs in every way,
// with references of every kind in text and in values.
std::string randomDeck(std::mt19937& rng, std::size_t pieces, bool letters) {
    // Complete constructs stand beside bare openers and closers, so that a comment, a CDATA
    // section or a value may open in one piece and close many pieces later, or not at all.
    static const char* const kPieces[] = {
        "<p>",
        "</p>",
        "<a href=\"?a=1&b=2\">",
        "<br/>",
        "<!-- c -- &#x41F; -->",
        "<![CDATA[x]]y]]>",
        "&amp;",
        "&#x41F;",
        "&#x3C;",
        "&#x22;",
        "&#x27;",
        "&#xD;",
        "&#x9;",
        "&quot;",
        "&apos;",
        "&#0;",
        "&copy;",
        "&",
        "$",
        "$$",
        "$(v:e)",
        "$name",
        "<",
        ">",
        "\"",
        "'",
        "]]>",
        "<?xml version=\"1.0\"?>",
        "<!DOCTYPE wml>",
        "--",
        "\r\n",
        "\x0C",
        " ",
        "<p title='it\"s &x $y &#x41F;'>",
        "<a b=\"&#x27;&quot;\">",
        "<!--",
        "-->",
        "<![CDATA[",
        "</",
        "<a",
        "=\"",
    };
    std::string text;
    while (pieces-- > 0) {
        text += kPieces[rng() % std::size(kPieces)];
        // When `letters` is false the random number is not drawn either, so the two settings give
        // different sequences from the same seed.
        if (letters && rng() % 3 == 0) text += "\xCF\xF0\xA8";
    }
    return text;
}

// A deck as an XML parser and the deck check see it, in UTF-8: the markup
// between \x01 and \x02, the text with its references read; and what the
// check finds, without places, and but for its word on a deck that
// declares no encoding when `charset` is Windows-1251.
struct AsRead {
    std::string read;
    // A multiset, so that the same message found twice counts twice, while the order of finding
    // does not matter.
    std::multiset<std::string> found;
};
AsRead asRead(std::string_view deck, Charset charset) {
    struct Sink final : velmora::markup::SpanSink {
        Charset charset;
        std::string read;
        bool inComment = false;
        std::string inUtf8(std::string_view bytes) const {
            return charset == Charset::utf8 ? std::string(bytes)
                                            : velmora::encodeOutput(bytes, EncodingMode::uni);
        }
        void span(const velmora::markup::Span& span) override {
            using velmora::markup::SpanKind;
            bool reference = span.kind == SpanKind::reference && span.bytes.starts_with('&') &&
                             span.fault == velmora::markup::Fault::none;
            if (span.kind == SpanKind::opening && span.bytes.starts_with("<!--")) inComment = true;
            if (span.kind == SpanKind::text || span.kind == SpanKind::cdata)
                read += inUtf8(span.bytes);
            else if (reference)
                read += decodeDeck(span.bytes, charset, Charset::utf8);
            else if (inComment && span.kind == SpanKind::markup)
                read.append("\x01").append(lettersOf(inUtf8(span.bytes))).append("\x02");
            else
                read.append("\x01").append(inUtf8(span.bytes)).append("\x02");
            if (span.kind == SpanKind::markup && span.bytes.ends_with("-->")) inComment = false;
        }
        // A comment as it reads: its references to characters beyond ASCII
        // as those characters (the markup conversion wrote them so).
        static std::string lettersOf(const std::string& comment) {
            std::string out;
            for (std::size_t i = 0; i < comment.size(); ++i) {
                const std::size_t end = comment.find(';', i);
                if (comment.compare(i, 3, "&#x") == 0 && end != std::string::npos &&
                    end - i <= 10) {
                    const char32_t c = std::stoul(comment.substr(i + 3, end - i - 3), nullptr, 16);
                    if (c >= 0x80) {
                        out += velmora::encodeOutput(
                            std::string(1, static_cast<char>(velmora::unicodeToWindows1251(c))),
                            EncodingMode::uni);
                        i = end;
                        continue;
                    }
                }
                out += comment[i];
            }
            return out;
        }
    } sink;
    sink.charset = charset;
    std::string scratch;
    velmora::markup::Reader reader;
    reader.read(velmora::markup::withoutControls(deck, scratch), sink);
    reader.finish(sink);
    // The check reads Windows-1251, so a UTF-8 deck (of characters the code
    // page has) goes back to it first.
    std::string bytes(deck);
    if (charset == Charset::utf8) {
        bytes.clear();
        for (std::size_t i = 0; i < deck.size(); ++i) {
            auto lead = static_cast<unsigned char>(deck[i]);
            char32_t c = lead;
            if (lead >= 0xE0) {
                c = (lead & 0x0F) << 12 | (deck[i + 1] & 0x3F) << 6 | (deck[i + 2] & 0x3F);
                i += 2;
            } else if (lead >= 0xC0) {
                c = (lead & 0x1F) << 6 | (deck[i + 1] & 0x3F);
                i += 1;
            }
            bytes += static_cast<char>(velmora::unicodeToWindows1251(c));
        }
    }
    std::multiset<std::string> found;
    velmora::markup::DeckChecker checker([&](const velmora::markup::Finding& f) {
        if (charset == Charset::utf8 || f.message.find("declares no encoding") == std::string::npos)
            found.insert(f.message);
    });
    checker.read(bytes, charset == Charset::utf8 ? velmora::markup::FileCharset::utf8
                                                 : velmora::markup::FileCharset::windows1251);
    checker.finish();
    return {sink.read, found};
}

TEST(DeckDecoder, MarkupUndoesTheMarkupConversion) {
    // With --markup on both sides the decoded deck holds the same markup,
    // reads as the same text and has no fault the converted one lacks.
    onEveryPath([&] {
        std::mt19937 rng(1040);
        for (EncodingMode mode : {EncodingMode::nul, EncodingMode::cif, EncodingMode::uni}) {
            for (int round = 0; round < 150; ++round) {
                // The round number runs through the eight settings of quote, apostr and bolmen;
                // amp and dollar stay on, as without them the conversion could not be undone.
                int extra = round % 8;
                ConversionOptions options{.amp = true,
                                          .dollar = true,
                                          .quote = (extra & 1) != 0,
                                          .apostr = (extra & 2) != 0,
                                          .bolmen = (extra & 4) != 0,
                                          .mode = mode};
                std::string text = randomDeck(rng, 1 + rng() % 12, true);
                std::string converted = velmora::markup::convertMarkup(text, options);
                Charset in = mode == EncodingMode::uni ? utf8 : cp1251;
                SCOPED_TRACE(escaped(text) + " mode " + std::to_string(int(mode)));
                for (Charset to : {cp1251, utf8}) {
                    std::string decoded = decodeDeck(converted, in, to, true);
                    // Each deck is read in its own charset: the converted one in `in`, the decoded
                    // one in `to`. A multiset iterates in sorted order, which std::includes below
                    // relies on.
                    AsRead before = asRead(converted, in), after = asRead(decoded, to);
                    ASSERT_EQ(escaped(after.read), escaped(before.read));
                    // A reference outside the root element is text there, but
                    // the character may be white space: the check may find less.
                    ASSERT_TRUE(std::includes(before.found.begin(), before.found.end(),
                                              after.found.begin(), after.found.end()))
                        << escaped(decoded);
                }
            }
        }
    });
}

TEST(DeckDecoder, MarkupPiecesGiveTheSameAsTheWhole) {
    std::mt19937 rng(1041);
    for (int round = 0; round < 150; ++round) {
        // Every other text has Cyrillic letters among its pieces, the rest only what the pieces
        // themselves hold.
        std::string text = randomDeck(rng, 1 + rng() % 10, round % 2 == 0);
        std::string whole = decodeDeck(text, cp1251, utf8, true);
        SCOPED_TRACE(escaped(text));
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            // setInput is not called, so this relies on a new decoder taking its input as
            // Windows-1251, the charset `whole` was decoded from.
            DeckDecoder decoder(utf8, true);
            // Both decode calls and finish write one after the other into this single buffer. Each
            // piece is no longer than the text, so twice the bound for the whole text covers the
            // two.
            std::string out(2 * DeckDecoder::maxOutputSize(text.size()), '\0');
            char* end = decoder.decode(std::string_view(text).substr(0, cut), out.data());
            // Goes on from the end the first call returned, which leaves no gap in the output even
            // when the first piece ended inside a tag or a reference.
            end = decoder.decode(std::string_view(text).substr(cut), end);
            end = decoder.finish(end);
            ASSERT_EQ(escaped(std::string(out.data(), end)), escaped(whole)) << cut;
        }
    }
}

// Whole, the decoder reads the text and the letters' references between
// markup past the reader; byte by byte, the reader reads each of them. Both
// must give the same, wherever the letters stand next to markup.
TEST(DeckDecoder, MarkupTextReadPastTheReaderAsTheReaderReadsIt) {
    std::vector<std::string> decks = {
        "&#x041F;<p>&#x0440;</p>&#x438;",
        "&#x41F;&#x0440;<a href=\"&#x41F;\" t='&#x27;'>&#x438;</a>",
        "&#x41F; <a b=\"x>y &#x041F;\">&#x440;",
        "&#x41F;<!-- &#x41F; > &#x440; -- -->&#x438;",
        "&#x41F;<![CDATA[&#x41F;]]>&#x440;]]&#x438;]",
        "&#x41F;< &#x41F;&#x22;&#x3D;&#x20;x=\"&#x440;\">",
        "&#x41F;$$&#x440;$(a:e)&#x438;$&#x432;&amp;&#x435;&copy;&#x442;",
        "<!DOCTYPE wml [<!ENTITY e \"x\">]>&#x41F;&e;&#x440;<p a=\"&e;&#x41F;\"/>",
        "&#x41F;<?php echo '&#x41F;>'; ?>&#x440;",
    };
    std::mt19937 rng(2207);
    for (int round = 0; round < 60; ++round) decks.push_back(randomDeck(rng, 1 + rng() % 10, true));
    for (const std::string& deck : decks) {
        SCOPED_TRACE(escaped(deck));
        for (Charset to : {cp1251, utf8}) {
            DeckDecoder decoder(to, true);
            std::string out(2 * DeckDecoder::maxOutputSize(deck.size()), '\0');
            char* end = out.data();
            for (char c : deck) end = decoder.decode(std::string_view(&c, 1), end);
            end = decoder.finish(end);
            EXPECT_EQ(escaped(std::string(out.data(), end)),
                      escaped(decodeDeck(deck, cp1251, to, true)));
        }
    }
}

}  // namespace
