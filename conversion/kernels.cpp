#include "kernels.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELMORA_BLOCKS 1
#include <immintrin.h>
#endif

namespace velmora::detail {
namespace {

bool isUtf8LetterPair(const std::string& entry, int byte) {
    unsigned lead = byte < 0xF0 ? 0xD0 : 0xD1;
    unsigned trail = byte < 0xF0 ? byte - 0x30 : byte - 0x70;
    return entry.size() == 2 && static_cast<unsigned char>(entry[0]) == lead &&
           static_cast<unsigned char>(entry[1]) == trail;
}

bool isControl(int byte) {
    return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
}

// Fills in what the block loops need, or leaves them unused when the table
// has a shape they do not handle.
void describeBlocks(ByteTable& table, const std::array<std::string, 256>& map) {
    auto unchanged = [&](int b) { return map[b].size() == 1 && map[b][0] == static_cast<char>(b); };
    table.controlsChange = !unchanged(0);
    std::size_t printable = 0;
    table.changedPrintable.fill(0x80);
    for (int b = 0; b < 0x80; ++b) {
        if (isControl(b)) {
            if (unchanged(b) == table.controlsChange) return;
        } else if (!unchanged(b)) {
            if (b < 0x20 || printable == table.changedPrintable.size()) return;
            table.changedPrintable[printable++] = static_cast<unsigned char>(b);
        }
    }
    table.lettersAsUtf8 = true;
    table.letterLength = map[0xC0].size();
    for (int b = 0xC0; b < 0x100; ++b) {
        table.lettersAsUtf8 &= isUtf8LetterPair(map[b], b);
        if (map[b].size() != table.letterLength) table.letterLength = 0;
    }
    table.blocksUsable = true;
}

inline char* put(const ByteTable& table, unsigned char c, char* out) {
    std::memcpy(out, table.bytes[c].data(), 8);
    return out + table.length[c];
}

char* fillBytes(const ByteTable& table, const char* p, const char* end, char* out) {
    for (; p != end; ++p) out = put(table, static_cast<unsigned char>(*p), out);
    return out;
}

// Four bytes at a time: every table read comes before the first write, so
// the writes, which the compiler must assume may touch the table, do not
// hold the reads back.
char* fillFour(const ByteTable& table, const char* p, char* out) {
    std::uint64_t entry[4];
    std::size_t length[4];
    for (int i = 0; i < 4; ++i) {
        auto c = static_cast<unsigned char>(p[i]);
        std::memcpy(&entry[i], table.bytes[c].data(), 8);
        length[i] = table.length[c];
    }
    for (int i = 0; i < 4; ++i) {
        std::memcpy(out, &entry[i], 8);
        out += length[i];
    }
    return out;
}

std::size_t countBytes(const ByteTable& table, const char* p, const char* end) {
    std::size_t n = 0;
    for (; p != end; ++p) n += table.length[static_cast<unsigned char>(*p)];
    return n;
}

#ifdef VELMORA_BLOCKS

// For each mask of ASCII bytes among 8, the shuffle that keeps the first
// byte of every pair and the second only of the letters' pairs.
constexpr auto makeCompact() {
    std::array<std::array<std::uint8_t, 16>, 256> order{};
    for (unsigned ascii = 0; ascii < 256; ++ascii) {
        unsigned k = 0;
        for (unsigned i = 0; i < 8; ++i) {
            order[ascii][k++] = static_cast<std::uint8_t>(2 * i);
            if (!(ascii >> i & 1)) order[ascii][k++] = static_cast<std::uint8_t>(2 * i + 1);
        }
        while (k < 16) order[ascii][k++] = 0x80;
    }
    return order;
}
alignas(16) constexpr auto kCompact = makeCompact();

// 16 bytes at a time. A block whose bytes all pass unchanged is copied
// whole; in UTF-8 output, a block of such bytes and letters is widened with
// two shuffles; any other block goes byte by byte through the table.
class Blocks {
public:
    explicit Blocks(const ByteTable& table) : table_(table) {
        for (std::size_t i = 0; i < table.changedPrintable.size(); ++i)
            changed_[i] = _mm_set1_epi8(static_cast<char>(table.changedPrintable[i]));
        controlLimit_ = _mm_set1_epi8(table.controlsChange ? 0x20 : -128);
    }

    // Bit i is set when byte i is below 0x80 and changes.
    __attribute__((target("ssse3,popcnt"))) unsigned changedAscii(__m128i v) const {
        __m128i kept = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                                 _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
        __m128i changed = _mm_andnot_si128(kept, _mm_cmplt_epi8(v, controlLimit_));
        for (const __m128i& c : changed_) changed = _mm_or_si128(changed, _mm_cmpeq_epi8(v, c));
        return static_cast<unsigned>(_mm_movemask_epi8(changed)) & ~high(v);
    }

