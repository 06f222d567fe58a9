// The filter's input in-process: each charset's reader, the detection of
// --from=auto and the byte-order mark, fed in pieces of every size.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "charset_detection.h"
#include "charsets.h"
#include "conversion.h"
#include "every_path.h"
#include "input.h"
#include "support.h"
#include "utf16_units.h"
#include "utf8.h"

namespace {

using support::escaped;
using velmora::Charset;
using velmora::filter::Block;
using velmora::filter::DirectConversion;
using velmora::filter::InputError;
using velmora::filter::kBlock;
using velmora::filter::Reader;
using velmora::filter::Reading;

// An input whose reads bring at most `piece` bytes each, as a slow pipe does.
class Pieces : public velmora::filter::Source {
public:
    Pieces(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
    std::size_t readSome(char* buffer, std::size_t size) override {
        const std::size_t n = std::min({size, piece_, bytes_.size() - at_});
        std::copy_n(bytes_.data() + at_, n, buffer);
        at_ += n;
        if (n == 0) ++ends_;
        return n;
    }
    int ends() const { return ends_; }

private:
    std::string_view bytes_;
    std::size_t piece_;
    std::size_t at_ = 0;
    int ends_ = 0;
};

// All that a reader hands over, and how it ended.
struct Read {
    Charset charset = Charset::automatic;
    std::string text;  // kBeyond as "\x98"
    std::u32string beyond;
    std::string asRead;
    std::string error;          // the message, without the name
    std::size_t toldAscii = 0;  // the bytes of the blocks said to be ASCII
    bool operator==(const Read&) const = default;
};

Read readAll(std::string_view bytes, std::size_t piece, Reading reading = {}) {
    Pieces source(bytes, piece);
    Reader reader(source, "in", reading);
    Read read;
    try {
        Block block;
        while (reader.next(block)) {
            EXPECT_LE(block.text.size(), kBlock);
            if (block.ascii) {
                EXPECT_EQ(velmora::firstBeyondAscii(block.text), block.text.size());
                read.toldAscii += block.text.size();
            }
            read.text += block.text;
            read.beyond.append(block.beyond.begin(), block.beyond.end());
            read.asRead += block.asRead;
        }
    } catch (const InputError& e) {
        read.error = std::string(e.what()).substr(4);
    }
    read.charset = reader.charset();
    EXPECT_LE(source.ends(), 1) << "the end is asked for once";
    return read;
}

// A long text shown by its start, its size and where it first differs.
std::string shown(std::string_view bytes) {
    return escaped(bytes.substr(0, 120)) +
           (bytes.size() > 120 ? "... (" + std::to_string(bytes.size()) + " bytes)" : "");
}

std::string firstDifference(std::string_view a, std::string_view b) {
    const auto at = static_cast<std::size_t>(
        std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
    return "differ at " + std::to_string(at) + ": " + shown(a.substr(at)) + " / " +
           shown(b.substr(at));
}

// The bytes of `windows1251Text` in an 8-bit charset that holds them all.
std::string inCharset(std::string_view windows1251Text, Charset charset) {
    const velmora::EightBitTable& table = velmora::eightBitTable(charset);
    std::string out;
    for (char c : windows1251Text) {
        const char32_t u = velmora::windows1251ToUnicode(static_cast<unsigned char>(c));
        int byte = 0;
        while (byte < 256 && table.unicode[byte] != u) ++byte;
        out += static_cast<char>(byte);
    }
    return out;
}

const std::string kPrivet = "\xCF\xF0\xE8\xE2\xE5\xF2";  // Привет
const std::string kPrivetUtf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";

// What a case should give: a Read, with no error unless one is named.
struct Expected : Read {
    Expected(Charset charset, std::string text, std::u32string beyond, std::string asRead,
             std::string error = "")
        : Read{charset, std::move(text), std::move(beyond), std::move(asRead), std::move(error)} {}
};

struct Case {
    const char* name;
    std::string input;
    Reading reading;
    Expected expected;
};

// A deck that declares a charset the filter cannot read it in.
Case refusedDeclaration(const std::string& name) {
    return {"a declaration of a charset it cannot read",
            "<?xml version=\"1.0\" encoding=\"" + name + "\"?>\xE9",
            {.declarationDecides = true},
            {Charset::automatic,
             "",
             {},
             "",
             "the deck declares encoding=\"" + name +
                 "\", which velmora-convert cannot read (give --from=CHARSET to read it as one it "
                 "can)"}};
}

std::vector<Case> cases() {
    const std::string ascii(200 * 1024, 'a');
    const std::string sentence =
        "\xDD\xF2\xEE \xEF\xF0\xEE\xF1\xF2\xEE\xE9 \xF2\xE5\xEA\xF1\xF2, " + kPrivet +
        ".\r\n";  // Это простой текст, Привет.
    std::string prose;
    while (prose.size() < 3 * kBlock) prose += sentence;
    const std::string proseUtf8 = velmora::convertText(prose, {});
    std::string plusMinus(100, 'x');  // "±" in UTF-8, "В±" in Windows-1251
    for (int i = 0; i < 100; ++i) plusMinus += "\xC2\xB1";
    plusMinus += kPrivet;
    using enum Charset;
    return {
        {"UTF-8 with a mark", "\xEF\xBB\xBF" + kPrivetUtf8, {}, {utf8, kPrivet, {}, kPrivetUtf8}},
        {"UTF-16LE with a mark",
         "\xFF\xFE" + utf16Bytes(u"Привет\r\n", true),
         {},
         {utf16le, kPrivet + "\r\n", {}, kPrivetUtf8 + "\r\n"}},
        {"UTF-16BE with a mark",
         "\xFE\xFF" + utf16Bytes(u"Привет", false),
         {},
         {utf16be, kPrivet, {}, kPrivetUtf8}},
        {"UTF-16 named, big-endian without a mark",
         utf16Bytes(u"Привет", false),
         {.from = utf16},
         {utf16be, kPrivet, {}, kPrivetUtf8}},
        {"UTF-16 beyond the BMP and beyond the code page",
         "\xFF\xFE" + utf16Bytes(u"\U0001F600\u2212", true),
         {},
         {utf16le, "\x98\x98", {0x1F600, 0x2212}, "\xF0\x9F\x98\x80\xE2\x88\x92"}},
        {"UTF-16 pair whose low half is U+DFFF",
         "\xFF\xFE" + utf16Bytes(u"\U0010FFFF", true),
         {},
         {utf16le, "\x98", {0x10FFFF}, "\xF4\x8F\xBF\xBF"}},
        {"UTF-16 cut in a character",
         "\xFF\xFE" + utf16Bytes(u"\u041F", true) + "\x40",
         {},
         {utf16le,
          "\xCF",
          {},
          "\xD0\x9F",
          "a UTF-16 text cut in the middle of a character at byte 4"}},
        {"UTF-16 with a lone surrogate",
         "\xFF\xFE" + utf16Bytes(u"\u041F", true) + std::string("\x00\xDC", 2),
         {},
         {utf16le, "\xCF", {}, "\xD0\x9F", "a lone UTF-16 surrogate at byte 4"}},
        {"prose in Windows-1251", prose, {}, {windows1251, prose, {}, prose}},
        {"prose in UTF-8", proseUtf8, {}, {utf8, prose, {}, proseUtf8}},
        {"prose in KOI8-R", inCharset(prose, koi8r), {}, {koi8r, prose, {}, proseUtf8}},
        {"prose in CP866", inCharset(prose, cp866), {}, {cp866, prose, {}, proseUtf8}},
        {"ISO-8859-5 named",
         inCharset(prose, iso88595),
         {.from = iso88595},
         {iso88595, prose, {}, proseUtf8}},
        {"200 KiB of ASCII, then UTF-8",
         ascii + kPrivetUtf8,
         {},
         {utf8, ascii + kPrivet, {}, ascii + kPrivetUtf8}},
        {"200 KiB of ASCII, then Windows-1251",
         ascii + kPrivet,
         {},
         {windows1251, ascii + kPrivet, {}, ascii + kPrivet}},
        // The detection looks at 4 KiB after the first byte beyond ASCII:
        // UTF-8 for a while is not UTF-8 if Windows-1251 follows in them.
        {"UTF-8-like for 200 bytes, then Windows-1251",
         plusMinus,
         {},
         {windows1251, plusMinus, {}, plusMinus}},
        // The offset counts the mark and the ASCII handed over before.
        {"malformed UTF-8 after a block of ASCII",
         "\xEF\xBB\xBF" + std::string(kBlock + 5, 'a') + kPrivetUtf8 + "\xFF",
         {},
         {utf8,
          std::string(kBlock + 5, 'a') + kPrivet,
          {},
          std::string(kBlock + 5, 'a') + kPrivetUtf8,
          "invalid UTF-8 at byte 65556, though the text began as UTF-8; for Windows-1251 text give "
          "--from=cp1251"}},
        // Past the detection's window.
        {"malformed UTF-8 under --from=auto",
         std::string(70000, 'a') + kPrivetUtf8 + std::string(5000, 'b') + "\xFF",
         {},
         {utf8,
          std::string(70000, 'a') + kPrivet + std::string(5000, 'b'),
          {},
          std::string(70000, 'a') + kPrivetUtf8 + std::string(5000, 'b'),
          "invalid UTF-8 at byte 75012, though the text began as UTF-8; for Windows-1251 text give "
          "--from=cp1251"}},
        {"a sequence the input's end cuts",
         kPrivetUtf8 + std::string(5000, 'b') + "\xD0",
         {},
         {utf8,
          kPrivet + std::string(5000, 'b'),
          {},
          kPrivetUtf8 + std::string(5000, 'b'),
          "invalid UTF-8 at byte 5012, though the text began as UTF-8; "
          "for Windows-1251 text give --from=cp1251"}},
        // Only the input's start may hold a mark; U+FEFF at a block's
        // start is a character.
        {"U+FEFF at the start of the second block",
         "\xEF\xBB\xBF" + std::string(kBlock - 3, 'a') + "\xEF\xBB\xBF" + kPrivetUtf8,
         {.from = utf8},
         {utf8,
          std::string(kBlock - 3, 'a') + "\x98" + kPrivet,
          {0xFEFF},
          std::string(kBlock - 3, 'a') + "\xEF\xBB\xBF" + kPrivetUtf8}},
        {"U+FEFF after ASCII under --from=auto",
         std::string(kBlock, 'a') + "\xEF\xBB\xBF" + kPrivetUtf8,
         {},
         {utf8,
          std::string(kBlock, 'a') + "\x98" + kPrivet,
          {0xFEFF},
          std::string(kBlock, 'a') + "\xEF\xBB\xBF" + kPrivetUtf8}},
        {"UTF-8 joined to Windows-1251",
         prose + kPrivetUtf8,
         {},
         {windows1251,
          prose,
          {},
          prose,
          "UTF-8 text at byte " + std::to_string(prose.size()) +
              ", though the text began as Windows-1251; give --from=cp1251 to read it all as "
              "Windows-1251"}},
        {"Windows-1251 named reads the same bytes as they are",
         prose + kPrivetUtf8,
         {.from = windows1251},
         {windows1251, prose + kPrivetUtf8, {}, prose + kPrivetUtf8}},
        {"a declaration decides",
         "<?xml version=\"1.0\" encoding=\"koi8-r\"?>" + inCharset("\xC4\xE0", koi8r),
         {.declarationDecides = true},
         {koi8r,
          "<?xml version=\"1.0\" encoding=\"koi8-r\"?>\xC4\xE0",
          {},
          "<?xml version=\"1.0\" encoding=\"koi8-r\"?>\xD0\x94\xD0\xB0"}},
        refusedDeclaration("latin1"),
        refusedDeclaration("UTF-16BE"),
        {"a declaration of ASCII says nothing",
         "<?xml version=\"1.0\" encoding=\"ASCII\"?>" + kPrivet,
         {.declarationDecides = true},
         {windows1251,
          "<?xml version=\"1.0\" encoding=\"ASCII\"?>" + kPrivet,
          {},
          "<?xml version=\"1.0\" encoding=\"ASCII\"?>" + kPrivet}},
        {"a mark wins over a declaration",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"koi8-r\"?>" + kPrivetUtf8,
         {.declarationDecides = true},
         {utf8,
          "<?xml version=\"1.0\" encoding=\"koi8-r\"?>" + kPrivet,
          {},
          "<?xml version=\"1.0\" encoding=\"koi8-r\"?>" + kPrivetUtf8}},
        {"ASCII alone", "plain", {}, {automatic, "plain", {}, "plain"}},
        {"nothing", "", {}, {automatic, "", {}, ""}},
    };
}

// Each input gives what it should whole, and the same in pieces of every
// size a pipe may bring, one byte at a time and across the block's edges.
TEST(Reader, EachInputTheSameInPiecesOfEverySize) {
    const std::size_t sizes[] = {1,    2,    3,          5,      16,         4095,
                                 4096, 4097, kBlock - 1, kBlock, kBlock + 1, 1 << 20};
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Reading reading = c.reading;
        reading.keepAsRead = true;
        const Read whole = readAll(c.input, 1 << 20, reading);
        Read expected = c.expected;
        EXPECT_EQ(whole.charset, expected.charset);
        EXPECT_TRUE(whole.text == expected.text) << firstDifference(whole.text, expected.text);
        EXPECT_EQ(whole.beyond, expected.beyond);
        EXPECT_TRUE(whole.asRead == expected.asRead)
            << firstDifference(whole.asRead, expected.asRead);
        EXPECT_EQ(whole.error, expected.error);
        // Under --from=auto the reader tells the ASCII before the first
        // byte beyond it as such, however the reads bring it.
        if (c.reading.from == Charset::automatic && !c.reading.declarationDecides &&
            !c.input.starts_with("\xEF\xBB\xBF") && !c.input.starts_with("\xFF\xFE") &&
            !c.input.starts_with("\xFE\xFF")) {
            EXPECT_EQ(whole.toldAscii,
                      std::min(velmora::firstBeyondAscii(c.input), whole.text.size()));
        }
        for (std::size_t size : sizes) {
            if (size == 1 && c.input.size() > 300000) continue;
            const Read inPieces = readAll(c.input, size, reading);
            EXPECT_TRUE(inPieces == whole) << "pieces of " << size << ": " << inPieces.error;
        }
    }
}

// Without --decode the text alone is kept, the same (read by the vector
// loops where they run).
TEST(Reader, TextAloneWithoutDecode) {
    std::u16string prose;
    while (prose.size() < 3 * kBlock) prose += u"Это простой текст, «Привет» — Ёж 😀 ab.\r\n";
    for (bool little : {true, false}) {
        const std::string bytes = (little ? "\xFF\xFE" : "\xFE\xFF") + utf16Bytes(prose, little);
        for (std::size_t piece : {std::size_t{7}, kBlock, std::size_t{1} << 20}) {
            Read alone = readAll(bytes, piece), kept = readAll(bytes, piece, {.keepAsRead = true});
            kept.asRead.clear();
            EXPECT_TRUE(alone == kept) << piece << ": " << firstDifference(alone.text, kept.text);
        }
    }
    const Read read = readAll("\xFF\xFE" + utf16Bytes(u"\u041F\u2212", true), 7);
    EXPECT_EQ(escaped(read.text), "\\xCF\\x98");
    EXPECT_EQ(read.beyond, std::u32string(U"\u2212"));
    EXPECT_EQ(read.asRead, "");
}

// Random UTF-16 mostly of prose, a surrogate pair in about every thirtieth
// place; one unit in `others` from the whole mix (lone surrogates among
// them, where the reading stops).
std::u16string randomUtf16(std::mt19937& rng, std::size_t size, unsigned others) {
    std::u16string units;
    while (units.size() < size) {
        if (rng() % 30 == 0) {
            units += static_cast<char16_t>(0xD800 + rng() % 0x400);
            units += static_cast<char16_t>(0xDC00 + rng() % 0x400);
        } else {
            units += utf16ProseUnit(rng, others);
        }
    }
    return units;
}

// The vector loops read UTF-16 as the plain loop that --decode reads with
// does: random texts, each byte order told by its mark and named, some
// with an odd last byte, whole and in pieces of every size up to a few of
// the loops' blocks (so that a read cuts units and surrogate pairs
// anywhere) and of the reader's blocks, on every path.
TEST(Reader, Utf16OnEveryPathAsThePlainLoopReadsIt) {
    const struct {
        const char* mark;
        Reading reading;
        bool little;
    } forms[] = {{"\xFF\xFE", {}, true},
                 {"\xFE\xFF", {}, false},
                 {"", {.from = Charset::utf16le}, true},
                 {"", {.from = Charset::utf16}, false}};
    auto plainly = [](std::string_view bytes, Reading reading) {
        reading.keepAsRead = true;
        Read read = readAll(bytes, 1 << 20, reading);
        read.asRead.clear();
        return read;
    };
    std::mt19937 rng(1251);
    std::vector<std::size_t> pieces;
    for (std::size_t piece = 1; piece <= 72; ++piece) pieces.push_back(piece);
    pieces.insert(pieces.end(), {127, 128, 129, 1 << 20});
    for (int round = 0; round < 40; ++round) {
        const std::u16string units = randomUtf16(rng, rng() % 300, round % 2 ? 6 : 60);
        const auto& form = forms[round % std::size(forms)];
        std::string bytes = form.mark + utf16Bytes(units, form.little);
        if (round % 3 == 0) bytes += '\x04';
        const Read expected = plainly(bytes, form.reading);
        onEveryPath([&] {
            for (std::size_t piece : pieces) {
                const Read read = readAll(bytes, piece, form.reading);
                ASSERT_TRUE(read == expected)
                    << "pieces of " << piece << ": " << firstDifference(read.text, expected.text)
                    << " in " << escaped(bytes);
            }
        });
    }
    // Long enough for several of the reader's blocks, its lone surrogates
    // made "−" so that all of it is read.
    std::u16string units = randomUtf16(rng, 5 * kBlock / 2, 60);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const bool high = units[i] >= 0xD800 && units[i] < 0xDC00;
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
            ++i;
        else if (high || (units[i] >= 0xDC00 && units[i] < 0xE000))
            units[i] = u'\u2212';
    }
    for (const auto& form : forms) {
        const std::string bytes = form.mark + utf16Bytes(units, form.little);
        const Read expected = plainly(bytes, form.reading);
        EXPECT_EQ(expected.error, "");
        onEveryPath([&] {
            for (std::size_t piece : {std::size_t{4097}, kBlock - 1, kBlock + 1, 2 * kBlock - 1,
                                      2 * kBlock + 1, std::size_t{1} << 20}) {
                const Read read = readAll(bytes, piece, form.reading);
                EXPECT_TRUE(read == expected)
                    << "pieces of " << piece << ": " << firstDifference(read.text, expected.text);
            }
        });
    }
}

// The output of a conversion in `uni`, the markers for the characters
// beyond Windows-1251 replaced by them in turn, as the filter writes them.
std::string withBeyond(std::string_view output, std::u32string_view beyond) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t at = 0; at < output.size(); ++at) {
        if (output.substr(at, 2) == "\xC2\x98" && next < beyond.size()) {
            velmora::utf8::append(beyond[next++], out);
            ++at;
        } else {
            out += output[at];
        }
    }
    return out;
}

