#include "charset_detection.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "utf8.h"

namespace velmora {
namespace {

// Whether a character is one a Russian page holds, so that well-formed
// UTF-8 made of such characters is taken for UTF-8. What is left out is
// what Windows-1251 text spells as UTF-8 by chance: a capital from В to Я
// and a sign or a capital after it make U+0080 to U+07FF, and the scripts
// there past Cyrillic (Armenian, Hebrew, Arabic, Syriac, Thaana, NKo), the
// IPA and the C1 controls are no Russian page's.
bool plausible(char32_t c) {
    if (c < 0x80) return true;
    if (c < 0xA0) return false;    // C1 controls
    if (c < 0x250) return true;    // Latin-1, Latin Extended-A and -B
    if (c < 0x300) return false;   // IPA, spacing modifiers
    if (c < 0x530) return true;    // combining accents (stress), Greek, Cyrillic
    if (c < 0x1E00) return false;  // Armenian to Mongolian
    if (c < 0x2C00)
        return true;                             // Latin Extended Additional, Greek Extended,
                                                 // punctuation, currency, symbols, arrows,
                                                 // mathematics, box drawing, dingbats
    if (c >= 0x3000 && c < 0xA000) return true;  // CJK
    if (c >= 0xAC00 && c < 0xD7B0) return true;  // Hangul
    if (c >= 0xFE00 && c < 0xFFFE) return true;  // variation selectors, forms, U+FEFF
    return c >= 0x1F000 && c < 0x1FB00;          // emoji
}

// How likely each Russian letter is after another, or after none (the
// last row and column: a word's start and end).
constexpr int kNoLetter = 33;
constexpr signed char kBigrams[34][34] = {
#include "russian_bigrams.inc"
};

// How likely a small letter and a capital are after none, a small letter
// and a capital, in the same units and from the same prose (make-bigrams.py
// prints them): a word's first letter is a capital one time in six, a
// letter after a small one almost never, after a capital mostly.
constexpr int kCaseAfter[3][2] = {{-1, -5}, {0, -30}, {-6, 0}};

// The likelihood, in halves of log2, that a text is Russian read in one
// charset: each letter by the one before it and by its case after the
// case before it (no Russian word has a capital after a small letter), a
// sign beyond ASCII less, a rare one least of all.
// Reading a text in the wrong one of the three charsets turns its letters
// into signs and box drawing (CP866) or into other letters of the other
// case (KOI8-R against Windows-1251), in orders that Russian words lack.
struct Score {
    long total = 0;
    int previous = kNoLetter;
    enum class Case { none, small, capital } lastCase = Case::none;
    bool afterSign = false;  // the character before was a sign beyond ASCII

    void add(char32_t c) {
        int letter = -1;
        bool capital = false;
        if (c >= 0x430 && c <= 0x44F) letter = static_cast<int>(c - 0x430);
        if (c >= 0x410 && c <= 0x42F) letter = static_cast<int>(c - 0x410), capital = true;
        // ё, which most texts print as е, is read as е: its own pairs are
        // too rare to count on.
        if (c == 0x451 || c == 0x401) letter = 5, capital = c == 0x401;
        if (letter < 0) {
            // Signs stand alone: two in a row ("•–") are more likely
            // capitals of another charset.
            if (c >= 0x80) total -= (commonSign(c) ? 6 : 25) + (afterSign ? 12 : 0);
            endWord();
            afterSign = c >= 0x80;
            return;
        }
        afterSign = false;
        total += kBigrams[previous][letter];
        total += kCaseAfter[static_cast<int>(lastCase)][capital];
        previous = letter;
        lastCase = capital ? Case::capital : Case::small;
    }

    // Any character: ASCII ends a word.
    void read(char32_t c) {
        if (c < 0x80) {
            endWord();
            afterSign = false;
        } else {
            add(c);
        }
    }

