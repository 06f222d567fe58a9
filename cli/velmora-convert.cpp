// velmora-convert: the window's conversion as a filter, for scripts and
// batch work. Reads Windows-1251 or UTF-8 text (telling which by itself
// unless told) in fixed-size blocks, so its memory stays the same whatever
// the input's size.

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "charset_detection.h"
#include "compile.h"
#include "conversion.h"
#include "deck_check.h"
#include "deck_decoder.h"
#include "markup.h"
#include "output.h"
#include "system.h"
#include "utf8_decoder.h"
#include "version.h"
#include "write_behind.h"

namespace {

using velmora::decode::DeckDecoder;
using velmora::filter::Arguments;
using velmora::filter::Charset;
using velmora::filter::Output;
using velmora::filter::ReaderGone;
using velmora::filter::RunError;
using velmora::filter::UsageError;
using velmora::filter::WriteBehind;
using velmora::markup::MarkupConverter;
namespace sys = velmora::filter::sys;

constexpr std::size_t kBlock = 64 * 1024;  // in and out buffers stay in the caches
constexpr std::size_t kLongestSequence = 4;

std::string causeOf(int error) {
    return sys::describe(error);
}

// An input that cannot be opened, read or decoded: the run goes on to the
// next one, and fails at the end.
struct InputError : RunError {
    using RunError::RunError;
};

std::string nameOf(const std::string& file) {
    return file == "-" ? "standard input" : file;
}

class Input {
public:
    explicit Input(const std::string& file)
        : name_(nameOf(file)),
          fd_(file == "-" ? sys::kStandardInput : sys::native().openForReading(file)) {
        if (fd_ < 0) throw InputError(name_ + ": " + causeOf(errno));
    }
    ~Input() {
        if (fd_ != sys::kStandardInput) sys::native().close(fd_);
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Fills up to `size` bytes at `buffer`, the bytes put back first; fewer
    // only at the end of the input, and 0 after it. The end is read once:
    // a terminal is not asked for a second end of file.
    std::size_t read(char* buffer, std::size_t size) {
        std::size_t got = std::min(size, putBack_.size() - putBackRead_);
        std::memcpy(buffer, putBack_.data() + putBackRead_, got);
        putBackRead_ += got;
        while (got < size && !ended_) {
            std::ptrdiff_t n = sys::native().read(fd_, buffer + got, size - got);
            if (n == 0) ended_ = true;
            if (n < 0) throw InputError(name_ + ": " + causeOf(errno));
            got += static_cast<std::size_t>(n);
        }
        return got;
    }

    // What one read brings, up to `size` bytes (the bytes put back, if
    // any, alone); 0 only at the end of the input. A pipe that brings a
    // line now and then is converted line by line, so `tail -f log |
    // velmora-convert` follows the log.
    std::size_t readSome(char* buffer, std::size_t size) {
        if (putBackRead_ < putBack_.size())
            return read(buffer, std::min(size, putBack_.size() - putBackRead_));
        while (!ended_) {
            std::ptrdiff_t n = sys::native().read(fd_, buffer, size);
            if (n < 0) throw InputError(name_ + ": " + causeOf(errno));
            if (n == 0) ended_ = true;
            if (n > 0) return static_cast<std::size_t>(n);
        }
        return 0;
    }

    // Puts the bytes just read back, to be read again, once the bytes put
    // back before have all been read.
    void putBack(std::string_view bytes) {
        putBack_.assign(bytes);
        putBackRead_ = 0;
    }

    const std::string& name() const { return name_; }

private:
    std::string name_;
    int fd_;
    bool ended_ = false;
    std::string putBack_;
    std::size_t putBackRead_ = 0;
};

struct Totals {
    std::uint64_t in = 0;
    std::uint64_t out = 0;
};

class Filter {
public:
    Filter(const Arguments& args, Output& output)
        : converter_(args.options),
          output_(output, args.markup ? MarkupConverter::maxOutputSize(kBlock + kLongestSequence)
                                      : kBlock * velmora::Converter::maxExpansion +
                                            velmora::Converter::outputSlack) {
        if (args.markup) markup_.emplace(args.options);
    }