// What the filter writes for an input: converted by the reader itself
// when `direct`, else the text converted block by block; and the text's
// length and the error.
struct Converted {
    std::string output;
    std::size_t length = 0;
    std::string error;
    bool operator==(const Converted& other) const {
        return output == other.output && length == other.length && error == other.error;
    }
    bool byReader = false;  // a block came converted
};

Converted convertAll(std::string_view bytes, std::size_t piece, Reading reading,
                     const velmora::Converter& converter, bool direct) {
    Pieces source(bytes, piece);
    Reader reader(source, "in", reading);
    std::string buffer(kBlock * velmora::Converter::maxExpansion + velmora::Converter::outputSlack,
                       '\0');
    const DirectConversion conversion{converter, [&] { return buffer.data(); }};
    Converted converted;
    std::string output;
    std::u32string beyond;
    try {
        Block block;
        while (reader.next(block, direct ? &conversion : nullptr)) {
            if (block.converted.data()) {
                EXPECT_TRUE(block.text.empty());
                converted.byReader = true;
                output.append(block.converted.data(), block.converted.size());
            } else {
                output.append(buffer.data(), converter.convert(block.text, buffer.data()));
            }
            converted.length += block.text.size() + block.convertedFrom;
            beyond.append(block.beyond.begin(), block.beyond.end());
        }
    } catch (const InputError& e) {
        converted.error = std::string(e.what()).substr(4);
    }
    converted.output = withBeyond(output, beyond);
    return converted;
}

