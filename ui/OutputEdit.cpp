#include "OutputEdit.h"

#include <algorithm>
#include <cstring>

#include "GapBuffer.h"
#include "Panes.h"
#include "conversion.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VELMORA_OUTPUT_EDIT_SSE2 1
#endif

namespace velmora {
namespace {

bool isWordBreak(unsigned char byte) {
    return endsWord(byte) || byte == '\r' || byte == '\n';
}

std::size_t commonPrefix(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    constexpr std::size_t kBlock = 4096;
    std::size_t i = 0;
    while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock) == 0) i += kBlock;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// The length of the common end of `a` and `b`, at most `limit`.
std::size_t commonSuffix(std::string_view a, std::string_view b, std::size_t limit) {
    const char* pa = a.data() + a.size();
    const char* pb = b.data() + b.size();
    constexpr std::size_t kBlock = 4096;
    std::size_t i = 0;
    while (i + kBlock <= limit && std::memcmp(pa - i - kBlock, pb - i - kBlock, kBlock) == 0)
        i += kBlock;
    while (i < limit &&
           pa[-1 - static_cast<std::ptrdiff_t>(i)] == pb[-1 - static_cast<std::ptrdiff_t>(i)])
        ++i;
    return i;
}

}  // namespace

InputChange commonEnds(std::string_view before, std::string_view now) {
    const std::size_t prefix = commonPrefix(before, now);
    return {prefix, commonSuffix(before, now, std::min(before.size(), now.size()) - prefix)};
}

InputChange followedBy(InputChange first, InputChange then) {
    return {std::min(first.prefix, then.prefix), std::min(first.suffix, then.suffix)};
}

OutputEdit outputEdit(const GapBuffer& now, std::optional<InputChange> change,
                      const Converter& converter, const LineIndex& inputLines,
                      std::size_t inputSize, const LineIndex& outputLines, std::size_t outputSize) {
    OutputEdit edit;
    if (!change || change->prefix + change->suffix > std::min(inputSize, now.size())) {
        edit.removed = outputSize;
        edit.added = converter.outputSize(now.all());
        return edit;
    }
    edit.prefix = change->prefix;
    edit.suffix = change->suffix;
    edit.none = edit.prefix == now.size() && edit.prefix == inputSize;
    const std::size_t first = inputLines.lineOf(edit.prefix);
    const std::size_t firstStart = inputLines.start(first);
    edit.from = outputLines.start(first) + converter.outputSize(now.span(firstStart, edit.prefix));
    // The removed span's end in the input before, on its line: the line's
    // end less the rest of the line, which is what follows the added bytes
    // now; or within the line's CR LF.
    const std::size_t end = inputSize - edit.suffix;
    const std::size_t nowEnd = now.size() - edit.suffix;
    const std::size_t last = inputLines.lineOf(end);
    const std::size_t lastEnd = inputLines.end(last, inputSize);
    const std::size_t outputLastEnd = outputLines.end(last, outputSize);
    const std::size_t outputEnd =
        end <= lastEnd
            ? outputLastEnd - converter.outputSize(now.span(nowEnd, nowEnd + (lastEnd - end)))
            : outputLastEnd + (end - lastEnd);
    edit.removed = outputEnd - edit.from;
    edit.added = converter.outputSize(now.span(edit.prefix, nowEnd));
    return edit;
}

// A word of the output is the conversion of a word of the input, at most
// Converter::maxExpansion times as long, so only the rare long input words
// are converted to be measured.
std::size_t convertedLongWords(std::string_view text, const Converter& converter) {
    const std::size_t least = static_cast<std::size_t>(kLongWord) / Converter::maxExpansion;
    const auto isLong = [&](std::size_t end, std::size_t length) {
        return length >= least && converter.outputSize(text.substr(end - length, length)) >=
                                      static_cast<std::size_t>(kLongWord);
    };
    std::size_t count = 0;
    std::size_t i = 0;
    // The length of the word that runs up to i.
    std::size_t run = 0;
#ifdef VELMORA_OUTPUT_EDIT_SSE2
    // 16 bytes at a time: a word that could be long is longer than a block,
    // so only the words that cross a block's edges are measured.
    static_assert(static_cast<std::size_t>(kLongWord) / Converter::maxExpansion > 16);
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i breaks =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(' ')),
                                      _mm_cmpeq_epi8(block, _mm_set1_epi8('\t'))),
                         _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\r')),
                                      _mm_cmpeq_epi8(block, _mm_set1_epi8('\n'))));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(breaks));
        if (mask == 0) {
            run += 16;
            continue;
        }
        const auto first = static_cast<std::size_t>(__builtin_ctz(mask));
        if (isLong(i + first, run + first)) ++count;
        // The word after the block's last break runs to its end.
        run = 15 - static_cast<std::size_t>(31 - __builtin_clz(mask));
    }
#endif
    for (; i <= text.size(); ++i) {
        if (i != text.size() && !isWordBreak(static_cast<unsigned char>(text[i]))) {
            ++run;
            continue;
        }
        if (isLong(i, run)) ++count;
        run = 0;
    }
    return count;
}

// The words at the span's ends are measured only as far as makes them long:
// the part of one beyond that cannot change whether it is.
std::size_t longWordsTouched(const GapBuffer& text, std::size_t from, std::size_t to,
                             std::size_t length) {
    const auto breaks = [&](std::size_t i) {
        return isWordBreak(static_cast<unsigned char>(text[i]));
    };
    std::size_t run = 0;
    while (run < length && run < from && !breaks(from - 1 - run)) ++run;
    std::size_t count = 0;
    for (std::size_t i = from; i < to; ++i) {
        if (!breaks(i)) {
            ++run;
            continue;
        }
        count += run >= length ? 1 : 0;
        run = 0;
    }
    for (std::size_t i = to; run < length && i < text.size() && !breaks(i); ++i) ++run;
    return count + (run >= length ? 1 : 0);
}

}  // namespace velmora
