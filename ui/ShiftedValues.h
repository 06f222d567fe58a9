// Numbers in order, such as where each line of a text starts, to all of
// which after some index an edit adds the same amount, without Qt. The
// addition waits, and is made only over the indices between two edits when
// the next one comes elsewhere: typing in one place of a long text costs
// what lies between its keystrokes, not what lies after them.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace velmora {

class ShiftedValues {
public:
    explicit ShiftedValues(std::vector<std::size_t> values = {}) : values_(std::move(values)) {}

    std::size_t size() const { return values_.size(); }
    std::size_t operator[](std::size_t i) const { return values_[i] + (i > at_ ? shift_ : 0); }
    void set(std::size_t i, std::size_t value) { values_[i] = value - (i > at_ ? shift_ : 0); }

    // Adds `by`, which may be negative, to every value after index `i`.
    //   {1, 2, 3}.shiftAfter(0, 5) == {1, 7, 8}
    void shiftAfter(std::size_t i, std::ptrdiff_t by);
    // The last index whose value is at most `value` (0 when there is none).
    //   {0, 4, 9}.lastAtMost(5) == 1
    std::size_t lastAtMost(std::size_t value) const;
    // The values with every addition made, to be changed whole.
    std::vector<std::size_t>& settled();
    const std::vector<std::size_t>& settled() const;

private:
    // The values after at_ lack shift_ (modulo 2^64, so it may stand for a
    // negative shift).
    mutable std::vector<std::size_t> values_;
    mutable std::size_t at_ = 0, shift_ = 0;
};

}  // namespace velmora
