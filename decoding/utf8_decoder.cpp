#include "utf8_decoder.h"

#include <algorithm>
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

// Decodes the characters that start before `until`, the last of them
// running on up to `end` at most, with the block loops of `path` where
// they can: where decodePlain stops, or at `until`.
Progress decodeSpan(detail::Path path, const unsigned char* p, const unsigned char* until,
                    const unsigned char* end, char* out) {
    Progress progress{p, out, Fault::none};
    while (progress.in < until && progress.fault == Fault::none) {
        detail::LetterBlocks blocks = decodeLetters(path, progress.in, until, progress.out);
        auto* from = reinterpret_cast<const unsigned char*>(blocks.in);
        progress = path == detail::Path::scalar || until - from < kShortestBlock
                       ? decodePlain(from, until, end, blocks.out)
                       : decodePlain<true>(from, until, end, blocks.out);
    }
    return progress;
}

// The copying loop of `path` from p on; none on the plain path.
detail::PassedBlocks passLetters(detail::Path path, const unsigned char* p,
                                 const unsigned char* end, char* out,
                                 const AsciiChangeSet& changes) {
    auto* in = reinterpret_cast<const char*>(p);
#ifdef VELMORA_X86_BLOCKS
    auto* stop = reinterpret_cast<const char*>(end);
    switch (path) {
        case detail::Path::avx2:
            return detail::passLettersAvx2(in, stop, out, changes);
        case detail::Path::ssse3:
            return detail::passLettersSsse3(in, stop, out, changes);
        case detail::Path::scalar:
            break;
    }
#else
    (void)path;
    (void)end;
    (void)changes;
#endif
    return {in, out, 0};
}

// Where a call that decoded from `begin` ended: at a fault, if any, and
// how much it consumed, which the stream's offset counts.
void ended(const Progress& progress, const unsigned char* begin, bool last, std::uint64_t& offset,
           Utf8Result& result) {
    if (progress.fault == Fault::malformed || (progress.fault == Fault::cut && last))
        result.malformedAt = offset + static_cast<std::uint64_t>(progress.in - begin);
    result.consumed = static_cast<std::size_t>(progress.in - begin);
    offset += result.consumed;
}

// The stretches that the copying loop leaves are decoded and converted
// this long at first, and twice as long (up to the longest) each time the
// copying loop could not take the block after one.
constexpr std::size_t kFirstStretch = 32, kLongestStretch = 4096;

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
    const Progress progress = decodeSpan(detail::currentPath(), p, end, end, out);
    result.written = static_cast<std::size_t>(progress.out - start);
    ended(progress, begin, last, offset_, result);
    return result;
}

Utf8Decoder::Converted Utf8Decoder::convert(std::string_view in, bool last,
                                            const Converter& converter, char* out,
                                            std::vector<char32_t>& beyond) {
    auto* p = reinterpret_cast<const unsigned char*>(in.data());
    auto* const begin = p;
    auto* const end = p + in.size();
    Converted result;
    if (offset_ == 0 && in.starts_with(kByteOrderMark)) p += kByteOrderMark.size();
    const detail::Path path = detail::currentPath();
    const AsciiChangeSet& changes = *converter.keepsUtf8();
    char text[kLongestStretch + 2 * kShortestBlock];
    std::size_t stretch = kFirstStretch;
    Progress progress{p, out, Fault::none};
    while (progress.in != end && progress.fault == Fault::none) {
        const detail::PassedBlocks passed =
            passLetters(path, progress.in, end, progress.out, changes);
        auto* from = reinterpret_cast<const unsigned char*>(passed.in);
        result.characters += static_cast<std::size_t>(from - progress.in) - passed.trails;
        stretch = from == progress.in ? std::min(2 * stretch, kLongestStretch) : kFirstStretch;
        auto* until = static_cast<std::size_t>(end - from) <= stretch ? end : from + stretch;
        const Progress decoded = decodeSpan(path, from, until, end, text);
        const std::string_view piece(text, static_cast<std::size_t>(decoded.out - text));
        collectBeyond(
            {reinterpret_cast<const char*>(from), static_cast<std::size_t>(decoded.in - from)},
            piece, beyond);
        result.characters += piece.size();
        progress = {decoded.in, converter.convert(piece, passed.out), decoded.fault};
    }
    result.written = static_cast<std::size_t>(progress.out - out);
    ended(progress, begin, last, offset_, result);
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