    void put(const char* data, std::size_t size) {
        char* start = output_.next();
        std::string_view text(data, size);
        char* end = markup_ ? markup_->convert(text, start) : converter_.convert(text, start);
        submit(start, end);
        totals_.in += size;
    }

    void finish() {
        // The markup reader may hold back the start of a construct the
        // input ended in.
        if (markup_) {
            char* start = output_.next();
            submit(start, markup_->finish(start));
        }
        output_.finish();
    }
    const Totals& totals() const { return totals_; }

private:
    void submit(const char* start, const char* end) {
        auto written = static_cast<std::size_t>(end - start);
        output_.submit(written);
        totals_.out += written;
    }

    velmora::Converter converter_;
    std::optional<MarkupConverter> markup_;  // with --markup
    WriteBehind output_;
    Totals totals_;
};

// Each reader hands its input over block by block as `put(charset, raw,
// decoded)`: the charset the block was read in, its bytes as they stand
// (for UTF-8 its whole sequences, without the mark) and as Windows-1251; at
// most kBlock bytes, a sequence more for UTF-8.
template <class Put>
void readWindows1251(Input& input, Put put) {
    std::vector<char> block(kBlock);
    while (std::size_t got = input.readSome(block.data(), block.size())) {
        const std::string_view bytes(block.data(), got);
        put(Charset::windows1251, bytes, bytes);
    }
}

// How the UTF-8 reader came to read its input: --from named UTF-8, or the
// input's first bytes beyond ASCII said so after `start` bytes of ASCII,
// which were handed over already.
struct Utf8Reading {
    bool detected = false;
    std::uint64_t start = 0;
};

// Each input is a UTF-8 text of its own: a sequence may not run on into the
// next input, and its byte-order mark is dropped.
template <class Put>
void readUtf8(Input& input, Put put, Utf8Reading reading = {}) {
    velmora::Utf8Decoder decoder(reading.start);
    std::vector<char> raw(kBlock + kLongestSequence), decoded(kBlock + kLongestSequence);
    std::size_t carried = 0;  // the start of a sequence the last block cut
    for (bool first = reading.start == 0;; first = false) {
        std::size_t size = carried + input.readSome(raw.data() + carried, kBlock);
        bool last = size == carried;
        velmora::Utf8Result result =
            decoder.decode(std::string_view(raw.data(), size), last, decoded.data());
        std::string_view whole(raw.data(), result.consumed);
        if (first && whole.starts_with(velmora::kByteOrderMark))
            whole.remove_prefix(velmora::kByteOrderMark.size());
        put(Charset::utf8, whole, std::string_view(decoded.data(), result.written));
        if (result.malformedAt) {
            std::string message =
                input.name() + ": invalid UTF-8 at byte " + std::to_string(*result.malformedAt);
            // A guess is never carried on in silence; the user can say.
            if (reading.detected)
                message +=
                    ", though the text began as UTF-8; for Windows-1251 text give "
                    "--from=cp1251";
            throw InputError(message);
        }
        if (last) break;
        carried = size - result.consumed;
        std::memmove(raw.data(), raw.data() + result.consumed, carried);
    }
}

// --from=auto: blocks of ASCII, the same in both charsets, go on as
// Windows-1251 until the detector decides; the block it decided on is put
// back, to be read again with the rest by the reader of the charset it
// chose.
template <class Put>
void readDetected(Input& input, Put put) {
    velmora::CharsetDetector detector;
    std::vector<char> buffer(2 * kBlock);
    std::uint64_t passed = 0;  // bytes of ASCII handed over
    for (;;) {
        std::size_t size = input.readSome(buffer.data(), kBlock);
        bool last = size == 0;
        // The rest of the block after its first byte beyond ASCII decides;
        // when that byte comes late, more is read first, so that a few
        // bytes never decide alone (a slow pipe is waited for here, once).
        const std::size_t first = velmora::firstBeyondAscii({buffer.data(), size});
        if (!last && first < size && size - first < velmora::kDetectionWindow) {
            const std::size_t wanted = velmora::kDetectionWindow - (size - first);
            const std::size_t more = input.read(buffer.data() + size, wanted);
            size += more;
            last = more < wanted;
        }
        const std::string_view block(buffer.data(), size);
        const std::optional<velmora::DetectedCharset> charset = detector.look(block, last);
        if (!charset) {
            if (size != 0) put(Charset::windows1251, block, block);
            if (last) return;
            passed += size;
            continue;
        }
        input.putBack(block);
        if (*charset == velmora::DetectedCharset::utf8)
            readUtf8(input, put, {.detected = true, .start = passed});
        else
            readWindows1251(input, put);
        return;
    }
}

// Reads one input in the character set `from` names.
template <class Put>
void readInput(Input& input, Charset from, Put put) {
    switch (from) {
        case Charset::windows1251:
            return readWindows1251(input, put);
        case Charset::utf8:
            return readUtf8(input, put);
        case Charset::automatic:
            return readDetected(input, put);
    }
}

// The same, as Windows-1251 blocks for a Filter or the deck check.
template <class Sink>
void convertInput(Input& input, Charset from, Sink& filter) {
    readInput(input, from, [&](Charset, std::string_view, std::string_view decoded) {
        filter.put(decoded.data(), decoded.size());
    });
}

// --decode: the input's bytes go to the decoder as they stand, in their own
// charset, UTF-8 checked first as the conversion reads it.
class Decode {
public:
    Decode(const Arguments& args, Output& output)
        : decoder_(decodeCharset(outputCharset(args)), args.markup),
          output_(output, kBlock + DeckDecoder::maxOutputSize(kBlock + kLongestSequence)) {
        if (!args.to && args.from == Charset::automatic) decoder_.followInput();
    }

