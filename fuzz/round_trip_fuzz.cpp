// Any bytes as a text (see pieces.h for the layout): the first byte picks a
// mode, the escapes beyond "&" and "$" and the decoder's output charset.
// - The text's bytes that the mode keeps, converted with those escapes and
//   decoded in pieces, must come back byte for byte (as UTF-8, when that is
//   the output).
// - With --markup on both sides (another bit of the first byte) the decoded
//   deck must hold the same markup and template code, and decode in pieces
//   as whole and as byte by byte, where the reader reads every reference
//   itself (whole, the decoder reads the text and letters between markup
//   past it); so must the text itself read as a deck.
// - The text itself, decoded in pieces, must give what a plain decoder
//   written from the rules gives, each call within the room the filter
//   sizes its buffers by; and so must its UTF-8 form, cut between
//   sequences.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "conversion.h"
#include "deck_decoder.h"
#include "markup.h"
#include "pieces.h"
#include "reference.h"

namespace {

using reference::utf8;
using velmora::ConversionOptions;
using velmora::EncodingMode;
using velmora::decode::Charset;
using velmora::decode::DeckDecoder;

// The reference at text[i] == '&' as the rules read it: its length and
// character, or length 0 when it is none.
std::pair<std::size_t, char32_t> plainReference(std::string_view text, std::size_t i) {
    const std::pair<std::string_view, char32_t> entities[] = {
        {"&quot;", U'"'}, {"&amp;", U'&'},       {"&apos;", U'\''},    {"&lt;", U'<'},
        {"&gt;", U'>'},   {"&nbsp;", U'\u00A0'}, {"&shy;", U'\u00AD'},
    };
    for (auto [name, c] : entities)
        if (text.substr(i, name.size()) == name) return {name.size(), c};
    if (text.substr(i, 2) != "&#") return {0, 0};
    bool hex = text.substr(i, 3) == "&#x";
    std::size_t j = i + (hex ? 3 : 2), digits = j;
    std::uint64_t value = 0;
    for (; j < text.size(); ++j) {
        char d = text[j];
        int digit = d >= '0' && d <= '9'                            ? d - '0'
                    : hex && (d | 0x20) >= 'a' && (d | 0x20) <= 'f' ? (d | 0x20) - 'a' + 10
                                                                    : -1;
        if (digit < 0) break;
        value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + digit, 0x7FFFFFFF);
    }
    std::size_t length = j + 1 - i;
    if (j == digits || j == text.size() || text[j] != ';' || length > velmora::markup::kLookahead ||
        !velmora::markup::isXmlChar(value))
        return {0, 0};
    return {length, static_cast<char32_t>(value)};
}

// The decoding of a Windows-1251 text, written plainly from the rules.
std::string plainDecode(std::string_view text, Charset to) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (text.substr(i, 2) == "$$") {
            out += '$';
            i += 2;
            continue;
        }
        auto [length, c] =
            byte == '&' ? plainReference(text, i) : std::pair<std::size_t, char32_t>{};
        if (length != 0) {
            int inCodePage = velmora::unicodeToWindows1251(c);
            if (to == Charset::utf8)
                out += utf8(c);
            else if (inCodePage >= 0)
                out += static_cast<char>(inCodePage);
            else
                out += text.substr(i, length);
            i += length;
            continue;
        }
        out += to == Charset::utf8 ? utf8(velmora::windows1251ToUnicode(byte))
                                   : std::string(1, text[i]);
        ++i;
    }
    return out;
}

// Decodes the pieces one after the other, each call writing at the end of
// one buffer into exactly the room it is promised, so that a write past it
// is an overflow the address sanitizer stops at.
std::string decodeInPieces(const std::vector<std::string_view>& pieces, Charset from, Charset to,
                           bool markup = false) {
    static std::vector<char> buffer;
    DeckDecoder decoder(to, markup);
    decoder.setInput(from);
    std::string out;
    auto append = [&](std::size_t pieceSize, auto call) {
        const std::size_t room = DeckDecoder::maxOutputSize(pieceSize);
        if (buffer.size() < room) buffer = std::vector<char>(room);
        char* start = buffer.data() + buffer.size() - room;
        char* end = call(start);
        if (end < start || static_cast<std::size_t>(end - start) > room) std::abort();
        out.append(start, end);
    };
    for (std::string_view piece : pieces)
        append(piece.size(), [&](char* at) { return decoder.decode(piece, at); });
    append(0, [&](char* at) { return decoder.finish(at); });
    return out;
}

// `text` cut at `cuts`, each moved on to the next place between two of
// its characters.
std::vector<std::string_view> cutBetweenSequences(std::string_view text,
                                                  const std::vector<std::size_t>& cuts) {
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        cut = std::min(cut, text.size());
        while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
        if (cut < from) cut = from;
        pieces.push_back(text.substr(from, cut - from));
        from = cut;
    }
    pieces.push_back(text.substr(from));
    return pieces;
}

