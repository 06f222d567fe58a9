#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "charset_detection.h"
#include "conversion.h"
#include "recode.h"
#include "system.h"
#include "utf8.h"
#include "utf8_decoder.h"

namespace velmora::filter {
namespace {

constexpr std::size_t kLongestSequence = 4;

// The most input bytes one block is read and decoded from: kBlock, and
// twice that of UTF-16, so that its blocks hold as much text as the others'
// (half as many blocks make half the conversions' and the writer's turns).
std::size_t blockBytes(Charset charset) {
    const bool utf16 =
        charset == Charset::utf16 || charset == Charset::utf16le || charset == Charset::utf16be;
    return utf16 ? 2 * kBlock : kBlock;
}

// Room for the longest block read after a detection window or a
// declaration that was read before it.
constexpr std::size_t kBufferSize = 2 * kBlock + kDetectionWindow + kDeclarationLength + 16;

// Whether `bytes`, fewer than four, could be the start of two UTF-8
// Cyrillic letters in a row.
bool startsUtf8CyrillicPair(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (i % 2 == 0 ? (b & 0xFE) != 0xD0 : (b & 0xC0) != 0x80) return false;
    }
    return true;
}

}  // namespace

std::string nameOf(const std::string& file) {
    return file == "-" ? "standard input" : file;
}

FileSource::FileSource(const std::string& file)
    : name_(nameOf(file)),
      fd_(file == "-" ? sys::kStandardInput : sys::native().openForReading(file)) {
    if (fd_ < 0) throw InputError(name_ + ": " + sys::describe(errno));
}

FileSource::~FileSource() {
    if (fd_ != sys::kStandardInput) sys::native().close(fd_);
}

std::size_t FileSource::readSome(char* buffer, std::size_t size) {
    // A terminal is not asked for a second end of file.
    while (!ended_) {
        std::ptrdiff_t n = sys::native().read(fd_, buffer, size);
        if (n < 0) throw InputError(name_ + ": " + sys::describe(errno));
        if (n == 0) ended_ = true;
        if (n > 0) return static_cast<std::size_t>(n);
    }
    return 0;
}

struct Reader::Utf8State {
    Utf8Decoder decoder;
};

Reader::Reader(Source& source, std::string name, Reading reading)
    : source_(source),
      name_(std::move(name)),
      reading_(reading),
      buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {
    text_.resize(kBlock + kLongestSequence);
}

Reader::~Reader() = default;

std::size_t Reader::readMore() {
    if (ended_) return 0;
    if (begin_ != 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, available());
        end_ -= begin_;
        begin_ = 0;
    }
    const std::size_t wanted = std::min(blockBytes(charset_), kBufferSize - end_);
    const std::size_t got = source_.readSome(buffer_.get() + end_, wanted);
    fullRead_ = got == wanted;
    if (got == 0) ended_ = true;
    end_ += got;
    return got;
}

void Reader::fillTo(std::size_t size) {
    while (available() < size && readMore() != 0) {
    }
}

void Reader::skip(std::size_t size) {
    begin_ += size;
    offset_ += size;
}

void Reader::fail(const std::string& cause) const {
    throw InputError(name_ + ": " + cause);
}

void Reader::failLater(std::string message) {
    pendingError_ = name_ + ": " + message;
}

// The charset the input's start shows, or the one --from names.
void Reader::start() {
    started_ = true;
    const Charset from = reading_.from;
    if (isEightBit(from)) return decide(from);
    fillTo(kLongestSequence);
    const std::optional<ByteOrderMark> mark = byteOrderMark(unread());
    if (from == Charset::utf8 || from == Charset::utf16le || from == Charset::utf16be) {
        if (mark && mark->charset == from) skip(mark->size);
        return decide(from);
    }
    if (mark && (from == Charset::automatic || mark->charset != Charset::utf8)) {
        skip(mark->size);
        detected_ = from == Charset::automatic;
        return decide(mark->charset);
    }
    if (from == Charset::utf16) return decide(Charset::utf16be);
    if (!reading_.declarationDecides) return;
    Declaration declaration;
    while (!(declaration = declaredEncoding(unread())).complete && readMore() != 0) {
    }
    if (!declaration.name) return;
    const std::optional<Charset> declared = charsetNamed(*declaration.name);
    // A declaration in ASCII says nothing of ASCII's own supersets.
    std::string lower(*declaration.name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "us-ascii" || lower == "ascii") return;
    if (!declared || *declared == Charset::automatic || *declared == Charset::utf16 ||
        *declared == Charset::utf16le || *declared == Charset::utf16be) {
        const std::string cause =
            "the deck declares encoding=\"" + *declaration.name +
            "\", which velmora-convert cannot read (give --from=CHARSET to read it as one it can)";
        if (!reading_.asciiUnderAnyDeclaration) fail(cause);
        unreadable_ = cause;
        return;
    }
    decide(*declared);
}

