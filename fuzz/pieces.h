// The input layout of the markup targets: a byte that picks the options, a
// byte whose low three bits say how many cuts follow, two bytes for each
// cut's place, then the text. The cuts come out in order and may repeat,
// so a piece may be empty.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace fuzz {

struct CutText {
    std::uint8_t choice = 0;
    std::string_view text;
    std::vector<std::size_t> cuts;  // ascending offsets into text

    // The text's pieces between the cuts, the last one included.
    std::vector<std::string_view> pieces() const {
        std::vector<std::string_view> out;
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
            out.push_back(text.substr(from, cut - from));
            from = cut;
        }
        out.push_back(text.substr(from));
        return out;
    }
};

inline std::optional<CutText> readCutText(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return std::nullopt;
    CutText input;
    input.choice = data[0];
    std::size_t count = data[1] & 7;
    std::size_t header = 2 + 2 * count;
    if (size < header) return std::nullopt;
    input.text = std::string_view(reinterpret_cast<const char*>(data + header), size - header);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t at = data[2 + 2 * i] | std::size_t{data[3 + 2 * i]} << 8;
        input.cuts.push_back(at % (input.text.size() + 1));
    }
    std::sort(input.cuts.begin(), input.cuts.end());
    return input;
}

}  // namespace fuzz
