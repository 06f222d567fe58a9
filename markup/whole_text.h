// A whole text through one of the streaming converters (the markup
// conversion, the deck decoder), for the functions that take and give
// strings. Internal to the markup library.
#pragma once

#include <cstddef>
#include <string>

namespace velmora::markup {

// What `write(out)` writes at `out`, given `room` bytes there: it returns
// the end of what it wrote.
//   wholeText(8, [](char* out) { *out = 'a'; return out + 1; }) == "a"
template <class Write>
std::string wholeText(std::size_t room, Write write) {
    std::string out(room, '\0');
    char* end = write(out.data());
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

}  // namespace velmora::markup