void Reader::decide(Charset charset) {
    charset_ = charset;
    if (charset == Charset::utf8)
        utf8_ = std::make_unique<Utf8State>(Utf8State{Utf8Decoder(offset_)});
}

bool Reader::next(Block& block, const DirectConversion* direct) {
    if (pendingError_) {
        done_ = true;
        std::string message = std::move(*pendingError_);
        pendingError_.reset();
        throw InputError(message);
    }
    if (done_) return false;
    beyond_.clear();
    block = {};
    if (!started_) start();
    const bool got =
        charset_ == Charset::automatic ? nextAscii(block, direct) : nextDecoded(block, direct);
    // An ASCII block read in place leaves the rest of its read at hand.
    block.more = (fullRead_ && !ended_) || (block.ascii && available() != 0);
    return got;
}

// Under --from=auto, before the first byte beyond ASCII: the ASCII goes on
// as it is, the same in every charset the filter reads.
bool Reader::nextAscii(Block& block, const DirectConversion* direct) {
    while (available() == 0 && readMore() != 0) {
    }
    if (available() == 0) {
        done_ = true;
        return false;
    }
    const std::string_view bytes = unread().substr(0, kBlock);
    const std::size_t first = firstBeyondAscii(bytes);
    if (first != 0) {
        // Read in place, as Windows-1251 is: the bytes stay until the next call.
        block.text = bytes.substr(0, first);
        block.asRead = block.text;
        block.ascii = true;
        skip(first);
        return true;
    }
    if (unreadable_) fail(*unreadable_);
    fillTo(kDetectionWindow);
    const bool cut = available() > kDetectionWindow || !ended_;
    detected_ = true;
    decide(detectCharset(unread().substr(0, kDetectionWindow), cut));
    return nextDecoded(block, direct);
}

bool Reader::nextDecoded(Block& block, const DirectConversion* direct) {
    if (direct &&
        (charset_ != Charset::utf8 || reading_.keepAsRead || !direct->converter.keepsUtf8()))
        direct = nullptr;
    for (;;) {
        if (available() < kLongestSequence) readMore();
        if (available() == 0 && ended_) {
            done_ = true;
            return false;
        }
        const bool last = ended_ && available() <= blockBytes(charset_);
        if (direct) {
            // As a text that decodes to nothing, a block that converts nothing is none.
            if (convertUtf8(last, *direct, block) == 0 && !pendingError_) continue;
            block.beyond = beyond_;
            return true;
        }
        asRead_.clear();
        std::string_view text;
        switch (charset_) {
            case Charset::utf8:
                text = {text_.data(), decodeUtf8(last)};
                break;
            case Charset::utf16:
            case Charset::utf16le:
            case Charset::utf16be:
                text = {text_.data(), decodeUtf16(last)};
                break;
            default:
                text = decodeEightBit(last);
                break;
        }
        if (text.empty() && !pendingError_) continue;
        block.text = text;
        block.beyond = beyond_;
        if (charset_ == Charset::windows1251) {
            block.asRead = block.text;
        } else {
            block.asRead = asRead_;
            block.asReadCharset = Charset::utf8;
        }
        return true;
    }
}

std::size_t Reader::decodeUtf8(bool last) {
    const std::string_view in = unread().substr(0, kBlock);
    const Utf8Result result = utf8_->decoder.decode(in, last, text_.data());
    const std::string_view whole = in.substr(0, result.consumed);
    const std::string_view text(text_.data(), result.written);
    collectBeyond(whole, text, beyond_);
    if (reading_.keepAsRead) asRead_.assign(whole);
    skip(result.consumed);
    if (result.malformedAt) failUtf8(*result.malformedAt);
    return result.written;
}

// decodeUtf8 with the conversion in the same pass; the text's length.
std::size_t Reader::convertUtf8(bool last, const DirectConversion& direct, Block& block) {
    const std::string_view in = unread().substr(0, kBlock);
    char* const out = direct.out();
    const Utf8Decoder::Converted result =
        utf8_->decoder.convert(in, last, direct.converter, out, beyond_);
    block.converted = {out, result.written};
    block.convertedFrom = result.characters;
    skip(result.consumed);
    if (result.malformedAt) failUtf8(*result.malformedAt);
    return result.characters;
}

