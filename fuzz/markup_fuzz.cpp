// Any bytes as a deck (see pieces.h for the layout): the first byte picks
// one of the 192 option combinations. The markup conversion must give the
// same bytes for the pieces, one after the other, as for the whole, stay
// within the output bound the filter sizes its buffers by, write only ASCII
// in the reference modes, and with every escape off be the plain
// conversion (in the reference modes only without a CDATA section, whose
// letters leave it, in the text as it is read: without control characters;
// and only without an encoding declaration, which the output may belie,
// template code, which keeps its bytes, or a DOCTYPE's entity, whose text
// takes the place of its references); and, under the same terms, with the
// escapes be each span converted on its own.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "conversion.h"
#include "markup.h"
#include "pieces.h"
#include "reference.h"

namespace {

using velmora::markup::MarkupConverter;

// Whether `text` may hold template code: "<%", or "<?" before "php", "="
// or a space.
bool mayHoldCode(std::string_view text) {
    if (text.find("<%") != text.npos) return true;
    for (std::size_t at = text.find("<?"); at != text.npos; at = text.find("<?", at + 1)) {
        char next = at + 2 < text.size() ? text[at + 2] : ' ';
        if ((next | 0x20) == 'p' || next == '=' || next == ' ' || next == '\t' || next == '\n' ||
            next == '\r')
            return true;
    }
    return false;
}

// Each call writes at the end of one buffer, into exactly the room it is
// promised, so that a write past that room is an overflow the address
// sanitizer stops at. (One buffer for all calls: a fresh one each time
// would cost most of the run.)
template <typename Call>
void append(std::string& out, std::size_t pieceSize, Call call) {
    static std::vector<char> buffer;
    const std::size_t room = MarkupConverter::maxOutputSize(pieceSize);
    if (buffer.size() < room) buffer = std::vector<char>(room);
    char* start = buffer.data() + buffer.size() - room;
    char* end = call(start);
    if (end < start || static_cast<std::size_t>(end - start) > room) std::abort();
    out.append(start, end);
}

// Each span converted on its own by the plain passes: text with the
// escapes, the rest without.
struct SpanBySpan final : velmora::markup::SpanSink {
    SpanBySpan(const velmora::ConversionOptions& text, const velmora::ConversionOptions& markup)
        : text(text), markup(markup) {}
    void span(const velmora::markup::Span& span) override {
        out += reference::convertText(span.bytes,
                                      span.kind == velmora::markup::SpanKind::text ? text : markup);
    }
    velmora::ConversionOptions text, markup;
    std::string out;
};

std::string convertInPieces(const fuzz::CutText& input, const velmora::ConversionOptions& options) {
    MarkupConverter converter(options);
    std::string out;
    for (std::string_view piece : input.pieces())
        append(out, piece.size(), [&](char* at) { return converter.convert(piece, at); });
    append(out, 0, [&](char* at) { return converter.finish(at); });
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = fuzz::readCutText(data, size);
    if (!input) return 0;
    const velmora::ConversionOptions options = reference::optionsNumber(input->choice % 192);
    const std::string_view text = input->text;

    const std::string whole = velmora::markup::convertMarkup(text, options);
    if (convertInPieces(*input, options) != whole) std::abort();
    std::string scratch;
    const std::string_view read = velmora::markup::withoutControls(text, scratch);
    // Template code keeps its bytes; all else is ASCII in the reference modes.
    const bool code = mayHoldCode(read);
    if (options.mode != velmora::EncodingMode::uni && !code)
        for (char c : whole)
            if (static_cast<unsigned char>(c) >= 0x80) std::abort();

    velmora::ConversionOptions plain = options;
    plain.amp = plain.dollar = plain.quote = plain.apostr = plain.bolmen = false;
    // (With --lat the declaration's word may be spelt with Cyrillic twins.)
    std::string spelt(read);
    if (options.lat) std::transform(spelt.begin(), spelt.end(), spelt.begin(), velmora::latinTwin);
    if ((options.mode == velmora::EncodingMode::uni || read.find("<![CDATA[") == read.npos) &&
        spelt.find("encoding") == spelt.npos && !code && read.find("<!ENTITY") == read.npos) {
        if (velmora::markup::convertMarkup(text, plain) != reference::convertText(text, plain))
            std::abort();
        // The converter takes runs of text and markup in one pass: span by
        // span through the plain passes is the same.
        SpanBySpan spans(options, plain);
        velmora::markup::Reader reader(options.lat);
        reader.read(read, spans);
        reader.finish(spans);
        if (spans.out != whole) std::abort();
    }
    return 0;
}