    void read(Input& input, Charset from) {
        try {
            readInput(input, from, [&](Charset charset, std::string_view raw, std::string_view) {
                decoder_.setInput(decodeCharset(charset));
                put(raw);
            });
        } catch (const RunError&) {
            // What came before the fault is written, as the conversion writes it.
            if (buffer_) handOver();
            throw;
        }
    }

    void finish() {
        written(decoder_.finish(buffer() + filled_));
        handOver();
        output_.finish();
    }
    const Totals& totals() const { return totals_; }
    std::uint64_t referencesKept() const { return decoder_.referencesKept(); }

private:
    // --to's, else the one --from names, else under --from=auto the
    // input's as it shows (the locale's until it does: a deck of ASCII
    // shows none).
    static Charset outputCharset(const Arguments& args) {
        if (args.to) return *args.to;
        if (args.from != Charset::automatic) return args.from;
        return sys::localeIsUtf8() ? Charset::utf8 : Charset::windows1251;
    }

    static velmora::decode::Charset decodeCharset(Charset charset) {
        return charset == Charset::utf8 ? velmora::decode::Charset::utf8
                                        : velmora::decode::Charset::windows1251;
    }

    // A block decodes to a fifth of its size or so, so the blocks' output
    // gathers in one buffer until it holds a block's worth: handing each
    // over alone would cost the writer a wake-up for a few kilobytes.
    void put(std::string_view piece) {
        written(decoder_.decode(piece, buffer() + filled_));
        totals_.in += piece.size();
        if (filled_ >= kBlock) handOver();
    }

    char* buffer() {
        if (!buffer_) buffer_ = output_.next();
        return buffer_;
    }
    void written(const char* end) { filled_ = static_cast<std::size_t>(end - buffer_); }
    void handOver() {
        output_.submit(filled_);
        totals_.out += filled_;
        buffer_ = nullptr;
        filled_ = 0;
    }

