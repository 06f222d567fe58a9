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
#include <filesystem>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arguments.h"
#include "compile.h"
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
using velmora::filter::DirectConversion;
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

// The conversion's options as the filter runs them: under --markup in the
// reference modes 0x98, where the readers put kBeyond for a character
// Windows-1251 lacks, stays as it is, so that writeBeyond can tell the
// text's "_" from template code's character.
velmora::ConversionOptions filterOptions(const Arguments& args) {
    velmora::ConversionOptions options = args.options;
    options.keepBeyondMarker = args.markup && options.mode != velmora::EncodingMode::uni;
    return options;
}

// Whether the output holds markers for the characters Windows-1251 lacks:
// in `uni` the pair the table gives 0x98 (no other character's UTF-8 holds
// it), under --all-refs or --markup in the reference modes the byte itself
// (their output is otherwise ASCII, but for template code's UTF-8, where
// the pair stands). In the reference modes without either, the table's "_"
// needs no character.
bool marksBeyond(const Arguments& args) {
    return args.options.mode == velmora::EncodingMode::uni || args.options.allRefs || args.markup;
}

// The bytes the reference modes write as "_", which --report counts (the
// markers writeBeyond turns into "_" it counts itself).
std::array<bool, 256> underscoredBytes(const Arguments& args) {
    std::array<bool, 256> underscored{};
    if (args.options.mode == velmora::EncodingMode::uni || args.options.allRefs) return underscored;
    // One encoding of every byte beyond ASCII, a line each (ASCII passes as
    // it is), so that the mode's table is built once, not once a byte.
    std::string bytes;
    for (int c = 0x80; c < 0x100; ++c) bytes += {static_cast<char>(c), '\n'};
    const std::string encoded = velmora::encodeOutput(bytes, velmora::EncodingMode::nul);
    std::string_view lines = encoded;
    for (int c = 0x80; c < 0x100; ++c) {
        std::size_t end = lines.find('\n');
        underscored[c] = lines.substr(0, end) == "_";
        lines.remove_prefix(end + 1);
    }
    if (args.markup) underscored[0x98] = false;
    return underscored;
}