    void endWord() {
        if (previous != kNoLetter) total += kBigrams[previous][kNoLetter];
        previous = kNoLetter;
        lastCase = Case::none;
    }

    // The signs beyond ASCII that Russian text is printed with.
    static bool commonSign(char32_t c) {
        switch (c) {
            case 0xA7:    // §
            case 0xA9:    // ©
            case 0xAB:    // «
            case 0xAE:    // ®
            case 0xB0:    // °
            case 0xB1:    // ±
            case 0xB7:    // ·
            case 0xBB:    // »
            case 0x2013:  // –
            case 0x2014:  // —
            case 0x2018:  // ‘
            case 0x2019:  // ’
            case 0x201A:  // ‚
            case 0x201C:  // “
            case 0x201D:  // ”
            case 0x201E:  // „
            case 0x2022:  // •
            case 0x2026:  // …
            case 0x2116:  // №
            case 0x2122:  // ™
                return true;
            default:
                return false;
        }
    }
};

// The text's likelihood read as UTF-8, when `bytes` are well-formed UTF-8
// of plausible characters (a sequence cut short by their end counts when
// `cut`); empty when they are not. One character beyond ASCII alone
// ("\xD1\x84", ф) is UTF-8 whatever an 8-bit charset makes of its bytes:
// there a capital and a sign would stand side by side.
std::optional<long> utf8Likelihood(std::string_view bytes, bool cut) {
    constexpr long kCertain = 1000000;
    Score score;
    int sequences = 0;
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    auto* const end = p + bytes.size();
    while (p != end) {
        const int length = utf8::sequenceLength(*p);
        if (length == 0) return std::nullopt;
        const utf8::Bounds second = utf8::secondByteBounds(*p);
        char32_t c = *p & (0x7F >> length);
        for (int i = 1; i < length; ++i) {
            if (p + i == end) {
                if (!cut) return std::nullopt;
                score.endWord();
                return sequences == 0 ? kCertain : score.total;
            }
            const unsigned byte = p[i];
            if (byte < (i == 1 ? second.low : 0x80) || byte > (i == 1 ? second.high : 0xBF))
                return std::nullopt;
            c = c << 6 | (byte & 0x3F);
        }
        if (!plausible(c)) return std::nullopt;
        score.read(c);
        sequences += length > 1;
        p += length;
    }
    score.endWord();
    return sequences <= 1 ? kCertain : score.total;
}

}  // namespace

std::optional<ByteOrderMark> byteOrderMark(std::string_view start) {
    if (start.starts_with("\xEF\xBB\xBF")) return ByteOrderMark{Charset::utf8, 3};
    if (start.starts_with("\xFF\xFE")) return ByteOrderMark{Charset::utf16le, 2};
    if (start.starts_with("\xFE\xFF")) return ByteOrderMark{Charset::utf16be, 2};
    return std::nullopt;
}

Charset detectCharset(std::string_view window, bool cut) {
    // Well-formed UTF-8 is read as such too, and wins a tie: a text in an
    // 8-bit charset is now and then well-formed (CP866's "только" holds
    // U+2BAB), but then reads far better in its own charset.
    const std::optional<long> utf8 = utf8Likelihood(window, cut);
    // Two UTF-8 Cyrillic letters in a row are UTF-8: a text read as an
    // 8-bit charset may not hold them (see findUtf8Cyrillic).
    if (utf8 && findUtf8Cyrillic(window) != std::string_view::npos) return Charset::utf8;
    // One byte beyond ASCII is no evidence of any 8-bit charset: "a\xC6" is
    // aЖ, aф in KOI8-R, aф in CP866 too. It stays what it always was.
    if (!utf8 && std::count_if(window.begin(), window.end(),
                               [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) < 2)
        return Charset::windows1251;
    Charset best = utf8 ? Charset::utf8 : Charset::automatic;
    long bestScore = utf8.value_or(0);
    // Windows-1251, the most common, before the others.
    for (Charset candidate : {Charset::windows1251, Charset::koi8r, Charset::cp866}) {
        const EightBitTable& table = eightBitTable(candidate);
        Score score;
        for (char byte : window) score.read(table.unicode[static_cast<unsigned char>(byte)]);
        score.endWord();
        if (best == Charset::automatic || score.total > bestScore) {
            best = candidate;
            bestScore = score.total;
        }
    }
    return best;
}

Declaration declaredEncoding(std::string_view start) {
    if (const auto mark = byteOrderMark(start)) start.remove_prefix(mark->size);
    constexpr std::string_view kOpen = "<?xml";
    const std::string_view head = start.substr(0, kDeclarationLength);
    if (!head.starts_with(kOpen)) return {!kOpen.starts_with(head), std::nullopt};
    const std::size_t close = head.find("?>");
    if (close == std::string_view::npos) return {head.size() == kDeclarationLength, std::nullopt};
    const std::string_view body = head.substr(kOpen.size(), close - kOpen.size());
    // `<?xml-stylesheet` is another instruction.
    if (!body.empty() && body[0] != ' ' && body[0] != '\t' && body[0] != '\r' && body[0] != '\n')
        return {};
    std::size_t at = body.find("encoding");
    if (at == std::string_view::npos) return {};
    at = body.find_first_not_of(" \t\r\n", at + 8);
    if (at == std::string_view::npos || body[at] != '=') return {};
    at = body.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string_view::npos || (body[at] != '"' && body[at] != '\'')) return {};
    const std::size_t end = body.find(body[at], at + 1);
    if (end == std::string_view::npos) return {};
    return {true, std::string(body.substr(at + 1, end - at - 1))};
}

std::size_t firstBeyondAscii(std::string_view text) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixty-four bytes at a time while none has its high bit set.
    auto at = [&](std::size_t k) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + k));
    };
    for (; i + 64 <= text.size(); i += 64)
        if (_mm_movemask_epi8(
                _mm_or_si128(_mm_or_si128(at(0), at(16)), _mm_or_si128(at(32), at(48)))) != 0)
            break;
