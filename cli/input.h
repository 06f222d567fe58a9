// The filter's input: one FILE's bytes read block by block in the charset
// that --from names or that the input shows, and handed over as
// Windows-1251 text for the conversion and the deck check (or, UTF-8 under
// a conversion that keeps it, converted as it is read), and as they stand
// for --decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "charsets.h"
#include "output.h"

namespace velmora {
class Converter;
}

namespace velmora::filter {

// How much one read asks for, and the most text one block holds.
inline constexpr std::size_t kBlock = 64 * 1024;

// An input that cannot be opened, read or decoded: the run goes on to the
// next one, and fails at the end. Worded "NAME: cause".
struct InputError : RunError {
    using RunError::RunError;
};

// Where an input's bytes come from.
class Source {
public:
    virtual ~Source() = default;
    // What one read brings, up to `size` bytes at `buffer`; 0 only at the
    // end, which is asked for once. Throws InputError.
    virtual std::size_t readSome(char* buffer, std::size_t size) = 0;
};

// A FILE, or standard input for "-", named "standard input" in messages.
class FileSource : public Source {
public:
    explicit FileSource(const std::string& file);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::size_t readSome(char* buffer, std::size_t size) override;
    const std::string& name() const { return name_; }

private:
    std::string name_;
    int fd_;
    bool ended_ = false;
};

// The name messages give an input: "standard input" for "-".
std::string nameOf(const std::string& file);

// What the reader of one input does.
struct Reading {
    Charset from = Charset::automatic;
    // --markup: under --from=auto an XML declaration at the start names the
    // charset (a byte-order mark before it still wins).
    bool declarationDecides = false;
    // --compile: a declaration of a charset the filter cannot read refuses
    // the input only at its first byte beyond ASCII, which every charset
    // the compiler takes reads as it stands.
    bool asciiUnderAnyDeclaration = false;
    // --decode: each block also as it stands (Block::asRead).
    bool keepAsRead = false;
};

// One block of an input, valid until the next call of Reader::next.
struct Block {
    // The text as Windows-1251, kBeyond standing for each character the
    // code page lacks; at most kBlock bytes.
    std::string_view text;
    // Those characters, in their order.
    std::span<const char32_t> beyond;
    // With Reading::keepAsRead: the text in `asReadCharset`, Windows-1251
    // for Windows-1251 input (and for ASCII), else UTF-8 (an input in
    // another charset comes as UTF-8, which loses nothing).
    std::string_view asRead;
    Charset asReadCharset = Charset::windows1251;
    // When the reader converted the text itself (a DirectConversion):
    // the output, where DirectConversion::out said, with `beyond` the characters for
    // its markers (the others it holds as their own bytes); `text` is then
    // empty and `convertedFrom` gives its length. Null otherwise.
    std::span<char> converted;
    std::size_t convertedFrom = 0;
    // Under --from=auto, before the first byte beyond ASCII: the text is
    // ASCII alone, which the reader looked for.
    bool ascii = false;
    // The last read brought all it asked for, or the block leaves bytes of
    // it unread, so more of the input is likely at hand already: the
    // block's output may wait for the next's.
    bool more = false;
};

// A conversion that the reader may apply itself, writing its output as it
// decodes the input in one pass: it does for UTF-8 input, when the
// conversion keeps UTF-8 (Converter::keepsUtf8).
struct DirectConversion {
    const Converter& converter;
    // Where a block's output goes, asked for once its input is read (the
    // wait for it may then overlap the read): room for kBlock *
    // Converter::maxExpansion and Converter::outputSlack bytes.
    std::function<char*()> out;
};

// Reads one input. Under --from=auto it decides by itself (see
// charset_detection.h), the same way however the bytes arrive: a
// byte-order mark (dropped); under Reading::declarationDecides an XML
// declaration's encoding, an unknown one an error; otherwise the text is
// handed over as ASCII up to its first byte beyond ASCII, and that byte
// and the kDetectionWindow - 1 after it decide (waiting once for them).
// A later contradiction is an error at its byte offset, what came before it
// handed over first: UTF-8 that turns malformed, or UTF-8 Cyrillic letters
// in a text taken for an 8-bit charset. A byte-order mark is dropped at
// the input's start only; U+FEFF elsewhere is a character.
//   a Reader of "\xEF\xBB\xBF\xD0\x9F" gives one block: text "\xCF"
class Reader {
public:
    Reader(Source& source, std::string name, Reading reading);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next block, false after the last; converted by `direct` where
    // it can be (see DirectConversion). Throws InputError.
    bool next(Block& block, const DirectConversion* direct = nullptr);

    // The charset the input is read in; automatic until it is decided.
    Charset charset() const { return charset_; }

private:
    std::size_t available() const { return end_ - begin_; }
    std::string_view unread() const { return {buffer_.get() + begin_, available()}; }
    std::size_t readMore();
    void fillTo(std::size_t size);
    void skip(std::size_t size);
    void start();
    void decide(Charset charset);
    bool nextAscii(Block& block, const DirectConversion* direct);
    bool nextDecoded(Block& block, const DirectConversion* direct);
    std::size_t decodeUtf8(bool last);
    std::size_t convertUtf8(bool last, const DirectConversion& direct, Block& block);
    void failUtf8(std::uint64_t at);
    std::size_t decodeUtf16(bool last);
    std::string_view decodeEightBit(bool last);
    std::size_t checkJoinedUtf8(std::string_view in, bool last);
    [[noreturn]] void fail(const std::string& cause) const;
    void failLater(std::string message);

    Source& source_;
    std::string name_;
    Reading reading_;
    Charset charset_ = Charset::automatic;
    bool detected_ = false;  // charset_ was told from the bytes, not named
    bool started_ = false;
    bool ended_ = false;     // the source has said it ended
    bool fullRead_ = false;  // the last read brought all it asked for
    bool done_ = false;
    // The bytes read and not yet handed over, [begin_, end_), in room left
    // uninitialised: a small input touches only the pages it fills.
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0, end_ = 0;
    std::uint64_t offset_ = 0;  // of buffer_[begin_] in the input
    std::string text_;
    std::vector<char32_t> beyond_;
    std::string asRead_;
    std::optional<std::string> pendingError_;  // reported by the next call
    std::optional<std::string> unreadable_;    // the declaration's, at the first byte beyond ASCII
    struct Utf8State;
    std::unique_ptr<Utf8State> utf8_;
};

}  // namespace velmora::filter
