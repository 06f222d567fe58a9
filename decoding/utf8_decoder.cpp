#include "utf8_decoder.h"

#include <cstring>

#include "conversion.h"
#include "utf8.h"
#include "utf8_kernels.h"

namespace velmora {
namespace {

// The block loops take no fewer bytes than this; the plain loop decodes
// what is left when there are fewer.
constexpr std::ptrdiff_t kShortestBlock = 16;

// The length of the well-formed sequence at p, 0 when the bytes end before
// it does, -1 when it is malformed. Its code point goes to `codePoint`.
int sequence(const unsigned char* p, const unsigned char* end, char32_t& codePoint) {
    const int length = utf8::sequenceLength(*p);
    if (length < 2) return -1;  // a continuation byte, an overlong pair, > U+13FFFF
    const utf8::Bounds second = utf8::secondByteBounds(*p);
    codePoint = *p & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if (p + i == end) return 0;
        unsigned byte = p[i];
        if (byte < (i == 1 ? second.low : 0x80) || byte > (i == 1 ? second.high : 0xBF)) return -1;
        codePoint = codePoint << 6 | (byte & 0x3F);
    }
    return length;
}

// The Windows-1251 byte of a decoded character: kBeyond for one the code
// page lacks (U+0098 included), so that collectBeyond finds it again.
char windows1251Of(char32_t codePoint) {
    const int byte = unicodeToWindows1251(codePoint);
    return byte < 0 || byte == 0x98 ? kBeyond : static_cast<char>(byte);
}

// What a stop of the plain loop found wrong, if anything: a sequence that
// the input's end cuts, or a malformed one.
enum class Fault { none, cut, malformed };

// How far the plain loop read and wrote, and why it stopped there.
struct Progress {
    const unsigned char* in;
    char* out;
    Fault fault;
};

// Whether the character at p is one the block loops take: ASCII or a
// two-byte letter U+0400 to U+047F.
bool isBlockCharacter(const unsigned char* p, const unsigned char* end) {
    if (*p < 0x80) return true;
    return end - p >= 2 && (p[0] & 0xFE) == 0xD0 && (p[1] & 0xC0) == 0x80;
}

// Decodes the characters that start before `until`; the last of them may
// run on up to `end`. Stops early at a malformed sequence or at one that
// `end` cuts, leaving `in` at its start; with `toBlockCharacter`, also
// before the first character after p's that the block loops take.
template <bool toBlockCharacter = false>
Progress decodePlain(const unsigned char* p, const unsigned char* until, const unsigned char* end,
                     char* out) {
    const unsigned char* const first = p;
    while (p < until) {
        if (toBlockCharacter && p != first && isBlockCharacter(p, end)) break;
        if (*p < 0x80) {
            *out++ = static_cast<char>(*p++);
            continue;
        }
        char32_t codePoint = 0;
        int length = sequence(p, end, codePoint);
        if (length <= 0) return {p, out, length == 0 ? Fault::cut : Fault::malformed};
        *out++ = windows1251Of(codePoint);
        p += length;
    }
    return {p, out, Fault::none};
}

// The block loop of `path` from p on; none on the plain path.
detail::LetterBlocks decodeLetters(detail::Path path, const unsigned char* p,
                                   const unsigned char* end, char* out) {
    auto* in = reinterpret_cast<const char*>(p);
#ifdef VELMORA_X86_BLOCKS
    auto* stop = reinterpret_cast<const char*>(end);
    switch (path) {
        case detail::Path::avx2:
            return detail::decodeLettersAvx2(in, stop, out);
        case detail::Path::ssse3:
            return detail::decodeLettersSsse3(in, stop, out);
        case detail::Path::scalar:
            break;
    }
#else
    (void)path;
    (void)end;
#endif
    return {in, out};
}

}  // namespace

namespace detail {

const CyrillicRows& cyrillicRows() {
    static const CyrillicRows rows = [] {
        CyrillicRows r;
        for (char32_t i = 0; i < 16; ++i) {
            r.before[i] = windows1251Of(0x400 + i);
            r.after[i] = windows1251Of(0x450 + i);
        }
        return r;
    }();
    return rows;
}

}  // namespace detail

Utf8Result Utf8Decoder::decode(std::string_view in, bool last, char* out) {
    auto* p = reinterpret_cast<const unsigned char*>(in.data());
    auto* const begin = p;
    auto* const end = p + in.size();
    char* const start = out;
    Utf8Result result;
    // The mark only says that the text is UTF-8; it is not text.
    if (offset_ == 0 && in.starts_with(kByteOrderMark)) p += kByteOrderMark.size();
    const detail::Path path = detail::currentPath();
    Progress progress{p, out, Fault::none};
    while (progress.in != end && progress.fault == Fault::none) {
        detail::LetterBlocks blocks = decodeLetters(path, progress.in, end, progress.out);
        auto* from = reinterpret_cast<const unsigned char*>(blocks.in);
        progress = path == detail::Path::scalar || end - from < kShortestBlock
                       ? decodePlain(from, end, end, blocks.out)
                       : decodePlain<true>(from, end, end, blocks.out);
    }
    if (progress.fault == Fault::malformed || (progress.fault == Fault::cut && last))
        result.malformedAt = offset_ + static_cast<std::uint64_t>(progress.in - begin);
    result.written = static_cast<std::size_t>(progress.out - start);
    result.consumed = static_cast<std::size_t>(progress.in - begin);
    offset_ += result.consumed;
    return result;
}

void collectBeyond(std::string_view utf8Text, std::string_view decoded,
                   std::vector<char32_t>& out) {
    if (std::memchr(decoded.data(), kBeyond, decoded.size()) == nullptr) return;
    auto* p = reinterpret_cast<const unsigned char*>(utf8Text.data());
    auto* const end = p + utf8Text.size();
    for (char c : decoded) {
        char32_t codePoint = *p;
        const int length = *p < 0x80 ? 1 : sequence(p, end, codePoint);
        if (c == kBeyond) out.push_back(codePoint);
        p += length;
    }
}

}  // namespace velmora
