#include "ShiftedValues.h"

namespace velmora {
namespace {

void add(std::vector<std::size_t>& values, std::size_t from, std::size_t to, std::size_t by) {
    for (std::size_t i = from; i < to; ++i) values[i] += by;
}

}  // namespace

// Two additions after two indices are one after the nearer index, the
// values between them given theirs.
void ShiftedValues::shiftAfter(std::size_t i, std::ptrdiff_t by) {
    if (by == 0) return;
    if (shift_ != 0 && i > at_) add(values_, at_ + 1, i + 1, shift_);
    if (shift_ != 0 && i < at_) add(values_, i + 1, at_ + 1, std::size_t{0} - shift_);
    at_ = i;
    shift_ += static_cast<std::size_t>(by);
}

std::size_t ShiftedValues::lastAtMost(std::size_t value) const {
    std::size_t low = 0, past = values_.size();
    while (past - low > 1) {
        const std::size_t middle = low + (past - low) / 2;
        ((*this)[middle] <= value ? low : past) = middle;
    }
    return low;
}

const std::vector<std::size_t>& ShiftedValues::settled() const {
    if (shift_ != 0) add(values_, at_ + 1, values_.size(), shift_);
    shift_ = 0;
    return values_;
}

std::vector<std::size_t>& ShiftedValues::settled() {
    static_cast<const ShiftedValues&>(*this).settled();
    return values_;
}

}  // namespace velmora
