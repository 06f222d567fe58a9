// velmora-convert: the window's conversion as a filter, for scripts and
// batch work. Reads Windows-1251 (or UTF-8) text in fixed-size blocks, so
// its memory stays the same whatever the input's size.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "conversion.h"

namespace {

constexpr std::size_t kBlock = 64 * 1024;  // in and out buffers stay in the caches

constexpr const char* kUsage =
    "Usage: velmora-convert [OPTION]... [FILE]\n"
    "Converts Windows-1251 text for WML pages. Reads FILE, or standard input when\n"
    "FILE is absent or \"-\", and writes the converted text to standard output.\n"
    "\n"
    "  --mode=nul     Cyrillic as references with four hex digits (&#x041F;)\n"
    "  --mode=cif     Cyrillic as references without leading zeros (&#x41F;)\n"
    "  --mode=uni     Cyrillic as UTF-8 (the default)\n"
    "  --lat          Cyrillic letters with a Latin twin become that Latin letter\n"
    "  --amp          & becomes &amp;\n"
    "  --dollar       $ becomes $$\n"
    "  --quote        \" becomes &quot;\n"
    "  --apostr       ' becomes &#x27;\n"
    "  --bolmen       < and > become &lt; and &gt;\n"
    "  --from=cp1251  the input is Windows-1251 (the default)\n"
    "  --from=utf-8   the input is UTF-8; a character with no Windows-1251 form\n"
    "                 becomes \"?\"\n"
    "  --report       after the output, write the input and output lengths and\n"
    "                 the growth to standard error\n"
    "  --help         show this help\n"
    "  --version      show the version\n"
    "\n"
    "Exit status: 0 on success, 1 when the input cannot be read or decoded or the\n"
    "output cannot be written, 2 on a wrong option.\n";

struct UsageError : std::runtime_error {
    using runtime_error::runtime_error;
};

// A failure of the run itself, already worded: "FILE: cause".
struct RunError : std::runtime_error {
    using runtime_error::runtime_error;
};

struct Arguments {
    velmora::ConversionOptions options;
    bool fromUtf8 = false;
    bool report = false;
    bool help = false;
    bool version = false;
    std::string file = "-";
};

std::optional<std::string> valueOf(std::string_view argument, std::string_view option) {
    if (argument.substr(0, option.size()) != option) return std::nullopt;
    return std::string(argument.substr(option.size()));
}

void setMode(Arguments& args, const std::string& value) {
    if (value == "nul")
        args.options.mode = velmora::EncodingMode::nul;
    else if (value == "cif")
        args.options.mode = velmora::EncodingMode::cif;
    else if (value == "uni")
        args.options.mode = velmora::EncodingMode::uni;
    else
        throw UsageError("invalid value '" + value + "' for --mode (nul, cif or uni)");
}

void setFrom(Arguments& args, const std::string& value) {
    if (value == "cp1251")
        args.fromUtf8 = false;
    else if (value == "utf-8")
        args.fromUtf8 = true;
    else
        throw UsageError("invalid value '" + value + "' for --from (cp1251 or utf-8)");
}

bool setFlag(Arguments& args, std::string_view arg) {
    auto& o = args.options;
    const std::pair<std::string_view, bool*> flags[] = {
        {"--lat", &o.lat},          {"--amp", &o.amp},       {"--dollar", &o.dollar},
        {"--quote", &o.quote},      {"--apostr", &o.apostr}, {"--bolmen", &o.bolmen},
        {"--report", &args.report}, {"--help", &args.help},  {"--version", &args.version},
    };
    for (auto [name, flag] : flags) {
        if (arg == name) return *flag = true;
    }
    return false;
}

Arguments parseArguments(int argc, char** argv) {
    Arguments args;
    bool haveFile = false, optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (auto mode = valueOf(arg, "--mode="))
                setMode(args, *mode);
            else if (auto from = valueOf(arg, "--from="))
                setFrom(args, *from);
            else if (!setFlag(args, arg))
                throw UsageError("unknown option '" + std::string(arg) + "'");
        } else if (haveFile) {
            throw UsageError("more than one FILE: '" + std::string(arg) + "'");
        } else {
            args.file = arg;
            haveFile = true;
        }
    }
    return args;
}

