#include "recode.h"

#include <memory>

#include "conversion.h"
#include "eight_bit.h"
#include "paths.h"
#include "utf16_kernels.h"

namespace velmora {

bool eightBitToWindows1251(const EightBitTable& table, std::string_view in, char* out) {
    auto* p = reinterpret_cast<const unsigned char*>(in.data());
#ifdef VELMORA_X86_BLOCKS
    switch (detail::currentPath()) {
        case detail::Path::avx2:
            return detail::eightBitAvx2(table, p, in.size(), out);
        case detail::Path::ssse3:
            return detail::eightBitSsse3(table, p, in.size(), out);
        case detail::Path::scalar:
            break;
    }
#endif
    return detail::eightBitPlain(table, p, in.size(), out);
}

const UnitTable& windows1251OfUnits() {
    static const auto table = [] {
        auto t = std::make_unique<UnitTable>();
        for (char32_t unit = 0; unit < 0x10000; ++unit) {
            const int byte = unicodeToWindows1251(unit);
            (*t)[unit] = byte < 0 || byte == 0x98 ? static_cast<unsigned char>(kBeyond)
                                                  : static_cast<unsigned char>(byte);
        }
        return t;
    }();
    return *table;
}

std::size_t utf16Blocks(const char* p, std::size_t units, bool little, char* out) {
#ifdef VELMORA_X86_BLOCKS
    switch (detail::currentPath()) {
        case detail::Path::avx2:
            return detail::utf16BlocksAvx2(p, units, little, windows1251OfUnits(), out);
        case detail::Path::ssse3:
            return detail::utf16BlocksSsse3(p, units, little, windows1251OfUnits(), out);
        case detail::Path::scalar:
            break;
    }
#else
    (void)p, (void)units, (void)little, (void)out;
#endif
    return 0;
}

}  // namespace velmora
