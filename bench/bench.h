// What the conversion's and the decoder's benchmarks share: the texts they
// read from files and the set-up of a run on one loop. Russian prose comes
// from the corpus that make-corpus.sh builds (VELMORA_DEFAULT_CORPUS); set
// VELMORA_CORPUS to use another Windows-1251 file.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>

#include "paths.h"

namespace bench {

inline constexpr std::size_t kSize = 1 << 20;

// The file's first `size` bytes, fewer when it is shorter, none when it
// cannot be read.
inline std::string fileText(const char* path, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    std::string text(size, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// 1 MiB of Windows-1251 prose.
inline const std::string& russianProse() {
    static const std::string text = [] {
        const char* path = std::getenv("VELMORA_CORPUS");
        return fileText(path ? path : VELMORA_DEFAULT_CORPUS, kSize);
    }();
    return text;
}

// Forces `path` for the run; false, with the run marked as failed, when
// there is no input to time.
inline bool prepare(benchmark::State& state, const std::string& input, velmora::detail::Path path) {
    if (input.empty()) {
        state.SkipWithError("no input text: run bench/make-corpus.sh or set VELMORA_CORPUS");
        return false;
    }
    velmora::detail::usePath(path);
    return true;
}

}  // namespace bench
