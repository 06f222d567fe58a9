// Any bytes in: the first picks one of the 192 option combinations and a
// place to cut, the rest is the text. The converter must agree with the
// plain passes, convert the two pieces like the whole, and write only ASCII
// in the reference modes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "conversion.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    velmora::ConversionOptions options = reference::optionsNumber(data[0] % 192);
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    std::string actual = velmora::convertText(text, options);
    if (actual != reference::convertText(text, options)) std::abort();

    velmora::Converter converter(options);
    std::size_t cut = text.empty() ? 0 : data[1] % (text.size() + 1);
    std::string head, tail;
    converter.convert(text.substr(0, cut), head);
    converter.convert(text.substr(cut), tail);
    if (head + tail != actual || converter.outputSize(text) != actual.size()) std::abort();

    if (options.mode != velmora::EncodingMode::uni)
        for (char c : actual)
            if (static_cast<unsigned char>(c) >= 0x80) std::abort();
    return 0;
}
