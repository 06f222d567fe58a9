#include "write_behind.h"

#include <system_error>

namespace velmora::filter {

WriteBehind::WriteBehind(Output& output, std::size_t capacity)
    : output_(output), capacity_(capacity) {}

WriteBehind::~WriteBehind() {
    stop();
}

char* WriteBehind::next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !full_[filling_] || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    std::unique_ptr<char[]>& buffer = buffers_[filling_];
    if (!buffer) buffer.reset(new char[capacity_]);
    return buffer.get();
}

void WriteBehind::submit(std::size_t size) {
    if (handedOver_ && !writer_.joinable() && !threadless_) {
        try {
            writer_ = std::thread([this, first = filling_] { writeLoop(first); });
        } catch (const std::system_error&) {
            threadless_ = true;
        }
    }
    handedOver_ = true;
    if (!writer_.joinable()) return writeNow(size);
    std::lock_guard lock(mutex_);
    sizes_[filling_] = size;
    full_[filling_] = true;
    filling_ ^= 1;
    changed_.notify_all();
}

void WriteBehind::finish() {
    stop();
    if (failure_) std::rethrow_exception(failure_);
}

// As the writer would write it, its failure kept for next() and finish().
void WriteBehind::writeNow(std::size_t size) {
    if (failure_) return;
    try {
        output_.write(buffers_[filling_].get(), size);
    } catch (...) {
        failure_ = std::current_exception();
    }
}

void WriteBehind::writeLoop(int first) {
    for (int writing = first;; writing ^= 1) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return full_[writing] || done_; });
        if (!full_[writing]) return;
        lock.unlock();
        std::exception_ptr failure;
        try {
            output_.write(buffers_[writing].get(), sizes_[writing]);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        full_[writing] = false;
        failure_ = failure;
        changed_.notify_all();
        if (failure_) return;
    }
}

void WriteBehind::stop() {
    {
        // Setting done_ under the lock keeps the writer from missing the wake-up between testing
        // its condition and going to sleep.
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable()) writer_.join();
}

}  // namespace velmora::filter