std::string causeOf(int error) {
    return std::strerror(error);
}

class Input {
public:
    explicit Input(const std::string& file)
        : name_(file == "-" ? "standard input" : file),
          fd_(file == "-" ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) throw RunError(name_ + ": " + causeOf(errno));
    }
    ~Input() {
        if (fd_ != STDIN_FILENO) ::close(fd_);
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Fills up to `size` bytes at `buffer`; 0 at the end of the input.
    std::size_t read(char* buffer, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            ssize_t n = ::read(fd_, buffer + got, size - got);
            if (n == 0) break;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw RunError(name_ + ": " + causeOf(errno));
            got += static_cast<std::size_t>(n);
        }
        return got;
    }

    const std::string& name() const { return name_; }

private:
    std::string name_;
    int fd_;
};

void writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw RunError("standard output: " + causeOf(errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Takes UTF-8 to Windows-1251 block by block; a sequence cut by the end of
// a block is completed by the next one.
class Utf8Decoder {
public:
    explicit Utf8Decoder(const std::string& name) : name_(name) {}

    // Throws for a malformed sequence met by the last decode.
    void check() const {
        if (error_) throw RunError(name_ + ": invalid UTF-8 at byte " + std::to_string(*error_));
    }

    // Decodes [in, in + size) to `out` and returns the bytes written, up to
    // a malformed sequence if there is one (see check). The
    // bytes of an unfinished sequence at the end are kept in `pending`,
    // which the caller puts in front of the next block. `last` says that no
    // block follows.
    std::size_t decode(const unsigned char* in, std::size_t size, bool last, char* out,
                       std::string& pending) {
        const unsigned char* p = in;
        const unsigned char* end = in + size;
        char* start = out;
        // A byte-order mark says only that the text is UTF-8; it is not text.
        if (offset_ == 0 && size >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
        while (p != end) {
            if (*p < 0x80) {
                *out++ = static_cast<char>(*p++);
                continue;
            }
            char32_t codePoint = 0;
            int length = sequence(p, end, codePoint);
            if (length == 0 && !last) {
                pending.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
                break;
            }
            if (length <= 0) {
                error_ = offset_ + static_cast<std::uint64_t>(p - in);
                break;
            }
            int byte = velmora::unicodeToWindows1251(codePoint);
            *out++ = byte < 0 ? '?' : static_cast<char>(byte);
            p += length;
        }
        offset_ += static_cast<std::uint64_t>(p - in);
        return static_cast<std::size_t>(out - start);
    }

private:
    // The length of the well-formed sequence at p, 0 when the bytes end
    // before it does, -1 when it is malformed.
    static int sequence(const unsigned char* p, const unsigned char* end, char32_t& codePoint) {
        unsigned lead = *p;
        int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (lead < 0xC2 || lead > 0xF4) return -1;
        unsigned low = 0x80, high = 0xBF;  // bounds of the second byte
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
        codePoint = lead & (0x7F >> length);
        for (int i = 1; i < length; ++i) {
            if (p + i == end) return 0;
            unsigned byte = p[i];
            if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) return -1;
            codePoint = codePoint << 6 | (byte & 0x3F);
        }
        return length;
    }

    std::string name_;
    std::uint64_t offset_ = 0;
    std::optional<std::uint64_t> error_;
};

struct Totals {
    std::uint64_t in = 0;
    std::uint64_t out = 0;
};

// Writes finished blocks on a thread of its own, so that converting one
// block overlaps writing the one before; two buffers take turns.
class WriteBehind {
public:
    explicit WriteBehind(std::size_t capacity)
        : buffers_{std::vector<char>(capacity), std::vector<char>(capacity)},
          writer_([this] { writeLoop(); }) {}

    ~WriteBehind() { stop(); }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // The buffer to fill next, once the writer is done with it.
    char* next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !full_[filling_] || error_; });
        if (error_) throw RunError(*error_);
        return buffers_[filling_].data();
    }

    // Hands over the first `size` bytes of the buffer that next() gave.
    void submit(std::size_t size) {
        std::lock_guard lock(mutex_);
        sizes_[filling_] = size;
        full_[filling_] = true;
        filling_ ^= 1;
        changed_.notify_all();
    }

    // Waits until everything handed over is written.
    void finish() {
        stop();
        if (error_) throw RunError(*error_);
    }

