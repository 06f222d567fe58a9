#include "charset_detection.h"

#include <cstdint>
#include <cstring>

namespace velmora {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Whether `bytes` are well-formed UTF-8; a sequence cut short by their end
// counts as well-formed when `cutAllowed`.
bool wellFormedUtf8(std::string_view bytes, bool cutAllowed) {
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    auto* const end = p + bytes.size();
    while (p != end) {
        const unsigned lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        if (lead < 0xC2 || lead > 0xF4) return false;
        const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        // The second byte's bounds rule out the overlong forms (E0, F0),
        // the surrogates (ED) and what lies above U+10FFFF (F4).
        unsigned low = 0x80, high = 0xBF;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
        for (int i = 1; i < length; ++i) {
            if (p + i == end) return cutAllowed;
            const unsigned byte = p[i];
            if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) return false;
        }
        p += length;
    }
    return true;
}

}  // namespace

std::size_t firstBeyondAscii(std::string_view text) {
    std::size_t i = 0;
    // Eight bytes at a time while none has its high bit set.
    for (std::uint64_t word; i + 8 <= text.size(); i += 8) {
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080u) break;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

std::optional<DetectedCharset> CharsetDetector::look(std::string_view block, bool last) {
    const bool atStart = !started_;
    started_ = true;
    if (atStart && block.starts_with(kByteOrderMark)) return DetectedCharset::utf8;
    const std::size_t first = firstBeyondAscii(block);
    if (first == block.size()) return std::nullopt;
    return wellFormedUtf8(block.substr(first), !last) ? DetectedCharset::utf8
                                                      : DetectedCharset::windows1251;
}

}  // namespace velmora
