// Writes the filter's finished blocks on a thread of its own, so that
// converting one block overlaps writing the one before; two buffers take
// turns. Where no thread can be started, each block is written as it is
// handed over.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "output.h"

namespace velmora::filter {

class WriteBehind {
public:
    // Two buffers of `capacity` bytes each, written to `output`.
    WriteBehind(Output& output, std::size_t capacity);
    // Stops the writer after what was handed over; its failure is dropped.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // The buffer to fill next, once the writer is done with it. Rethrows
    // the writer's failure.
    char* next();

    // Hands over the first `size` bytes of the buffer that next() gave.
    void submit(std::size_t size);

    // Returns once everything handed over is written and the writer has
    // ended, so that the output may be committed; rethrows the writer's
    // failure.
    void finish();

private:
    void writeLoop();
    void stop();

    Output& output_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<std::vector<char>, 2> buffers_;
    std::array<std::size_t, 2> sizes_{};
    std::array<bool, 2> full_{};
    int filling_ = 0;
    bool done_ = false;
    std::exception_ptr failure_;
    std::thread writer_;
};

}  // namespace velmora::filter