    DeckDecoder decoder_;
    WriteBehind output_;
    char* buffer_ = nullptr;  // the buffer being filled, until it is handed over
    std::size_t filled_ = 0;
    Totals totals_;
};

// Writes `text` to standard output or standard error; false when it could
// not be written whole.
bool say(int fd, std::string_view text) {
    return sys::native().writeAll(fd, text.data(), text.size());
}

// Ends a run that cannot go on with one line on standard error.
int failWith(const std::string& message) {
    say(sys::kStandardError, "velmora-convert: " + message + "\n");
    return 1;
}

// The size report, and `more` after it.
void writeReport(const Totals& totals, const std::string& more = "") {
    const char* separator = std::localeconv()->decimal_point;
    velmora::SizeReport report =
        velmora::buildSizeReport(totals.in, totals.out, separator && *separator ? separator : ".");
    // Standard error holds the report, so once it fails there is no one to tell.
    if (!say(sys::kStandardError, report.li + '\n' + report.lo + '\n' + report.m + '\n' + more))
        throw RunError("standard error: " + causeOf(errno));
}

// An empty name names no file, and the system's own "No such file or
// directory" would not say which one it was.
void checkNames(const Arguments& args) {
    if (args.output && args.output->empty()) throw RunError("the output file name is empty");
    for (const std::string& file : args.files)
        if (file.empty()) throw RunError("an input file name is empty");
}

// Refuses an input that is the output's own file, which would grow for as
// long as it is read.
void checkNotOutput(const Arguments& args) {
    std::optional<sys::FileId> output = args.output ? sys::native().identify(*args.output)
                                                    : sys::native().identify(sys::kStandardOutput);
    if (!output || !output->regular) return;
    for (const std::string& file : args.files) {
        auto input = file == "-" ? sys::native().identify(sys::kStandardInput)
                                 : sys::native().identify(file);
        if (input == output) throw RunError(nameOf(file) + ": input file is output file");
    }
}

// The findings of --check, one line each on standard output:
// "FILE:LINE:COLUMN: message", standard input named "-".
class Findings {
public:
    void add(const std::string& file, const velmora::markup::Finding& finding) {
        ++count_;
        text_ += file + ':' + std::to_string(finding.line) + ':' + std::to_string(finding.column) +
                 ": " + finding.message + '\n';
        if (text_.size() >= kBlock) flush();
    }

    void flush() {
        if (!say(sys::kStandardOutput, text_)) {
            if (errno == EPIPE) throw ReaderGone{};
            throw RunError("standard output: " + causeOf(errno));
        }
        text_.clear();
    }

    std::uint64_t count() const { return count_; }

private:
    std::string text_;
    std::uint64_t count_ = 0;
};

// One FILE's text as Windows-1251 bytes, kept whole for the compiler when
// `keep` (and only up to what it compiles: more is refused for its size).
class Deck {
public:
    explicit Deck(bool keep) : keep_(keep) {}

