#include "utf8_decoder.h"

#include "conversion.h"

namespace velmora {
namespace {

// The length of the well-formed sequence at p, 0 when the bytes end before
// it does, -1 when it is malformed. Its code point goes to `codePoint`.
int sequence(const unsigned char* p, const unsigned char* end, char32_t& codePoint) {
    unsigned lead = *p;
    if (lead < 0xC2 || lead > 0xF4) return -1;  // a continuation byte, an overlong pair, > U+13FFFF
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // The second byte's bounds exclude what the lead alone cannot: the
    // overlong forms (E0, F0), the surrogates (ED) and what lies above
    // U+10FFFF (F4).
    unsigned low = 0x80, high = 0xBF;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    codePoint = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if (p + i == end) return 0;
        unsigned byte = p[i];
        if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) return -1;
        codePoint = codePoint << 6 | (byte & 0x3F);
    }
    return length;
}

}  // namespace

Utf8Result Utf8Decoder::decode(std::string_view in, bool last, char* out) {
    auto* p = reinterpret_cast<const unsigned char*>(in.data());
    auto* const begin = p;
    auto* const end = p + in.size();
    char* const start = out;
    Utf8Result result;
    // The mark only says that the text is UTF-8; it is not text.
    if (offset_ == 0 && in.starts_with(kByteOrderMark)) p += kByteOrderMark.size();
    while (p != end) {
        if (*p < 0x80) {
            *out++ = static_cast<char>(*p++);
            continue;
        }
        char32_t codePoint = 0;
        int length = sequence(p, end, codePoint);
        if (length == 0 && !last) break;
        if (length <= 0) {
            result.malformedAt = offset_ + static_cast<std::uint64_t>(p - begin);
            break;
        }
        *out++ = windows1251ByteOf(codePoint);
        p += length;
    }
    result.written = static_cast<std::size_t>(out - start);
    result.consumed = static_cast<std::size_t>(p - begin);
    offset_ += result.consumed;
    return result;
}

}  // namespace velmora