void Reader::failUtf8(std::uint64_t at) {
    std::string message = "invalid UTF-8 at byte " + std::to_string(at);
    // A guess is never carried on in silence; the user can say.
    if (detected_)
        message += ", though the text began as UTF-8; for Windows-1251 text give --from=cp1251";
    failLater(message);
}

std::size_t Reader::decodeUtf16(bool last) {
    const bool little = charset_ == Charset::utf16le;
    const auto& units = windows1251OfUnits();
    auto* const begin = reinterpret_cast<const unsigned char*>(buffer_.get() + begin_);
    auto* p = begin;
    auto* const end = begin + std::min(available(), blockBytes(charset_));
    char* out = text_.data();
    auto unitAt = [little](const unsigned char* q) -> char32_t {
        return little ? q[0] | q[1] << 8 : q[0] << 8 | q[1];
    };
    std::optional<std::string> fault;
    // The vector loop takes runs of the characters Windows-1251 has and
    // stops exactly at any other unit; the plain loop takes the character
    // there, or the next eight characters when the vector loop took none,
    // then the vector loop is tried again.
    std::size_t plainLeft = 0;
    while (end - p >= 2) {
        if (plainLeft == 0 && !reading_.keepAsRead) {
            const std::size_t done =
                utf16Blocks(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p) / 2,
                            little, out);
            p += 2 * done;
            out += done;
            plainLeft = done == 0 ? 8 : 1;
            if (end - p < 2) break;
        }
        if (plainLeft > 0) --plainLeft;
        char32_t c = unitAt(p);
        int length = 2;
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c >= 0xDC00 ||
                (end - p >= 4 && (unitAt(p + 2) < 0xDC00 || unitAt(p + 2) > 0xDFFF))) {
                fault = "a lone UTF-16 surrogate";
                break;
            }
            if (end - p < 4) break;
            c = 0x10000 + ((c - 0xD800) << 10) + (unitAt(p + 2) - 0xDC00);
            length = 4;
        }
        const char byte = c < 0x10000 ? static_cast<char>(units[c]) : kBeyond;
        *out++ = byte;
        if (byte == kBeyond) beyond_.push_back(c);
        if (reading_.keepAsRead) utf8::append(c, asRead_);
        p += length;
    }
    if (!fault && last && p != end) fault = "a UTF-16 text cut in the middle of a character";
    const auto consumed = static_cast<std::size_t>(p - begin);
    skip(consumed);
    if (fault) failLater(*fault + " at byte " + std::to_string(offset_));
    return static_cast<std::size_t>(out - text_.data());
}

std::string_view Reader::decodeEightBit(bool last) {
    const std::string_view in = unread().substr(0, kBlock);
    const std::size_t size = detected_ ? checkJoinedUtf8(in, last) : in.size();
    const EightBitTable& table = eightBitTable(charset_);
    std::string_view text = in.substr(0, size);  // Windows-1251 is read in place
    bool beyond = std::memchr(text.data(), kBeyond, text.size()) != nullptr;
    if (charset_ != Charset::windows1251) {
        beyond = eightBitToWindows1251(table, text, text_.data());
        text = {text_.data(), size};
        if (reading_.keepAsRead)
            for (std::size_t i = 0; i < size; ++i)
                utf8::append(table.unicode[static_cast<unsigned char>(in[i])], asRead_);
    }
    if (beyond)
        for (std::size_t i = 0; i < size; ++i)
            if (text[i] == kBeyond)
                beyond_.push_back(table.unicode[static_cast<unsigned char>(in[i])]);
    skip(pendingError_ ? in.size() : size);
    return text;
}

// A text taken for an 8-bit charset in which UTF-8 Cyrillic letters
// appear: UTF-8 text was joined to it, and no one charset reads both. How
// much of `in` to hand over: what comes before them, else all but the
// start of a pair that `in` cuts (unless the input ends there), so that
// where the fault is found does not depend on how the reads brought it.
std::size_t Reader::checkJoinedUtf8(std::string_view in, bool last) {
    if (const std::size_t at = findUtf8Cyrillic(in); at != std::string_view::npos) {
        const std::string name(charset_ == Charset::windows1251 ? "cp1251" : charsetName(charset_));
        failLater("UTF-8 text at byte " + std::to_string(offset_ + at) +
                  ", though the text began as " + std::string(charsetName(charset_)) +
                  "; give --from=" + name + " to read it all as " +
                  std::string(charsetName(charset_)));
        return at;
    }
    if (last) return in.size();
    for (std::size_t at = in.size() < 3 ? 0 : in.size() - 3; at < in.size(); ++at)
        if (startsUtf8CyrillicPair(in.substr(at))) return at;
    return in.size();
}

}  // namespace velmora::filter