    void put(Charset charset, std::string_view, std::string_view decoded) {
        if (charset == Charset::utf8) charset_ = velmora::markup::FileCharset::utf8;
        if (!keep_) return;
        if (text_.size() <= velmora::wbxml::kMaxDeckBytes) text_.append(decoded);
    }
    // The text, or more than the compiler takes when it was longer.
    std::string_view text() const { return text_; }
    velmora::markup::FileCharset charset() const { return charset_; }

private:
    bool keep_;
    std::string text_;
    velmora::markup::FileCharset charset_ = velmora::markup::FileCharset::windows1251;
};

// --compile: each FILE a deck compiled whole, written one after another; a
// deck refused is said so on standard error, the others are compiled, and
// -o then replaces nothing.
int compile(const Arguments& args) {
    Output output(args.output);
    bool failed = false;
    for (const std::string& file : args.files) {
        try {
            Input input(file);
            Deck deck(true);
            readInput(input, args.from,
                      [&](Charset charset, std::string_view raw, std::string_view decoded) {
                          deck.put(charset, raw, decoded);
                      });
            auto compiled =
                velmora::filter::compileSource(deck.text(), args.options, deck.charset());
            if (!compiled.findings.empty()) {
                std::string said;
                for (const auto& f : compiled.findings)
                    said += file + ':' + std::to_string(f.line) + ':' + std::to_string(f.column) +
                            ": " + f.message + '\n';
                say(sys::kStandardError, said);
                failed = true;
                continue;
            }
            output.write(compiled.wbxml.data(), compiled.wbxml.size());
            if (args.report)
                say(sys::kStandardError, velmora::filter::compiledReport(
                                             file, deck.text(), args.options, deck.charset()));
        } catch (const InputError& e) {
            failWith(e.what());
            failed = true;
        }
    }
    if (failed) return 1;
    output.commit();
    return 0;
}

// Each FILE is a deck of its own, with lines counted from 1.
int check(const Arguments& args) {
    std::optional<velmora::ConversionOptions> conversion;
    if (args.markup) conversion = args.options;
    Findings findings;
    bool failed = false;
    // A file that cannot be read or decoded is said so, and the check goes
    // on to the next, as grep does.
    for (const std::string& file : args.files) {
        try {
            Input input(file);
            velmora::markup::DeckChecker checker(
                [&](const velmora::markup::Finding& f) { findings.add(file, f); }, conversion);
            const std::uint64_t before = findings.count();
            Deck deck(args.deckLimit.has_value());
            readInput(input, args.from,
                      [&](Charset charset, std::string_view raw, std::string_view decoded) {
                          deck.put(charset, raw, decoded);
                          checker.read(decoded, charset == Charset::utf8
                                                    ? velmora::markup::FileCharset::utf8
                                                    : velmora::markup::FileCharset::windows1251);
                      });
            checker.finish();
            if (args.deckLimit && findings.count() == before)
                for (const auto& f :
                     velmora::filter::deckLimitFindings(deck.text(), args.options, deck.charset(),
                                                        *args.deckLimit, args.deckLimitName))
                    findings.add(file, f);
        } catch (const InputError& e) {
            findings.flush();  // what was found before the failure comes first
            failWith(e.what());
            failed = true;
        }
    }
    findings.flush();
    return failed || findings.count() > 0 ? 1 : 0;
}

int decode(const Arguments& args) {
    Output output(args.output);
    Decode decode(args, output);
    // As for the conversion: an input that fails is said so, the others
    // are decoded, and -o then replaces nothing.
    bool failed = false;
    for (const std::string& file : args.files) {
        try {
            Input input(file);
            decode.read(input, args.from);
        } catch (const InputError& e) {
            failWith(e.what());
            failed = true;
        }
    }
    decode.finish();
    if (failed) return 1;
    output.commit();
    if (args.report)
        writeReport(decode.totals(),
                    std::to_string(decode.referencesKept()) + " символов записано ссылками.\n");
    return 0;
}

int run(const Arguments& args) {
    checkNames(args);
    if (args.check) return check(args);
    checkNotOutput(args);
    if (args.decode) return decode(args);
    if (args.compile) return compile(args);
    Output output(args.output);
    Filter filter(args, output);
    // --report under --markup gives each deck's compiled size too.
    const bool compiledSizes = args.report && args.markup;
    std::string sizes;  // worked out as each deck is read, so one deck's text is held at a time
    // An input that cannot be read or decoded is said so, and the others
    // are converted, as cat does; -o then replaces nothing.
    bool failed = false;
    for (const std::string& file : args.files) {
        try {
            Input input(file);
            if (!compiledSizes) {
                convertInput(input, args.from, filter);
                continue;
            }
            Deck deck(true);
            readInput(input, args.from,
                      [&](Charset charset, std::string_view raw, std::string_view decoded) {
                          deck.put(charset, raw, decoded);
                          filter.put(decoded.data(), decoded.size());
                      });
            sizes +=
                velmora::filter::compiledReport(file, deck.text(), args.options, deck.charset());
        } catch (const InputError& e) {
            failWith(e.what());
            failed = true;
        }
    }
    filter.finish();
    if (failed) return 1;
    output.commit();
    if (args.report) writeReport(filter.totals(), sizes);
    return 0;
}

// Prints --help or --version.
int show(const std::string& text) {
    if (say(sys::kStandardOutput, text)) return 0;
    if (errno == EPIPE) return 1;
    return failWith("standard output: " + causeOf(errno));
}

}  // namespace

int main(int argc, char** argv) {
    sys::prepareStandardStreams();
    std::setlocale(LC_ALL, "");
    try {
        Arguments args = velmora::filter::parseArguments(sys::commandLine(argc, argv));
        if (args.help) return show(velmora::filter::usage());
        if (args.version) return show(VELMORA_VERSION_TEXT("velmora-convert"));
        return run(args);
    } catch (const UsageError& e) {
        say(sys::kStandardError,
            "velmora-convert: " + std::string(e.what()) + "\nTry 'velmora-convert --help'.\n");
        return 2;
    } catch (const RunError& e) {
        return failWith(e.what());
    } catch (const ReaderGone&) {
        return 1;
    } catch (const std::bad_alloc&) {
        return failWith("out of memory");
    } catch (const std::exception& e) {
        return failWith(e.what());
    }
}
