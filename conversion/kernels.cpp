#include "kernels.h"

#include "utf8.h"

namespace velmora::detail {
namespace {

std::string utf8Letter(int byte) {
    // U+0410 + (byte - 0xC0) in two bytes: the lead is 0xD0 up to U+043F
    // (byte 0xEF) and 0xD1 from U+0440.
    int codePoint = 0x410 + byte - 0xC0;
    return {static_cast<char>(0xC0 | codePoint >> 6), static_cast<char>(0x80 | (codePoint & 0x3F))};
}

std::string referenceLetter(int byte, std::string_view prefix) {
    int low = byte - 0xC0 + 0x10;  // the code point's last two digits, 0x10 to 0x4F
    return std::string(prefix) + kHexDigits[low >> 4] + kHexDigits[low & 0xF] + ';';
}

LetterForm letterForm(const Substitution& substitution) {
    auto all = [&](auto expected) {
        for (int b = 0xC0; b < 0x100; ++b)
            if (substitution[b] != expected(b)) return false;
        return true;
    };
    if (all(utf8Letter)) return LetterForm::utf8;
    if (all([](int b) { return referenceLetter(b, "&#x04"); })) return LetterForm::reference;
    if (all([](int b) { return referenceLetter(b, "&#x4"); })) return LetterForm::shortForm;
    return LetterForm::other;
}

// Fills in what the block loops need, or leaves them unused when the table
// has a shape they do not handle.
void describeBlocks(ByteTable& table, const Substitution& substitution) {
    auto unchanged = [&](int b) {
        return substitution[b].size() == 1 && substitution[b][0] == static_cast<char>(b);
    };
    // The loops test "is a control byte" with one comparison for the whole
    // range, so the control bytes must all change or all pass; NUL decides.
    AsciiChangeSet& changes = table.asciiChanges;
    changes.controls = !unchanged(0);
    std::size_t printable = 0;
    changes.printable.fill(0x80);
    for (int b = 0; b < 0x80; ++b) {
        if (isDroppedControl(static_cast<unsigned char>(b))) {
            if (unchanged(b) == changes.controls) return;
        } else if (!unchanged(b)) {
            // Tab, LF and CR are kept by every pass, and the loops compare
            // each changed printable byte on its own, six at most: the escapes.
            if (b < 0x20 || printable == changes.printable.size()) return;
            changes.printable[printable++] = static_cast<unsigned char>(b);
        }
    }
    table.letters = letterForm(substitution);
    // Counting a block of letters needs only how many letters it holds.
    table.letterLength = substitution[0xC0].size();
    for (int b = 0xC0; b < 0x100; ++b)
        if (substitution[b].size() != table.letterLength) table.letterLength = 0;
    table.blocksUsable = true;
    table.highAsUtf8 = true;
    for (int b = 0x80; b < 0x100; ++b) {
        std::string own;
        utf8::append(windows1251ToUnicode(static_cast<unsigned char>(b)), own);
        if (substitution[b] != own) table.highAsUtf8 = false;
    }
}

}  // namespace

ByteTable::ByteTable(const Substitution& substitution) {
    for (int b = 0; b < 256; ++b) {
        std::memcpy(bytes[b].data(), substitution[b].data(), substitution[b].size());
        length[b] = static_cast<std::uint8_t>(substitution[b].size());
        if (length[b] > longest) longest = length[b];
    }
    describeBlocks(*this, substitution);
}

char* fillBytes(const ByteTable& table, const char* p, const char* end, char* out) {
    for (; p != end; ++p) out = put(table, static_cast<unsigned char>(*p), out);
    return out;
}

std::size_t countBytes(const ByteTable& table, const char* p, const char* end) {
    std::size_t n = 0;
    for (; p != end; ++p) n += table.length[static_cast<unsigned char>(*p)];
    return n;
}

std::size_t outputSize(const ByteTable& table, std::string_view text) {
    const char* end = text.data() + text.size();
#ifdef VELMORA_X86_BLOCKS
    // Counting has one block loop for both block paths: at 16 bytes a step
    // it is already several times faster than converting.
    if (table.blocksUsable && currentPath() != Path::scalar)
        return countSsse3(table, text.data(), end);
#endif
    return countBytes(table, text.data(), end);
}

namespace {

// The one dispatch to the loops, with marks or without.
template <class M>
char* fillWith(const ByteTable& table, const M& marks, std::string_view text, char* out) {
    const char* end = text.data() + text.size();
#ifdef VELMORA_X86_BLOCKS
    if (table.blocksUsable) {
        switch (currentPath()) {
            case Path::avx2:
                if constexpr (M::some) return fillAvx2(table, marks, text.data(), end, out);
                return fillAvx2(table, text.data(), end, out);
            case Path::ssse3:
                if constexpr (M::some) return fillSsse3(table, marks, text.data(), end, out);
                return fillSsse3(table, text.data(), end, out);
            case Path::scalar:
                break;
        }
    }
#endif
    return fillBytes(table, marks, 0, text.data(), end, out);
}

}  // namespace

char* fill(const ByteTable& table, std::string_view text, char* out) {
    return fillWith(table, NoMarks{}, text, out);
}

char* fill(const ByteTable& table, const Marks& marks, std::string_view text, char* out) {
    return fillWith(table, marks, text, out);
}

void convertInto(const ByteTable& table, std::string_view text, std::string& out) {
    // A string cannot grow without writing zeros over its new bytes, so the
    // loops write into a buffer that stays in the cache and each piece is
    // appended from there: one pass over the output, into storage reserved
    // once for the longest output the text can have.
    constexpr std::size_t kPiece = 2048;
    char buffer[kPiece * kEntryBytes + kOutputSlack];
    out.clear();
    out.reserve(text.size() * table.longest);
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
        const char* end = fill(table, text.substr(at, kPiece), buffer);
        out.append(buffer, static_cast<std::size_t>(end - buffer));
    }
}

}  // namespace velmora::detail
