// velmora-convert: the window's conversion as a filter, for scripts and
// batch work. Reads Russian text in any of the charsets of charsets.h
// (telling which by itself unless told) in fixed-size blocks, so its
// memory stays the same whatever the input's size.

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <deque>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "conversion.h"
#include "deck_check.h"
#include "deck_decoder.h"
#include "input.h"
#include "markup.h"
#include "output.h"
#include "replace.h"
#include "system.h"
#include "utf8.h"
#include "version.h"
#include "wildcards.h"
#include "write_behind.h"

namespace {

using velmora::Charset;
using velmora::decode::DeckDecoder;
using velmora::filter::Arguments;
using velmora::filter::Block;
using velmora::filter::FileSource;
using velmora::filter::InputError;
using velmora::filter::kBlock;
using velmora::filter::nameOf;
using velmora::filter::Output;
using velmora::filter::Reader;
using velmora::filter::ReaderGone;
using velmora::filter::Reading;
using velmora::filter::RunError;
using velmora::filter::UsageError;
using velmora::filter::WriteBehind;
using velmora::markup::MarkupConverter;
namespace sys = velmora::filter::sys;

constexpr std::size_t kLongestSequence = 4;

std::string causeOf(int error) {
    return sys::describe(error);
}

struct Totals {
    std::uint64_t in = 0;
    std::uint64_t out = 0;
    std::uint64_t underscores = 0;  // characters written as "_"
};

// What the conversion writes where the readers put kBeyond for a character
// Windows-1251 lacks: in `uni` the pair the table gives 0x98 (no other
// character's UTF-8 holds it), under --all-refs the byte itself (the
// reference modes' output is otherwise ASCII); in the reference modes
// without it "_", which needs no character.
std::string_view beyondMarker(const velmora::ConversionOptions& options) {
    if (options.mode == velmora::EncodingMode::uni) return "\xC2\x98";
    if (options.allRefs) return "\x98";
    return {};
}

// The bytes the reference modes write as "_", which --report counts.
std::array<bool, 256> underscoredBytes(const velmora::ConversionOptions& options) {
    std::array<bool, 256> underscored{};
    if (options.mode == velmora::EncodingMode::uni || options.allRefs) return underscored;
    for (int c = 0x80; c < 0x100; ++c)
        underscored[c] = velmora::encodeOutput(std::string(1, static_cast<char>(c)),
                                               velmora::EncodingMode::nul) == "_";
    return underscored;
}

class Filter {
public:
    // The room the characters beyond Windows-1251 need over their markers.
    // A character's marker comes from one input byte or more, and what it
    // becomes is no longer than the most an input byte can become, with
    // one exception: under --all-refs a reference beyond the BMP
    // ("&#x1F600;", from four bytes of UTF-8 or UTF-16) is one byte longer
    // than the longest, for each character in the block or held back.
    static std::size_t beyondRoom(const Arguments& args) {
        return args.options.allRefs ? kBlock + velmora::markup::kLookahead : 0;
    }

    Filter(const Arguments& args, Output& output)
        : converter_(args.options),
          output_(output,
                  beyondRoom(args) +
                      (args.markup ? MarkupConverter::maxOutputSize(kBlock + kLongestSequence)
                                   : kBlock * velmora::Converter::maxExpansion +
                                         velmora::Converter::outputSlack)),
          marker_(beyondMarker(args.options)),
          mode_(args.options.mode),
          counting_(args.report),
          underscored_(underscoredBytes(args.options)) {
        if (args.markup) markup_.emplace(args.options);
    }

    // `charset` is the one the block's file is read in, which template
    // code keeps.
    void put(const Block& block, Charset charset) {
        if (markup_)
            markup_->setInput(charset == Charset::utf8 ? velmora::markup::FileCharset::utf8
                                                       : velmora::markup::FileCharset::windows1251);
        char* start = output_.next();
        char* end =
            markup_ ? markup_->convert(block.text, start) : converter_.convert(block.text, start);
        if (!marker_.empty())
            beyond_.insert(beyond_.end(), block.beyond.begin(), block.beyond.end());
        submit(start, writeBeyond(start, end));
        totals_.in += block.text.size();
        if (counting_)
            for (char c : block.text)
                totals_.underscores += underscored_[static_cast<unsigned char>(c)];
    }

