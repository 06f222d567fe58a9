// Whether a text is UTF-8 or Windows-1251, told from its first bytes beyond
// ASCII: the filter's --from=auto.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace velmora {

enum class DetectedCharset {
    windows1251,
    utf8,
};

// How much of the text after its first byte beyond ASCII the detection
// wants to see, when the text holds that much.
inline constexpr std::size_t kDetectionWindow = 4096;

// Tells, block by block, whether one text is UTF-8 or Windows-1251. A UTF-8
// byte-order mark at its start means UTF-8. Otherwise the text reads as
// ASCII, the same in both, until its first byte beyond ASCII; that byte and
// the rest of its block decide: UTF-8 when they are well-formed UTF-8 (a
// sequence that the end of the block cuts counts, unless the text ends
// there), Windows-1251 when they are not. Russian text in Windows-1251 is
// almost never well-formed UTF-8: a lower-case letter (0xE0 to 0xFF) is
// never a continuation byte, and after a capital only a few rare characters
// are.
class CharsetDetector {
public:
    // Looks at the next block of the text; `last` says that none follows.
    // Empty while the text so far is all ASCII. Once it has decided, the
    // detector has nothing more to say.
    //   CharsetDetector().look("Hi, \xD0\x9F\xD1\x80\xD0\xB8", true) == DetectedCharset::utf8
    //   CharsetDetector().look("Hi, \xCF\xF0\xE8", true) == DetectedCharset::windows1251
    //   CharsetDetector().look("Hi, ", false) == std::nullopt
    std::optional<DetectedCharset> look(std::string_view block, bool last);

private:
    bool started_ = false;  // a block has been looked at
};

// Where the first byte beyond ASCII of `text` is; text.size() when none is.
std::size_t firstBeyondAscii(std::string_view text);

}  // namespace velmora
