/*
 * Two buffers alternate between the caller's thread and the writer's: a set full_ flag gives a
 * buffer to the writer, a cleared one gives it back. The caller repeats next() and submit(), then
 * calls finish(). A write failure is kept in failure_ and rethrown by next() or finish().
 */
#include "write_behind.h"

#include <system_error>

namespace velmora::filter {

WriteBehind::WriteBehind(Output& output, std::size_t capacity)
    : output_(output), buffers_{std::vector<char>(capacity), std::vector<char>(capacity)} {
    try {
        writer_ = std::thread([this] { writeLoop(); });
    } catch (const std::system_error&) {
    }
}

WriteBehind::~WriteBehind() {
    stop();
}

char* WriteBehind::next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !full_[filling_] || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    return buffers_[filling_].data();
}

void WriteBehind::submit(std::size_t size) {
    if (!writer_.joinable()) return output_.write(buffers_[filling_].data(), size);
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

void WriteBehind::writeLoop() {
    for (int writing = 0;; writing ^= 1) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return full_[writing] || done_; });
        // Only an empty buffer ends the loop, so a block handed over before done_ was set is still
        // written.
        if (!full_[writing]) return;
        lock.unlock();
        std::exception_ptr failure;
        try {
            output_.write(buffers_[writing].data(), sizes_[writing]);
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
