// Feeds a text to a streaming reader in pieces, as the filter's blocks
// reach it, so that a test can hold the pieces against the whole.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// Calls `put(piece, last)` for each piece of `text` between the cuts
// (ascending offsets), the last piece included: with cuts {1, 3} "abcd"
// is put as "a", "bc" and, last, "d"; with no cuts, the whole text, last.
template <class Put>
void inPieces(std::string_view text, const std::vector<std::size_t>& cuts, Put put) {
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        put(text.substr(from, cut - from), false);
        from = cut;
    }
    put(text.substr(from), true);
}
