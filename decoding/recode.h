// Text in the 8-bit charsets and in UTF-16 to Windows-1251, a block at a
// time: the readers of the filter's --from=koi8-r, cp866, utf-16 and the
// rest. Internal to the filter's input and its tests.
#pragma once

#include <cstddef>
#include <string_view>

#include "charsets.h"

namespace velmora {

// Writes `in`, read in the 8-bit charset of `table`, as Windows-1251 at
// `out` (in.size() bytes, kBeyond for a character the code page lacks),
// on the fastest loop the processor has. Returns whether any kBeyond was
// written.
//   eightBitToWindows1251(eightBitTable(Charset::koi8r), "\xF0\xD2", out) writes "\xCF\xF0"
bool eightBitToWindows1251(const EightBitTable& table, std::string_view in, char* out);

// From `p`, which holds `units` UTF-16 code units (little-endian when
// `little`), writes the Windows-1251 bytes of the leading units that are
// ASCII or the letters U+0410 to U+044F, eight at a time, and stops before
// the first eight that hold any other; returns how many it wrote (a
// multiple of eight; 0 on a processor without the vector loops).
//   utf16Letters("\x1F\x04" x8, 8, true, out) == 8, out holds "\xCF" x8
std::size_t utf16Letters(const char* p, std::size_t units, bool little, char* out);

}  // namespace velmora