    static unsigned high(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }

    // Whether the block holds only unchanged ASCII and letters 0xC0 to 0xFF.
    __attribute__((target("ssse3,popcnt"))) bool lettersOnly(__m128i v) const {
        return changedAscii(v) == 0 &&
               _mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64))) == 0;
    }

    __attribute__((target("ssse3,popcnt"))) bool widens(__m128i v) const {
        return table_.lettersAsUtf8 && lettersOnly(v);
    }

    __attribute__((target("ssse3,popcnt"))) static char* widen(__m128i v, char* out) {
        __m128i high = _mm_cmplt_epi8(v, _mm_setzero_si128());
        __m128i fromF0 = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-17)), high);
        __m128i lead = _mm_sub_epi8(_mm_set1_epi8(static_cast<char>(0xD0)), fromF0);
        __m128i first = _mm_or_si128(_mm_and_si128(high, lead), _mm_andnot_si128(high, v));
        __m128i trail = _mm_sub_epi8(_mm_sub_epi8(v, _mm_set1_epi8(0x30)),
                                     _mm_and_si128(fromF0, _mm_set1_epi8(0x40)));
        unsigned ascii = ~Blocks::high(v) & 0xFFFF;
        out = compact(_mm_unpacklo_epi8(first, trail), ascii & 0xFF, out);
        return compact(_mm_unpackhi_epi8(first, trail), ascii >> 8, out);
    }

private:
    // Pairs (first, trail) for 8 bytes; an ASCII byte keeps only its first.
    __attribute__((target("ssse3,popcnt"))) static char* compact(__m128i pairs, unsigned ascii,
                                                                 char* out) {
        __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(kCompact[ascii].data()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(pairs, order));
        return out + 16 - std::popcount(ascii);
    }

    const ByteTable& table_;
    __m128i changed_[6];
    __m128i controlLimit_;
};

__attribute__((target("ssse3,popcnt"))) char* fillBlocks(const ByteTable& table, const char* p,
                                                         const char* end, char* out) {
    const Blocks blocks(table);
    for (; end - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if ((blocks.changedAscii(v) | Blocks::high(v)) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
            out += 16;
        } else if (blocks.widens(v)) {
            out = Blocks::widen(v, out);
        } else {
            for (int i = 0; i < 16; i += 4) out = fillFour(table, p + i, out);
        }
    }
    return fillBytes(table, p, end, out);
}

__attribute__((target("ssse3,popcnt"))) std::size_t countBlocks(const ByteTable& table,
                                                                const char* p, const char* end) {
    const Blocks blocks(table);
    std::size_t n = 0;
    for (; end - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned high = Blocks::high(v);
        if ((blocks.changedAscii(v) | high) == 0)
            n += 16;
        else if (table.letterLength != 0 && blocks.lettersOnly(v))
            n += 16 + static_cast<std::size_t>(std::popcount(high)) * (table.letterLength - 1);
        else
            n += countBytes(table, p, p + 16);
    }
    return n + countBytes(table, p, end);
}

bool blocksSupported(const ByteTable& table) {
    static const bool cpu = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    return cpu && table.blocksUsable;
}

#endif

}  // namespace

ByteTable::ByteTable(const std::array<std::string, 256>& map) {
    for (int b = 0; b < 256; ++b) {
        std::memcpy(bytes[b].data(), map[b].data(), map[b].size());
        length[b] = static_cast<std::uint8_t>(map[b].size());
    }
    describeBlocks(*this, map);
}

std::size_t outputSize(const ByteTable& table, std::string_view text) {
    const char* end = text.data() + text.size();
#ifdef VELMORA_BLOCKS
    if (blocksSupported(table)) return countBlocks(table, text.data(), end);
#endif
    return countBytes(table, text.data(), end);
}

char* fill(const ByteTable& table, std::string_view text, char* out) {
    const char* end = text.data() + text.size();
#ifdef VELMORA_BLOCKS
    if (blocksSupported(table)) return fillBlocks(table, text.data(), end, out);
#endif
    return fillBytes(table, text.data(), end, out);
}

void convertInto(const ByteTable& table, std::string_view text, std::string& out) {
    out.resize(outputSize(table, text) + 16);
    out.resize(static_cast<std::size_t>(fill(table, text, out.data()) - out.data()));
}

}  // namespace velmora::detail
