// The byte table that a set of options compiles to, and the loops that
// apply it. Internal to the conversion library.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::detail {

struct ByteTable {
    // `map[b]` is what byte b becomes; at most 8 bytes.
    explicit ByteTable(const std::array<std::string, 256>& map);

    std::array<std::array<char, 8>, 256> bytes{};
    std::array<std::uint8_t, 256> length{};

    // What the block loops need to know to pass 16 bytes at once: the
    // printable ASCII bytes that change (padded with 0x80, which never
    // passes anyway), whether control bytes other than tab, LF and CR
    // change, and whether the letters 0xC0 to 0xFF become their UTF-8 pairs.
    bool blocksUsable = false;
    std::array<unsigned char, 6> changedPrintable{};
    bool controlsChange = false;
    bool lettersAsUtf8 = false;
    // The length every letter 0xC0 to 0xFF becomes, or 0 when they differ.
    std::size_t letterLength = 0;
};

std::size_t outputSize(const ByteTable& table, std::string_view text);

// Writes the converted text at `out` (which has 16 bytes of slack past the
// output) and returns its end.
char* fill(const ByteTable& table, std::string_view text, char* out);

void convertInto(const ByteTable& table, std::string_view text, std::string& out);

}  // namespace velmora::detail
