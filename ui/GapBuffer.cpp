#include "GapBuffer.h"

#include <algorithm>
#include <cstring>

namespace velmora {

GapBuffer::GapBuffer(std::size_t slack) : slack_(slack), data_(new char[slack]), room_(slack) {}

std::string_view GapBuffer::span(std::size_t from, std::size_t to) const {
    if (from < gap_ && gap_ < to && gapLength_ != 0) moveGap(gap_ - from <= to - gap_ ? from : to);
    return {data_.get() + (from < gap_ ? from : from + gapLength_), to - from};
}

char* GapBuffer::assign(std::size_t size) {
    if (room_ < size + slack_) {
        // Room to spare for what typing adds: memory not written to takes
        // no pages.
        room_ = size + slack_ + size / 8;
        data_.reset();
        data_.reset(new char[room_]);
    }
    size_ = gap_ = size;
    gapLength_ = room_ - slack_ - size;
    return data_.get();
}

void GapBuffer::assign(std::string_view bytes) {
    std::memcpy(assign(bytes.size()), bytes.data(), bytes.size());
}

char* GapBuffer::replace(std::size_t from, std::size_t removed, std::size_t added,
                         std::size_t gapAt) {
    moveGap(gapAt);
    const std::size_t newSize = size_ - removed + added;
    if (added > removed + gapLength_) regrow(added - removed + newSize / 8);
    // The bytes from the gap to the edit close up on the gap's side of what
    // it removes, which joins the gap, and the added bytes take the gap's
    // end.
    char* const data = data_.get();
    const std::size_t length = gapLength_ + removed - added;
    std::memmove(data + gapAt + length, data + gapAt + gapLength_, from - gapAt);
    gapLength_ = length;
    size_ = newSize;
    return data + from + gapLength_;
}

bool GapBuffer::moveGapToward(std::size_t to, std::size_t most) {
    to = std::min(to, size_);
    moveGap(to < gap_ ? std::max(to, gap_ - std::min(gap_, most)) : std::min(to, gap_ + most));
    return gap_ == to;
}

void GapBuffer::moveGap(std::size_t to) const {
    char* const data = data_.get();
    if (to < gap_)
        std::memmove(data + to + gapLength_, data + to, gap_ - to);
    else if (to > gap_)
        std::memmove(data + gap_, data + gap_ + gapLength_, to - gap_);
    gap_ = to;
}

void GapBuffer::regrow(std::size_t gapLength) {
    const std::size_t room = size_ + gapLength + slack_;
    std::unique_ptr<char[]> grown(new char[room]);
    std::memcpy(grown.get(), data_.get(), gap_);
    std::memcpy(grown.get() + gap_ + gapLength, data_.get() + gap_ + gapLength_, size_ - gap_);
    data_ = std::move(grown);
    room_ = room;
    gapLength_ = gapLength;
}

}  // namespace velmora