private:
    void writeLoop() {
        for (int writing = 0;; writing ^= 1) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return full_[writing] || done_; });
            if (!full_[writing]) return;
            lock.unlock();
            std::optional<std::string> error;
            try {
                writeAll(buffers_[writing].data(), sizes_[writing]);
            } catch (const RunError& e) {
                error = e.what();
            }
            lock.lock();
            full_[writing] = false;
            error_ = std::move(error);
            changed_.notify_all();
            if (error_) return;
        }
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        if (writer_.joinable()) writer_.join();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<std::vector<char>, 2> buffers_;
    std::array<std::size_t, 2> sizes_{};
    std::array<bool, 2> full_{};
    int filling_ = 0;
    bool done_ = false;
    std::optional<std::string> error_;
    std::thread writer_;
};

class Filter {
public:
    explicit Filter(const velmora::ConversionOptions& options)
        : converter_(options),
          output_(kBlock * velmora::Converter::maxExpansion + velmora::Converter::outputSlack) {}

    void put(const char* data, std::size_t size) {
        char* start = output_.next();
        auto written = static_cast<std::size_t>(
            converter_.convert(std::string_view(data, size), start) - start);
        output_.submit(written);
        totals_.in += size;
        totals_.out += written;
    }

    void finish() { output_.finish(); }
    const Totals& totals() const { return totals_; }

private:
    velmora::Converter converter_;
    WriteBehind output_;
    Totals totals_;
};

void convertWindows1251(Input& input, Filter& filter) {
    std::vector<char> block(kBlock);
    while (std::size_t got = input.read(block.data(), block.size())) filter.put(block.data(), got);
}

void convertUtf8(Input& input, Filter& filter) {
    Utf8Decoder decoder(input.name());
    std::vector<char> raw(kBlock + 4), decoded(kBlock + 4);
    std::string pending;
    for (;;) {
        std::memcpy(raw.data(), pending.data(), pending.size());
        std::size_t size = pending.size() + input.read(raw.data() + pending.size(), kBlock);
        bool last = size == pending.size();
        pending.clear();
        auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
        std::size_t got = decoder.decode(bytes, size, last, decoded.data(), pending);
        filter.put(decoded.data(), got);
        decoder.check();
        if (last) break;
    }
}

void writeReport(const Totals& totals) {
    const char* separator = std::localeconv()->decimal_point;
    velmora::SizeReport report =
        velmora::buildSizeReport(totals.in, totals.out, separator && *separator ? separator : ".");
    std::cerr << report.li << '\n' << report.lo << '\n' << report.m << '\n';
}

int run(const Arguments& args) {
    Input input(args.file);
    Filter filter(args.options);
    if (args.fromUtf8)
        convertUtf8(input, filter);
    else
        convertWindows1251(input, filter);
    filter.finish();
    if (args.report) writeReport(filter.totals());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // A closed pipe is reported like any other write error.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        Arguments args = parseArguments(argc, argv);
        if (args.help) {
            std::cout << kUsage;
            return std::cout.flush() ? 0 : 1;
        }
        if (args.version) {
            std::cout << "velmora-convert 1.3\n";
            return std::cout.flush() ? 0 : 1;
        }
        return run(args);
    } catch (const UsageError& e) {
        std::cerr << "velmora-convert: " << e.what() << "\nTry 'velmora-convert --help'.\n";
        return 2;
    } catch (const RunError& e) {
        std::cerr << "velmora-convert: " << e.what() << '\n';
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "velmora-convert: out of memory\n";
        return 1;
    }
}
