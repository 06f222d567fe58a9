// Any bytes in: the first picks one of the 192 option combinations and a
// place to cut, the rest is the text. On every loop this processor has, the
// converter must agree with the plain passes, convert the two pieces like
// the whole, and write only ASCII in the reference modes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "conversion.h"
#include "kernels.h"
#include "reference.h"

namespace {

void check(const velmora::Converter& converter, std::string_view text, std::size_t cut,
           const std::string& expected) {
    std::string whole, head, tail;
    converter.convert(text, whole);
    converter.convert(text.substr(0, cut), head);
    converter.convert(text.substr(cut), tail);
    if (whole != expected || head + tail != expected ||
        converter.outputSize(text) != expected.size())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    velmora::ConversionOptions options = reference::optionsNumber(data[0] % 192);
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    std::size_t cut = data[1] % (text.size() + 1);
    const std::string expected = reference::convertText(text, options);

    if (velmora::convertText(text, options) != expected) std::abort();
    const velmora::Converter converter(options);
    using velmora::detail::Path;
    for (Path path : {Path::scalar, Path::ssse3, Path::avx2})
        if (velmora::detail::usePath(path)) check(converter, text, cut, expected);

    if (options.mode != velmora::EncodingMode::uni)
        for (char c : expected)
            if (static_cast<unsigned char>(c) >= 0x80) std::abort();
    return 0;
}
