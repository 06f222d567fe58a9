// Text in the 8-bit charsets and in UTF-16 to Windows-1251, a block at a
// time: the readers of the filter's --from=koi8-r, cp866, utf-16 and the
// rest. Internal to the filter's input and its tests.
#pragma once

#include <array>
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

// The Windows-1251 byte of each UTF-16 code unit, kBeyond for a character
// the code page lacks (U+0098 among them) and for each surrogate.
//   windows1251OfUnits()[0x2116] == 0xB9   (№)
using UnitTable = std::array<unsigned char, 0x10000>;
const UnitTable& windows1251OfUnits();

// From `p`, which holds `units` UTF-16 code units (little-endian when
// `little`), writes the Windows-1251 bytes of the leading units that are
// characters the code page has, a block of 16 or 32 units at a time (ASCII
// and the letters U+0400 to U+045F by vector arithmetic, the others, such
// as "«" and "—", one by one in their block), and stops exactly before the
// first surrogate or character the code page lacks, or where fewer than 16
// units are left. Returns how many units it took (0 on a processor without
// the vector loops). May store bytes past what it took, never past
// out + units.
//   utf16Blocks(u"Ёж«" + u"a" x13 + u"−", 17, true, out) == 16, out starts "\xA8\xE6\xABa"
std::size_t utf16Blocks(const char* p, std::size_t units, bool little, char* out);

}  // namespace velmora