// The charset the deck check holds a deck's declaration to, and the one
// template code is written back in (Unicode files' as UTF-8).
velmora::markup::FileCharset fileCharset(Charset charset) {
    using velmora::markup::FileCharset;
    static constexpr std::pair<Charset, FileCharset> kEightBit[] = {
        {Charset::koi8r, FileCharset::koi8r},
        {Charset::koi8u, FileCharset::koi8u},
        {Charset::cp866, FileCharset::cp866},
        {Charset::iso88595, FileCharset::iso88595},
        {Charset::macCyrillic, FileCharset::macCyrillic},
    };
    for (const auto& [read, file] : kEightBit)
        if (read == charset) return file;
    const bool unicode = !isEightBit(charset) && charset != Charset::automatic;
    return unicode ? FileCharset::utf8 : FileCharset::windows1251;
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
        : converter_(filterOptions(args)),
          output_(output,
                  kGathered + beyondRoom(args) +
                      (args.markup ? MarkupConverter::maxOutputSize(kBlock + kLongestSequence)
                                   : kBlock * velmora::Converter::maxExpansion +
                                         velmora::Converter::outputSlack)),
          marksBeyond_(marksBeyond(args)),
          allRefs_(args.options.allRefs),
          mode_(args.options.mode),
          counting_(args.report),
          underscored_(underscoredBytes(args)) {
        if (args.markup) markup_.emplace(filterOptions(args));
    }

    // The reader's next block, which it converts itself where it can: UTF-8
    // under a conversion that keeps it is read and written in one pass.
    bool next(Reader& reader, Block& block) {
        try {
            if (markup_ || !converter_.keepsUtf8()) return reader.next(block);
            const DirectConversion direct{converter_, [this] { return buffer(); }};
            return reader.next(block, &direct);
        } catch (const RunError&) {
            // What came before the fault is written before it is told.
            handOver();
            throw;
        }
    }

    // `charset` is the one the block's file is read in, which template
    // code keeps.
    void put(const Block& block, Charset charset) {
        if (markup_)
            markup_->setInput(fileCharset(charset) == velmora::markup::FileCharset::utf8
                                  ? velmora::markup::FileCharset::utf8
                                  : velmora::markup::FileCharset::windows1251);
        char* start = block.converted.data();
        char* end = start + block.converted.size();
        if (!start) {
            start = buffer();
            end = markup_ ? markup_->convert(block.text, start)
                          : converter_.convert(block.text, start);
        }
        if (marksBeyond_) beyond_.insert(beyond_.end(), block.beyond.begin(), block.beyond.end());
        submit(start, writeBeyond(start, end), block.more);
        totals_.in += block.text.size() + block.convertedFrom;
        if (counting_)
            for (char c : block.text)
                totals_.underscores += underscored_[static_cast<unsigned char>(c)];
    }

    void finish() {
        // The markup reader may hold back the start of a construct the
        // input ended in.
        if (markup_) {
            char* start = buffer();
            char* end = markup_->finish(start);
            submit(start, writeBeyond(start, end));
        }
        handOver();
        output_.finish();
    }
    const Totals& totals() const { return totals_; }

private:
    // While more input is at hand, the blocks' output gathers in one buffer
    // until it holds kGathered bytes: handing each over alone would cost the
    // writer a wake-up for less than a block (as UTF-8 input converted to
    // UTF-8 comes, say). Otherwise each read is written as it comes.
    static constexpr std::size_t kGathered = 4 * kBlock;

    // Where the next block's output goes.
    char* buffer() {
        if (!buffer_) buffer_ = output_.next();
        return buffer_ + filled_;
    }

    void submit(const char* start, const char* end, bool more = false) {
        auto written = static_cast<std::size_t>(end - start);
        filled_ += written;
        totals_.out += written;
        if (!more || filled_ >= kGathered) handOver();
    }

    void handOver() {
        if (!buffer_) return;
        output_.submit(filled_);
        buffer_ = nullptr;
        filled_ = 0;
    }

    // Puts the characters waiting in beyond_ over the markers in [start,
    // end), in order, and returns the new end. The markup reader may hold a
    // marker back to a later block, so the characters wait in order too.
    char* writeBeyond(char* start, char* end) {
        if (beyond_.empty()) return end;
        struct Marker {
            char* at;
            std::size_t size;
            std::string form;
        };
        std::vector<Marker> markers;
        std::size_t growth = 0;
        for (char* p = start; markers.size() < beyond_.size() &&
                              (p = static_cast<char*>(std::memchr(p, '\x98', end - p)));
             ++p) {
            const char32_t c = beyond_[markers.size()];
            Marker marker;
            if (p != start && p[-1] == '\xC2') {
                // U+0098 in UTF-8: the output's own in uni, template code's
                // (written in UTF-8 from a Unicode file) in the reference
                // modes; the code keeps its character.
                marker = {p - 1, 2, {}};
                velmora::utf8::append(c, marker.form);
            } else if (mode_ != velmora::EncodingMode::uni && !continuesCharacter(start, p)) {
                marker = {p, 1, allRefs_ ? form(c) : std::string("_")};
                if (!allRefs_) ++totals_.underscores;
            } else {
                continue;  // a byte of a character of template code ("И" is D0 98)
            }
            growth += marker.form.size() - marker.size;
            markers.push_back(std::move(marker));
        }
        const std::size_t total = growth;
        // From the last marker back: what follows each moves by the growth
        // of the markers up to it, once.
        char* tail = end;
        for (std::size_t i = markers.size(); i-- > 0;) {
            const Marker& marker = markers[i];
            char* after = marker.at + marker.size;
            std::memmove(after + growth, after, static_cast<std::size_t>(tail - after));
            growth -= marker.form.size() - marker.size;
            std::memcpy(marker.at + growth, marker.form.data(), marker.form.size());
            tail = marker.at;
        }
        beyond_.erase(beyond_.begin(),
                      beyond_.begin() + static_cast<std::ptrdiff_t>(markers.size()));
        return end + total;
    }

    // Whether the 0x98 at `p` is a UTF-8 continuation byte of template code
    // rather than a marker of the text, whose output in the reference modes
    // is ASCII but for the markers: a marker follows ASCII, another marker
    // or the block's start, never a byte of a character of code (which ends
    // in ASCII, its closer).
    bool continuesCharacter(const char* start, const char* p) const {
        if (p == start) return false;
        const auto before = static_cast<unsigned char>(p[-1]);
        if (before < 0x80) return false;
        if (before != 0x98) return true;
        // A run of 0x98: markers of the text, unless the run follows a lead
        // byte of code.
        const char* q = p - 1;
        while (q != start && static_cast<unsigned char>(q[-1]) == 0x98) --q;
        return q != start && static_cast<unsigned char>(q[-1]) >= 0x80;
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
    char* buffer_ = nullptr;  // the buffer being filled, until it is handed over
    std::size_t filled_ = 0;
    bool marksBeyond_;  // beyond_ is kept for markers in the output
    bool allRefs_;
    velmora::EncodingMode mode_;
    bool counting_;
    std::array<bool, 256> underscored_;
    std::deque<char32_t> beyond_;  // the characters for the markers not yet written
    Totals totals_;
};

// The reading of --from for one input: the conversion and the check take
// the text as Windows-1251, --decode as it stands.
Reading readingOf(const Arguments& args) {
    return {.from = args.from,
            .declarationDecides = args.markup || args.compile,
            .asciiUnderAnyDeclaration = args.compile,
            .keepAsRead = args.decode};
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
                put(block.asRead, block.ascii);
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
    void put(std::string_view piece, bool ascii) {
        written(decoder_.decode(piece, buffer() + filled_, ascii));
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

// One FILE's text as Windows-1251 bytes, kept whole for the compiler when
// `keep` (and only up to what it compiles: more is refused for its size).
class Deck {
public:
    explicit Deck(bool keep) : keep_(keep) {}
    // Room for a FILE's text at once, when it is a file whose size is known:
    // grown by doubling, a large deck's text would be copied and its pages
    // touched anew some ten times over. Its pages are mapped in one call,
    // which costs less than the reading's stops at each of them.
    Deck(bool keep, const std::string& file) : keep_(keep) {
        std::error_code error;
        const std::uintmax_t size = file == "-" ? 0 : std::filesystem::file_size(file, error);
        if (keep && !error) {
            text_.reserve(std::min<std::uintmax_t>(size, velmora::wbxml::kMaxDeckBytes));
            sys::mapPages({text_.data(), text_.capacity()});
        }
    }

    void put(const Block& block, Charset charset) {
        charset_ = fileCharset(charset);
        if (!keep_) return;
        if (text_.size() <= velmora::wbxml::kMaxDeckBytes) text_.append(block.text);
    }
    // The text, or more than the compiler takes when it was longer.
    std::string_view text() const { return text_; }

    // The text held until the process exits, in place of the last deck so
    // held (which is freed): a big one has a mapping of its own, whose
    // unmapping the exit makes at no cost of its own.
    void keepToExit() {
        static std::string* const kept = new std::string;
        *kept = std::move(text_);
    }
    velmora::markup::FileCharset charset() const { return charset_; }

private:
    bool keep_;
    std::string text_;
    velmora::markup::FileCharset charset_ = velmora::markup::FileCharset::windows1251;
};

// The findings of a deck the compiler refused, "FILE:LINE:COLUMN: reason"
// on standard error.
void sayRefusal(const std::string& file, const std::vector<velmora::markup::Finding>& findings) {
    std::string said;
    for (const auto& f : findings)
        said += file + ':' + std::to_string(f.line) + ':' + std::to_string(f.column) + ": " +
                f.message + '\n';
    say(sys::kStandardError, said);
}

// --compile: each FILE a deck compiled whole, written one after another; a
// deck refused is said so on standard error, the others are compiled, and
// -o then replaces nothing.
int compile(const Arguments& args) {
    Output output(args.output);
    bool refused = false;
    const bool failed = readEachFile(args, [&](const std::string& file, Reader& reader) {
        Deck deck(true, file);
        Block block;
        while (reader.next(block)) deck.put(block, reader.charset());
        auto compiled = velmora::filter::compileSource(deck.text(), args.options, deck.charset());
        if (!compiled.findings.empty()) {
            sayRefusal(file, compiled.findings);
            refused = true;
            return;
        }
        output.write(compiled.wbxml.data(), compiled.wbxml.size());
        if (args.report)
            say(sys::kStandardError,
                velmora::filter::compiledReport(file, deck.text(), args.options, deck.charset()));
        deck.keepToExit();
    });
    if (failed || refused) return 1;
    output.commit();
    return 0;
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
            const std::uint64_t before = findings.count();
            Deck deck(args.deckLimit.has_value());
            Block block;
            while (reader.next(block)) {
                deck.put(block, reader.charset());
                checker.read(block.text, fileCharset(reader.charset()));
            }
            checker.finish();
            if (args.deckLimit && findings.count() == before)
                for (const auto& f :
                     velmora::filter::deckLimitFindings(deck.text(), args.options, deck.charset(),
                                                        *args.deckLimit, args.deckLimitName))
                    findings.add(file, f);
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
    if (args.compile) return compile(args);
    Output output(args.output);
    Filter filter(args, output);
    // --report under --markup gives each deck's compiled size too.
    const bool compiledSizes = args.report && args.markup;
    std::string sizes;  // worked out as each deck is read, so one deck's text is held at a time
    // An input that cannot be read or decoded is said so, and the others
    // are converted, as cat does; -o then replaces nothing.
    const bool failed = readEachFile(args, [&](const std::string& file, Reader& reader) {
        Deck deck(compiledSizes);
        Block block;
        while (filter.next(reader, block)) {
            if (compiledSizes) deck.put(block, reader.charset());
            filter.put(block, reader.charset());
        }
        if (compiledSizes)
            sizes +=
                velmora::filter::compiledReport(file, deck.text(), args.options, deck.charset());
    });
    filter.finish();
    if (failed) return 1;
    output.commit();
    if (args.report) {
        const std::uint64_t n = filter.totals().underscores;
        const bool underscores =
            args.options.mode != velmora::EncodingMode::uni && !args.options.allRefs;
        writeReport(filter.totals(),
                    (!underscores ? std::string()
                                  : std::to_string(n) + " " +
                                        std::string(velmora::russianPlural(
                                            n, "символ стал", "символа стали", "символов стали")) +
                                        " «_».\n") +
                        sizes);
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
