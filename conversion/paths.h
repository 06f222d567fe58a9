// Which of the vector loops the processor runs: the conversion's and the
// UTF-8 decoder's. Internal to the conversion and decoding libraries.
#pragma once

#include <cstdint>

// The block loops, for x86-64 processors that have SSSE3 or AVX2.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELMORA_X86_BLOCKS 1
#endif

namespace velmora::detail {

// The loops, plainest first. Every conversion and every decoding uses the
// fastest one that the processor has, unless a test has chosen another.
enum class Path : std::uint8_t { scalar, ssse3, avx2 };

bool pathAvailable(Path path);
Path currentPath();
// Makes every later conversion and decoding use `path`; false, changing
// nothing, when this processor or build does not have it.
bool usePath(Path path);

}  // namespace velmora::detail