// A deck decoded with markup a piece of one character at a time.
std::string decodeByteByByte(std::string_view deck, Charset from, Charset to) {
    std::vector<std::size_t> cuts(deck.size());
    for (std::size_t i = 0; i < cuts.size(); ++i) cuts[i] = i;
    return decodeInPieces(cutBetweenSequences(deck, cuts), from, to, true);
}

// The bytes of `text` that `mode` keeps: in the reference modes the letters,
// the table's other characters and ASCII, in `uni` all, but never the
// control characters the conversion drops.
std::string kept(std::string_view text, EncodingMode mode) {
    static const std::string_view kTable = "\xA8\xB8\xA9\xAE\xB0\xB9";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (velmora::isDroppedControl(byte)) continue;
        if (mode != EncodingMode::uni && byte >= 0x80 && byte < 0xC0 &&
            kTable.find(c) == kTable.npos)
            continue;
        out += c;
    }
    return out;
}

// The markup of a deck as the reader reads it, in UTF-8: every span but
// text, references, CDATA bodies and the declaration's encoding, in order;
// of a comment's body only where it stands, as its letters are decoded.
std::string markupOf(std::string_view deck, Charset charset) {
    struct Sink final : velmora::markup::SpanSink {
        std::string markup;
        bool inComment = false;
        void span(const velmora::markup::Span& span) override {
            using velmora::markup::SpanKind;
            if (span.kind == SpanKind::opening && span.bytes.starts_with("<!--")) inComment = true;
            const bool body = inComment && span.kind == SpanKind::markup && !span.bytes.empty() &&
                              span.bytes.front() != '-';
            if (body)
                markup += "\x02\x01";
            else if (span.kind == SpanKind::markup || span.kind == SpanKind::opening ||
                     span.kind == SpanKind::code)
                (markup += span.bytes) += '\x01';
            if (span.kind == SpanKind::markup && span.bytes.ends_with("-->")) inComment = false;
        }
    } sink;
    std::string scratch;
    velmora::markup::Reader reader;
    reader.read(velmora::markup::withoutControls(deck, scratch), sink);
    reader.finish(sink);
    return charset == Charset::utf8 ? sink.markup
                                    : velmora::encodeOutput(sink.markup, EncodingMode::uni);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = fuzz::readCutText(data, size);
    if (!input) return 0;
    const EncodingMode modes[] = {EncodingMode::nul, EncodingMode::cif, EncodingMode::uni};
    const unsigned escapes = input->choice / 3 % 8;
    const ConversionOptions options{.amp = true,
                                    .dollar = true,
                                    .quote = (escapes & 1) != 0,
                                    .apostr = (escapes & 2) != 0,
                                    .bolmen = (escapes & 4) != 0,
                                    .mode = modes[input->choice % 3]};
    const Charset to = input->choice / 24 % 2 ? Charset::utf8 : Charset::windows1251;
    const Charset converted =
        options.mode == EncodingMode::uni ? Charset::utf8 : Charset::windows1251;

    const std::string text = kept(input->text, options.mode);
    const std::string deck = velmora::convertText(text, options);
    const std::string back = decodeInPieces(cutBetweenSequences(deck, input->cuts), converted, to);
    if (back != (to == Charset::utf8 ? velmora::encodeOutput(text, EncodingMode::uni) : text))
        std::abort();

    // With --markup on both sides: the same markup, in pieces as whole.
    if (input->choice / 48 % 2) {
        const std::string markupDeck = velmora::markup::convertMarkup(text, options);
        const std::string decoded =
            decodeInPieces(cutBetweenSequences(markupDeck, input->cuts), converted, to, true);
        if (decoded != decodeInPieces({markupDeck}, converted, to, true)) std::abort();
        if (markupOf(decoded, to) != markupOf(markupDeck, converted)) std::abort();
        if (decoded != decodeByteByByte(markupDeck, converted, to)) std::abort();
        const std::string textAsDeck = velmora::encodeOutput(input->text, EncodingMode::uni);
        if (decodeInPieces({textAsDeck}, Charset::utf8, to, true) !=
            decodeByteByByte(textAsDeck, Charset::utf8, to))
            std::abort();
    }

    const std::string expected = plainDecode(input->text, to);
    if (decodeInPieces(input->pieces(), Charset::windows1251, to) != expected) std::abort();
    const std::string asUtf8 = velmora::encodeOutput(input->text, EncodingMode::uni);
    if (decodeInPieces(cutBetweenSequences(asUtf8, input->cuts), Charset::utf8, to) != expected)
        std::abort();
    return 0;
}
