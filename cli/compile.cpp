#include "compile.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <memory>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "markup.h"
#include "system.h"

namespace velmora::filter {
namespace {

// The place of byte `offset` of `text`: lines end at LF; a column counts
// characters, UTF-8 ones when `utf8`.
markup::Finding placed(std::string_view text, std::size_t offset, bool utf8, std::string message) {
    offset = std::min(offset, text.size());
    markup::Finding f;
    f.message = std::move(message);
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i)
        if (text[i] == '\n') {
            ++f.line;
            lineStart = i + 1;
        }
    for (std::size_t i = lineStart; i < offset; ++i)
        if (!utf8 || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++f.column;
    return f;
}

std::string withThousands(std::size_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The deck --markup converts, block by block as the filter converts it:
// converted whole, its buffer would be sized for the worst growth of it all.
// Once it is over what the compiler takes (which it then refuses for its
// size alone), the rest is left unconverted.
std::string convertedDeck(std::string_view source, const ConversionOptions& options) {
    constexpr std::size_t kPiece = 64 * 1024;
    markup::MarkupConverter converter(options);
    // Left as it comes: the worst case is twenty times the piece, and a
    // piece's conversion touches only the pages it writes.
    const auto buffer =
        std::make_unique_for_overwrite<char[]>(markup::MarkupConverter::maxOutputSize(kPiece));
    std::string out;
    out.reserve(source.size() + source.size() / 2);
    for (std::size_t at = 0; at < source.size(); at += kPiece) {
        char* end = converter.convert(source.substr(at, kPiece), buffer.get());
        out.append(buffer.get(), end);
        if (out.size() > wbxml::kMaxDeckBytes) return out;
    }
    out.append(buffer.get(), converter.finish(buffer.get()));
    return out;
}

const wbxml::CardSize* largestCard(const std::vector<wbxml::CardSize>& cards) {
    auto it = std::max_element(cards.begin(), cards.end(),
                               [](const auto& a, const auto& b) { return a.bytes < b.bytes; });
    return it == cards.end() ? nullptr : &*it;
}

std::string cardName(const wbxml::CardSize& card) {
    if (!card.id.empty()) return card.id;
    return std::string("#").append(std::to_string(card.ordinal));
}

// What refuses a deck before it is compiled: template code, which is all
// that is said of it (what the deck check finds in it is beside the point),
// else what --check --markup with the same escapes finds.
std::vector<markup::Finding> findingsBefore(std::string_view source,
                                            const ConversionOptions& options,
                                            markup::FileCharset charset) {
    if (auto code = wbxml::findTemplateCode(source))
        return {placed(source, code->offset, false,
                       "template code (" + std::string(code->opener) +
                           ") cannot be compiled: the server runs it first; "
                           "compile the deck the server sends")};
    return markup::checkDeck(source, options, charset);
}

// The deck converted and compiled, or the compiler's refusal placed in the
// source where it can be, else in the converted deck.
CompiledSource compiled(std::string_view source, const ConversionOptions& options) {
    CompiledSource result;
    const std::string converted = convertedDeck(source, options);
    wbxml::Compiled compiled = wbxml::compileDeck(converted);
    if (const auto& refusal = compiled.refusal) {
        std::vector<std::size_t> tags;
        if (refusal->tag != wbxml::Refusal::kNoTag) tags = wbxml::tagOffsets(source);
        if (refusal->tag < tags.size())
            result.findings.push_back(placed(source, tags[refusal->tag], false, refusal->message));
        else
            result.findings.push_back(placed(converted, refusal->offset,
                                             options.mode == EncodingMode::uni,
                                             refusal->message + " (in the converted deck)"));
        return result;
    }
    result.wbxml = std::move(compiled.wbxml);
    result.cards = std::move(compiled.cards);
    return result;
}

// From this size a deck is checked on a thread of its own while it is
// converted and compiled; below it (a phone's deck is a few kilobytes) the
// thread's start would cost more than the overlap saves.
constexpr std::size_t kCheckedBeside = 256 * 1024;

// The stack of each thread a big deck's check and compile start, a part of
// the 8 MB they would take, at most.
constexpr std::size_t kThreadStack = 2 * 1024 * 1024;

// The memory the conversion and the compile take, some bytes for each byte
// of the deck: the converted deck, the tree, the string table's work and
// the compiled deck.
constexpr std::size_t kAheadBytes = 8;

// findingsBefore() on a thread of its own, or at once where none can be
// started, after mapping the pages of `ahead` (sys::heapAhead), which the
// conversion and the compile then write without waiting for each one; a
// piece at a time, up to when the findings are asked for (a deck refused
// early leaves most of them unused). The source and the options must
// outlive it.
class CheckBeside {
public:
    CheckBeside(std::string_view source, const ConversionOptions& options,
                markup::FileCharset charset, std::span<char> ahead)
        : source_(source), options_(options), charset_(charset), ahead_(ahead) {
        try {
            thread_ = std::thread([this, creator = sys::processorNow()] {
                sys::keepOff(creator);
                run();
            });
        } catch (const std::system_error&) {
            run();
        }
    }
    ~CheckBeside() { wait(); }
    CheckBeside(const CheckBeside&) = delete;
    CheckBeside& operator=(const CheckBeside&) = delete;

    // Waits for the findings; rethrows the check's failure.
    std::vector<markup::Finding> findings() {
        wait();
        if (failure_) std::rethrow_exception(failure_);
        return std::move(findings_);
    }

private:
    void wait() {
        asked_ = true;
        if (!thread_.joinable()) return;
        sys::letAnywhere(thread_);
        thread_.join();
    }

    void run() {
        constexpr std::size_t kPiece = 512 * 1024;
        for (std::size_t at = 0; at < ahead_.size() && !asked_.load(std::memory_order_relaxed);
             at += kPiece)
            sys::mapPages(ahead_.subspan(at, std::min(kPiece, ahead_.size() - at)));
        try {
            findings_ = findingsBefore(source_, options_, charset_);
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    std::string_view source_;
    const ConversionOptions& options_;
    markup::FileCharset charset_;
    std::span<char> ahead_;
    std::atomic<bool> asked_ = false;
    std::vector<markup::Finding> findings_;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace

CompiledSource compileSource(std::string_view source, const ConversionOptions& options,
                             markup::FileCharset charset) {
    CompiledSource result;
    if (source.size() > wbxml::kMaxDeckBytes) {
        result.findings.push_back({1, 1,
                                   "the deck is over " + std::to_string(wbxml::kMaxDeckBytes) +
                                       " bytes, more than is compiled whole"});
        return result;
    }
    if (source.size() < kCheckedBeside) {
        result.findings = findingsBefore(source, options, charset);
        if (!result.findings.empty()) return result;
        return compiled(source, options);
    }
    // The check's thread and the compile's ones (some 8 at the most) ask
    // little of their stacks.
    sys::capThreadStacks(kThreadStack);
    // What the check finds is what is said, and the compile's work is
    // dropped; so is its failure, which the check's failure comes before.
    CheckBeside check(source, options, charset, sys::heapAhead(kAheadBytes * source.size()));
    std::exception_ptr failure;
    try {
        result = compiled(source, options);
    } catch (...) {
        failure = std::current_exception();
    }
    if (std::vector<markup::Finding> findings = check.findings(); !findings.empty()) {
        CompiledSource refused;
        refused.findings = std::move(findings);
        return refused;
    }
    if (failure) std::rethrow_exception(failure);
    return result;
}

std::size_t deckLimitNamed(std::string_view value) {
    for (const wbxml::DeviceLimit& limit : wbxml::kDeviceLimits)
        if (limit.name == value) return limit.bytes;
    std::size_t bytes = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), bytes);
    if (error == std::errc() && end == value.data() + value.size() && bytes > 0) return bytes;
    std::string names;
    for (const wbxml::DeviceLimit& limit : wbxml::kDeviceLimits)
        names.append(names.empty() ? "" : ", ").append(limit.name);
    throw std::invalid_argument("invalid value '" + std::string(value) +
                                "' for --deck-limit (a number of bytes, or " + names + ")");
}

std::string bytesInRussian(std::size_t count) {
    const std::size_t lastTwo = count % 100, last = count % 10;
    const char* word = "байт";
    if (lastTwo < 11 || lastTwo > 14) {
        if (last == 1) word = "байт";
        if (last >= 2 && last <= 4) word = "байта";
    }
    return std::to_string(count) + " " + word;
}

std::string compiledReport(const std::string& file, std::string_view source,
                           const ConversionOptions& options, markup::FileCharset charset) {
    const std::string name = file == "-" ? "стандартный ввод" : file;
    CompiledSource compiled = compileSource(source, options, charset);
    if (!compiled.findings.empty()) {
        const markup::Finding& f = compiled.findings.front();
        return name + ": колода не компилируется: " + std::to_string(f.line) + ":" +
               std::to_string(f.column) + ": " + f.message + "\n";
    }
    std::string text = name + ": скомпилированная колода: " + bytesInRussian(compiled.wbxml.size());
    if (const wbxml::CardSize* card = largestCard(compiled.cards))
        text +=
            ", самая большая карточка «" + cardName(*card) + "»: " + bytesInRussian(card->bytes);
    text += "\n";
    // The same deck in the other modes: the references of nul and cif and
    // the UTF-8 of uni are the same characters to the compiler, but for a
    // CDATA section, whose letters leave it in the reference modes.
    bool same = true;
    for (EncodingMode mode : {EncodingMode::nul, EncodingMode::cif, EncodingMode::uni}) {
        if (mode == options.mode) continue;
        ConversionOptions other = options;
        other.mode = mode;
        CompiledSource again = compileSource(source, other, charset);
        same = same && again.findings.empty() && again.wbxml == compiled.wbxml;
    }
    if (same)
        text += name + ": режим меняет текст, но не скомпилированную колоду\n";
    else
        text += name + ": в другом режиме скомпилированная колода другая\n";
    return text;
}

std::vector<markup::Finding> deckLimitFindings(std::string_view source,
                                               const ConversionOptions& options,
                                               markup::FileCharset charset, std::size_t limit,
                                               std::string_view limitName) {
    CompiledSource compiled = compileSource(source, options, charset);
    if (!compiled.findings.empty()) return compiled.findings;
    if (compiled.wbxml.size() <= limit) return {};
    std::vector<wbxml::CardSize> cards = compiled.cards;
    std::stable_sort(cards.begin(), cards.end(),
                     [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
    std::string message = "the compiled deck is " + withThousands(compiled.wbxml.size()) +
                          " bytes, over the limit of " + withThousands(limit);
    if (!limitName.empty()) message += " (" + std::string(limitName) + ")";
    if (!cards.empty()) {
        message += "; largest cards:";
        for (std::size_t i = 0; i < std::min<std::size_t>(3, cards.size()); ++i)
            message.append(i ? ", " : " ")
                .append(cardName(cards[i]))
                .append(" ")
                .append(withThousands(cards[i].bytes));
    }
    return {{1, 1, message}};
}

std::string deviceLimitsHelp() {
    std::string text;
    for (const wbxml::DeviceLimit& limit : wbxml::kDeviceLimits) {
        std::string row = "  " + std::string(limit.name);
        row.resize(std::max<std::size_t>(row.size() + 1, 18), ' ');
        text += row + std::to_string(limit.bytes) + "  " + std::string(limit.source) + "\n";
    }
    return text;
}

}  // namespace velmora::filter
