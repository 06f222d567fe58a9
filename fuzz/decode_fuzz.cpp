// Any bytes in: the first two say where to cut the rest, which is read as
// UTF-8. The decoder must agree with a plain decoder written from the
// definition of UTF-8 (bit patterns first, then the forbidden values) on
// the bytes it writes and on where the first malformed sequence starts,
// whether it gets the text whole or in three blocks, as the filter feeds it,
// on every loop this processor has. The detection of --from=auto must take
// the text for UTF-8 exactly when it starts with a byte-order mark or the
// plain decoder finds no fault from its first byte beyond ASCII on. The
// decoder's one pass with a conversion that keeps UTF-8 must write what
// decoding and then converting write, in the same blocks.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "charset_detection.h"
#include "conversion.h"
#include "paths.h"
#include "utf8.h"
#include "utf8_decoder.h"

namespace {

struct Decoded {
    std::string bytes;
    std::optional<std::uint64_t> malformedAt;
};

Decoded plainDecode(std::string_view text) {
    Decoded d;
    std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            d.bytes += static_cast<char>(lead);
            ++i;
            continue;
        }
        std::size_t length = (lead & 0xE0) == 0xC0   ? 2
                             : (lead & 0xF0) == 0xE0 ? 3
                             : (lead & 0xF8) == 0xF0 ? 4
                                                     : 0;
        char32_t codePoint = lead & (0xFF >> (length + 1));
        bool wellFormed = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; wellFormed && k < length; ++k) {
            auto byte = static_cast<unsigned char>(text[i + k]);
            wellFormed = (byte & 0xC0) == 0x80;
            codePoint = codePoint << 6 | (byte & 0x3F);
        }
        const char32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (wellFormed)
            wellFormed = codePoint >= lowest[length] && codePoint <= 0x10FFFF &&
                         !(codePoint >= 0xD800 && codePoint <= 0xDFFF);
        if (!wellFormed) {
            d.malformedAt = i;
            break;
        }
        const int byte = velmora::unicodeToWindows1251(codePoint);
        d.bytes += byte < 0 || byte == 0x98 ? velmora::kBeyond : static_cast<char>(byte);
        i += length;
    }
    return d;
}

// The filter's way: what a block leaves unconsumed goes in front of the
// next one.
Decoded decodeInBlocks(std::string_view text, std::size_t cut1, std::size_t cut2) {
    velmora::Utf8Decoder decoder;
    Decoded d;
    std::string carried;
    const std::string_view blocks[] = {text.substr(0, cut1), text.substr(cut1, cut2 - cut1),
                                       text.substr(cut2)};
    for (int b = 0; b < 3; ++b) {
        std::string in = carried + std::string(blocks[b]);
        std::string out(in.size(), '\0');
        velmora::Utf8Result r = decoder.decode(in, b == 2, out.data());
        if (r.written > in.size() || r.consumed > in.size()) std::abort();
        d.bytes.append(out, 0, r.written);
        if (r.malformedAt) {
            d.malformedAt = r.malformedAt;
            break;
        }
        carried = in.substr(r.consumed);
    }
    return d;
}

// The output in `uni` of the text in the same three blocks, decoded and
// then converted or (with `onePass`) converted as it is decoded, each
// marker of a character beyond Windows-1251 replaced by it, as the filter
// writes it.
Decoded convertInBlocks(std::string_view text, std::size_t cut1, std::size_t cut2,
                        const velmora::Converter& converter, bool onePass) {
    velmora::Utf8Decoder decoder;
    Decoded d;
    std::string output, carried;
    std::vector<char32_t> beyond;
    std::uint64_t read = 0;
    const std::string_view blocks[] = {text.substr(0, cut1), text.substr(cut1, cut2 - cut1),
                                       text.substr(cut2)};
    for (int b = 0; b < 3; ++b) {
        std::string in = carried + std::string(blocks[b]);
        std::string out(
            in.size() * velmora::Converter::maxExpansion + velmora::Converter::outputSlack, '\0');
        velmora::Utf8Result r;
        if (onePass) {
            r = decoder.convert(in, b == 2, converter, out.data(), beyond);
        } else {
            std::string decoded(in.size(), '\0');
            r = decoder.decode(in, b == 2, decoded.data());
            decoded.resize(r.written);
            // Without the byte-order mark that the decoder dropped.
            const std::size_t mark = read == 0 && in.starts_with(velmora::kByteOrderMark) ? 3 : 0;
            velmora::collectBeyond(std::string_view(in).substr(mark, r.consumed - mark), decoded,
                                   beyond);
            r.written =
                static_cast<std::size_t>(converter.convert(decoded, out.data()) - out.data());
        }
        output.append(out, 0, r.written);
        read += r.consumed;
        if (r.malformedAt) {
            d.malformedAt = r.malformedAt;
            break;
        }
        carried = in.substr(r.consumed);
    }
    std::size_t next = 0;
    for (std::size_t at = 0; at < output.size(); ++at) {
        if (output.compare(at, 2, "\xC2\x98") == 0 && next < beyond.size()) {
            velmora::utf8::append(beyond[next++], d.bytes);
            ++at;
        } else {
            d.bytes += output[at];
        }
    }
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    std::size_t cut1 = data[0] % (text.size() + 1);
    std::size_t cut2 = std::max(cut1, data[1] % (text.size() + 1));
    const Decoded expected = plainDecode(text);

    // What the detection takes for UTF-8 is well-formed, up to a sequence
    // its window cuts.
    if (const std::size_t first = velmora::firstBeyondAscii(text); first != text.size()) {
        const std::string_view window = text.substr(first, velmora::kDetectionWindow);
        const bool cut = text.size() - first > velmora::kDetectionWindow;
        if (!cut && velmora::detectCharset(window, false) == velmora::Charset::utf8 &&
            plainDecode(window).malformedAt)
            std::abort();
    }

    using velmora::detail::Path;
    for (Path path : {Path::scalar, Path::ssse3, Path::avx2}) {
        if (!velmora::detail::usePath(path)) continue;
        velmora::Utf8Decoder whole;
        std::string out(text.size(), '\0');
        velmora::Utf8Result r = whole.decode(text, true, out.data());
        if (out.substr(0, r.written) != expected.bytes || r.malformedAt != expected.malformedAt)
            std::abort();
        if (r.consumed != (expected.malformedAt ? *expected.malformedAt : text.size()))
            std::abort();

        Decoded blocks = decodeInBlocks(text, cut1, cut2);
        if (blocks.bytes != expected.bytes || blocks.malformedAt != expected.malformedAt)
            std::abort();

        const velmora::Converter converter({.amp = (data[0] & 1) != 0});
        const Decoded twoPasses = convertInBlocks(text, cut1, cut2, converter, false);
        const Decoded onePass = convertInBlocks(text, cut1, cut2, converter, true);
        if (onePass.bytes != twoPasses.bytes || onePass.malformedAt != twoPasses.malformedAt)
            std::abort();
    }
    return 0;
}
