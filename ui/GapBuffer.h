// Bytes held with a gap in them where they were last edited, without Qt: an
// edit moves only the bytes between it and the gap, so a text of any length
// edited again and again in one place costs what the edits bring, not what
// the text holds.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace velmora {

class GapBuffer {
public:
    // `slack` bytes after the bytes given to fill (by assign or replace) may
    // be written over, as a converter that stores whole registers does, as
    // long as what they held is put back.
    explicit GapBuffer(std::size_t slack = 0);

    std::size_t size() const { return size_; }
    char operator[](std::size_t i) const { return data_[i < gap_ ? i : i + gapLength_]; }

    // The bytes [from, to) in one piece. A gap within them is moved out to
    // their nearer end first, which costs the bytes it passes and leaves a
    // view given before of those bytes no longer holding them.
    //   after replace(1, 0, 1, 0) filled with "x" in "ab": span(0, 3) == "axb"
    std::string_view span(std::size_t from, std::size_t to) const;
    std::string_view all() const { return span(0, size_); }

    // Makes the bytes `size` new ones, yet to be filled at the returned
    // place, the gap after them. The room is kept when they shrink: fresh
    // memory costs more than what fills it.
    char* assign(std::size_t size);
    // The same filled with `bytes`.
    void assign(std::string_view bytes);
    // Makes room for `added` bytes yet to be filled at the returned place in
    // place of the `removed` bytes at `from`, leaving the gap at `gapAt`
    // (at most `from`): the bytes from there to `from` move beside the gap.
    // When the gap is too small for the growth, the bytes move to a new
    // room with some to spare.
    //   "abcd": replace(2, 1, 3, 0) then "xyz" written: "abxyzd"
    char* replace(std::size_t from, std::size_t removed, std::size_t added, std::size_t gapAt);

    // Moves the gap toward `to` by at most `most` bytes, so that an edit
    // there later finds it near; whether it got there. Views given before
    // no longer hold their bytes.
    bool moveGapToward(std::size_t to, std::size_t most);

private:
    void moveGap(std::size_t to) const;
    // The bytes moved to a new room whose gap, where it stands now, is
    // `gapLength` long.
    void regrow(std::size_t gapLength);

    std::size_t slack_;
    // The bytes [0, gap_) stand at the start, the rest gapLength_ further
    // on, up to slack_ bytes before the room's end.
    std::unique_ptr<char[]> data_;
    std::size_t room_;
    std::size_t size_ = 0;
    mutable std::size_t gap_ = 0, gapLength_ = 0;
};

}  // namespace velmora
