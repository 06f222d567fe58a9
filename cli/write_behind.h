// Writes the filter's finished blocks on a thread of its own, so that
// converting one block overlaps writing the one before; two buffers take
// turns. The first block is written as it is handed over, and the thread
// starts with the second, so an input of one block starts none (a small
// file's run costs what cat's does); where no thread can be started, each
// block is written as it is handed over. A buffer's pages are touched only
// as it is filled.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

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

    // Hands over the first `size` bytes of the buffer that next() gave. A
    // failure to write them is rethrown by next() or finish().
    void submit(std::size_t size);

    // Returns once everything handed over is written and the writer has
    // ended, so that the output may be committed; rethrows the writer's
    // failure.
    void finish();

private:
    void writeNow(std::size_t size);
    void writeLoop(int first);
    void stop();

    Output& output_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Made when first filled; new char[] leaves the pages untouched.
    std::array<std::unique_ptr<char[]>, 2> buffers_;
    std::array<std::size_t, 2> sizes_{};
    std::array<bool, 2> full_{};
    int filling_ = 0;
    bool handedOver_ = false;  // a block was handed over: the next one starts the thread
    bool threadless_ = false;  // none could be started: every block is written as it comes
    bool done_ = false;
    std::exception_ptr failure_;
    std::thread writer_;
};

}  // namespace velmora::filter