    void finish() {
        // The markup reader may hold back the start of a construct the
        // input ended in.
        if (markup_) {
            char* start = output_.next();
            char* end = markup_->finish(start);
            submit(start, writeBeyond(start, end));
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

    // Puts the characters waiting in beyond_ over the markers in [start,
    // end), in order, and returns the new end. The markup reader may hold a
    // marker back to a later block, so the characters wait in order too.
    char* writeBeyond(char* start, char* end) {
        if (beyond_.empty()) return end;
        std::vector<char*> markers;
        for (char* p = start; (p = static_cast<char*>(std::memchr(p, marker_[0], end - p)));
             p += marker_.size()) {
            if (std::string_view(p, std::min<std::size_t>(marker_.size(), end - p)) == marker_)
                markers.push_back(p);
            if (markers.size() == beyond_.size()) break;
        }
        std::vector<std::string> forms;
        std::size_t growth = 0;
        for (std::size_t i = 0; i < markers.size(); ++i) {
            forms.push_back(form(beyond_[i]));
            growth += forms.back().size() - marker_.size();
        }
        const std::size_t total = growth;
        // From the last marker back: what follows each moves by the growth
        // of the markers up to it, once.
        char* tail = end;
        for (std::size_t i = markers.size(); i-- > 0;) {
            char* after = markers[i] + marker_.size();
            std::memmove(after + growth, after, static_cast<std::size_t>(tail - after));
            growth -= forms[i].size() - marker_.size();
            std::memcpy(markers[i] + growth, forms[i].data(), forms[i].size());
            tail = markers[i];
        }
        beyond_.erase(beyond_.begin(),
                      beyond_.begin() + static_cast<std::ptrdiff_t>(markers.size()));
        return end + total;
    }

    std::string form(char32_t c) const {
        std::string out;
        if (mode_ == velmora::EncodingMode::uni) {
            velmora::utf8::append(c, out);
            return out;
        }
        std::string digits;
        for (char32_t rest = c;
             rest != 0 || digits.size() < (mode_ == velmora::EncodingMode::nul ? 4u : 1u);
             rest >>= 4)
            digits.insert(digits.begin(), velmora::kHexDigits[rest & 0xF]);
        return "&#x" + digits + ";";
    }

    velmora::Converter converter_;
    std::optional<MarkupConverter> markup_;  // with --markup
    WriteBehind output_;
    std::string_view marker_;
    velmora::EncodingMode mode_;
    bool counting_;
    std::array<bool, 256> underscored_;
    std::deque<char32_t> beyond_;  // the characters for the markers not yet written
    Totals totals_;
};

// The reading of --from for one input: the conversion and the check take
// the text as Windows-1251, --decode as it stands.
Reading readingOf(const Arguments& args) {
    return {.from = args.from, .declarationDecides = args.markup, .keepAsRead = args.decode};
}

// --decode: the input's bytes go to the decoder as they stand, in their own
// charset (an input in one beyond UTF-8 and Windows-1251 as UTF-8).
class Decode {
public:
    Decode(const Arguments& args, Output& output)
        : decoder_(decodeCharset(outputCharset(args)), args.markup),
          output_(output, kBlock + DeckDecoder::maxOutputSize(kBlock + kLongestSequence)) {
        if (!args.to && args.from == Charset::automatic) decoder_.followInput();
    }

    void read(Reader& reader) {
        try {
            Block block;
            while (reader.next(block)) {
                decoder_.setInput(decodeCharset(block.asReadCharset));
                put(block.asRead);
            }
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
    // --to's, else Windows-1251 when --from names it, else under
    // --from=auto the input's as it shows; UTF-8 until it does (a deck of
    // ASCII shows none) and for every other input, whatever the locale.
    static Charset outputCharset(const Arguments& args) {
        if (args.to) return *args.to;
        return args.from == Charset::windows1251 ? Charset::windows1251 : Charset::utf8;
    }

    static velmora::decode::Charset decodeCharset(Charset charset) {
        return charset == Charset::windows1251 ? velmora::decode::Charset::windows1251
                                               : velmora::decode::Charset::utf8;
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
    velmora::SizeReport report = velmora::buildFilterReport(
        totals.in, totals.out, separator && *separator ? separator : ".");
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
// long as it is read: standard output, or an -o FILE written into as it
// is open (a device, /dev/stdout). An -o FILE that is replaced is taken
// only once the inputs have all been read, so it may be one of them.
void checkNotOutput(const Arguments& args) {
    std::optional<sys::FileId> output;
    if (!args.output)
        output = sys::native().identify(sys::kStandardOutput);
    else if (std::optional<int> fd = velmora::replace::descriptorNamed(*args.output))
        output = sys::native().identify(*fd);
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

// Reads each FILE in turn, giving `read` its name and its reader. One that
// cannot be read or decoded is said so, after `beforeMessage()`, and the
// next is read; true when one could not be.
template <class Read, class BeforeMessage = void (*)()>
bool readEachFile(
    const Arguments& args, Read read, BeforeMessage beforeMessage = [] {}) {
    bool failed = false;
    for (const std::string& file : args.files) {
        try {
            FileSource source(file);
            Reader reader(source, source.name(), readingOf(args));
            read(file, reader);
        } catch (const InputError& e) {
            beforeMessage();
            failWith(e.what());
            failed = true;
        }
    }
    return failed;
}

// The charset the deck check holds a deck's declaration to.
velmora::markup::FileCharset fileCharset(Charset charset) {
    using velmora::markup::FileCharset;
    switch (charset) {
        case Charset::utf8:
        case Charset::utf16:
        case Charset::utf16le:
        case Charset::utf16be:
            return FileCharset::utf8;
        case Charset::koi8r:
            return FileCharset::koi8r;
        case Charset::koi8u:
            return FileCharset::koi8u;
        case Charset::cp866:
            return FileCharset::cp866;
        case Charset::iso88595:
            return FileCharset::iso88595;
        case Charset::macCyrillic:
            return FileCharset::macCyrillic;
        default:
            return FileCharset::windows1251;
    }
}

// Each FILE is a deck of its own, with lines counted from 1.
int check(const Arguments& args) {
    std::optional<velmora::ConversionOptions> conversion;
    if (args.markup) conversion = args.options;
    Findings findings;
    // A file that cannot be read or decoded is said so, and the check goes
    // on to the next, as grep does; what was found before the failure
    // comes first.
    const bool failed = readEachFile(
        args,
        [&](const std::string& file, Reader& reader) {
            velmora::markup::DeckChecker checker(
                [&](const velmora::markup::Finding& f) { findings.add(file, f); }, conversion);
            Block block;
            while (reader.next(block)) checker.read(block.text, fileCharset(reader.charset()));
            checker.finish();
        },
        [&] { findings.flush(); });
    findings.flush();
    return failed || findings.count() > 0 ? 1 : 0;
}

int decode(const Arguments& args) {
    Output output(args.output);
    Decode decode(args, output);
    // As for the conversion: an input that fails is said so, the others
    // are decoded, and -o then replaces nothing.
    const bool failed =
        readEachFile(args, [&](const std::string&, Reader& reader) { decode.read(reader); });
    decode.finish();
    if (failed) return 1;
    output.commit();
    if (args.report)
        writeReport(decode.totals(),
                    std::to_string(decode.referencesKept()) + " " +
                        std::string(velmora::russianPlural(
                            decode.referencesKept(), "символ записан ссылкой",
                            "символа записаны ссылками", "символов записано ссылками")) +
                        ".\n");
    return 0;
}

int run(const Arguments& args) {
    checkNames(args);
    if (args.check) return check(args);
    checkNotOutput(args);
    if (args.decode) return decode(args);
    Output output(args.output);
    Filter filter(args, output);
    // An input that cannot be read or decoded is said so, and the others
    // are converted, as cat does; -o then replaces nothing.
    const bool failed = readEachFile(args, [&](const std::string&, Reader& reader) {
        Block block;
        while (reader.next(block)) filter.put(block, reader.charset());
    });
    filter.finish();
    if (failed) return 1;
    output.commit();
    if (args.report) {
        const std::uint64_t n = filter.totals().underscores;
        const bool underscores =
            args.options.mode != velmora::EncodingMode::uni && !args.options.allRefs;
        writeReport(filter.totals(),
                    !underscores ? std::string()
                                 : std::to_string(n) + " " +
                                       std::string(velmora::russianPlural(
                                           n, "символ стал", "символа стали", "символов стали")) +
                                       " «_».\n");
    }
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
        std::vector<std::string> line = sys::commandLine(argc, argv);
#ifdef _WIN32
        line = velmora::filter::expandWildcards(
            line, velmora::filter::quotedArguments(velmora::filter::rawCommandLine()));
#endif
        Arguments args = velmora::filter::parseArguments(line);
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