// UTF-8 read and converted in one pass gives what converting the text it
// decodes to gives, in pieces of every size and on every path: a copy of
// the letters and the other characters where the conversion keeps them,
// the rest decoded and converted, a fault where it was.
TEST(Reader, Utf8ConvertedInOnePassAsItsText) {
    std::string prose;
    while (prose.size() < 3 * kBlock)
        prose +=
            "\xD0\xAD\xD1\x82\xD0\xBE "
            "\xC2\xAB\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\xC2\xBB \xE2\x80\x94 "
            "\xD0\x81\xD0\xB6 & \"a\" <b> $ \x01\t\xD1\xA3\xE2\x82\xAC\xE2\x84\x96\r\n";
    const std::string marker = "\xD0\x98\xC2\x98\xD1\xA3x";  // И, U+0098, ѣ
    const std::string others =
        "\xE0\xA4\x85\xED\x9F\xBF\xF0\x9F\x98\x80\xEF\xBB\xBF\xD0\x80\xD1\xBF\xC2\x80";
    const struct {
        const char* name;
        std::string input;
        Charset from;
    } inputs[] = {
        {"prose", prose, Charset::utf8},
        {"prose under --from=auto", std::string(100, 'a') + prose, Charset::automatic},
        {"a mark, markers and rarer sequences",
         "\xEF\xBB\xBF" + marker + std::string(40, 'y') + others + marker + prose.substr(0, 5000),
         Charset::utf8},
        {"a letter cut at a block's end",
         std::string(kBlock - 1, 'a') + "\xD0\x9F" + std::string(33, 'b') + "\xE2\x80\x94",
         Charset::utf8},
        {"malformed after a stretch", prose.substr(0, 3000) + "\xD0\xD0" + prose.substr(0, 100),
         Charset::utf8},
        {"malformed within a block", std::string(20, 'a') + "\xE2\x80" + std::string(40, 'b'),
         Charset::utf8},
        {"cut at the end", prose.substr(0, 70000) + "\xE2\x80", Charset::utf8},
        {"nothing but a mark", "\xEF\xBB\xBF", Charset::utf8},
    };
    const velmora::ConversionOptions conversions[] = {
        {}, {.amp = true, .dollar = true, .quote = true, .apostr = true, .bolmen = true}};
    onEveryPath([&] {
        for (const auto& options : conversions) {
            const velmora::Converter converter(options);
            ASSERT_NE(converter.keepsUtf8(), nullptr);
            for (const auto& in : inputs) {
                SCOPED_TRACE(in.name);
                const Reading reading{.from = in.from};
                const Converted expected = convertAll(in.input, 1 << 20, reading, converter, false);
                for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4097},
                                          kBlock + 1, std::size_t{1} << 20}) {
                    if (piece == 1 && in.input.size() > 10000) continue;
                    const Converted direct = convertAll(in.input, piece, reading, converter, true);
                    EXPECT_EQ(direct.byReader, in.input.size() > 3);
                    EXPECT_TRUE(direct == expected)
                        << "pieces of " << piece << ": " << direct.error << " / " << expected.error
                        << " " << firstDifference(direct.output, expected.output);
                }
            }
        }
    });
    // Only a conversion that writes each character as its own UTF-8 keeps it.
    EXPECT_EQ(velmora::Converter({.lat = true}).keepsUtf8(), nullptr);
    EXPECT_EQ(velmora::Converter({.mode = velmora::EncodingMode::nul}).keepsUtf8(), nullptr);
}

}  // namespace