#endif
    // Then eight.
    for (std::uint64_t word; i + 8 <= text.size(); i += 8) {
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080u) break;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

namespace {

bool isCyrillicLead(unsigned char byte) {
    return (byte & 0xFE) == 0xD0;
}
bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}
bool utf8CyrillicPairAt(const unsigned char* p) {
    return isCyrillicLead(p[0]) && isContinuation(p[1]) && isCyrillicLead(p[2]) &&
           isContinuation(p[3]);
}

}  // namespace

std::size_t findUtf8Cyrillic(std::string_view bytes) {
    auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < 4) return std::string_view::npos;
    const unsigned char* p = begin;
    const unsigned char* const last = begin + bytes.size() - 4;  // the last place a pair starts
#ifdef __SSE2__
    // Sixteen places at a time: a lead whose next byte is a continuation.
    // Windows-1251 prose has such a pair now and then ("Р»"), two in a row
    // almost never.
    for (; p + 17 <= last + 4; p += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const __m128i lead =
            _mm_cmpeq_epi8(_mm_and_si128(here, _mm_set1_epi8('\xFE')), _mm_set1_epi8('\xD0'));
        const __m128i continuation =
            _mm_cmpeq_epi8(_mm_and_si128(next, _mm_set1_epi8('\xC0')), _mm_set1_epi8('\x80'));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(lead, continuation)));
        for (; mask != 0; mask &= mask - 1) {
            const unsigned char* at = p + __builtin_ctz(mask);
            if (at <= last && utf8CyrillicPairAt(at)) return static_cast<std::size_t>(at - begin);
        }
    }
#endif
    for (; p <= last; ++p)
        if (utf8CyrillicPairAt(p)) return static_cast<std::size_t>(p - begin);
    return std::string_view::npos;
}

}  // namespace velmora
