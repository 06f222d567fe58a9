// Runs the built velmora-convert as a user would, and reads its command
// line in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "arguments.h"
#include "conversion.h"
#include "output.h"
#include "support.h"
#include "system.h"
#include "version.h"
#include "wildcards.h"
#include "write_behind.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define VELMORA_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define VELMORA_TSAN 1
#endif

namespace fs = std::filesystem;
using support::escaped;
using velmora::filter::Charset;

namespace {

using Result = support::ProcessResult;

class Cli : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& bytes) {
        fs::path path = dir_ / name;
        support::writeFile(path, bytes);
        return path;
    }

    static std::string read(const fs::path& path) { return support::readFile(path); }

    // Runs the program with `input` on standard input under `locale`;
    // standard output goes to `stdoutTo` when given (a device or a pipe),
    // else it is captured.
    Result run(const std::vector<std::string>& args, const std::string& input = "",
               std::optional<support::NativeHandle> stdoutTo = {},
               const std::string& locale = "C") {
        return support::runProcess(
            VELMORA_CONVERT, args,
            {.input = input, .env = {{"LC_ALL", locale}}, .stdoutTo = stdoutTo});
    }

#ifndef _WIN32
    // Runs the program from a shell that first runs `setup` and then starts
    // it with `redirections`, for what only a shell arranges: closed
    // streams, limits, ignored signals.
    Result runInShell(const std::string& setup, const std::vector<std::string>& args,
                      const std::string& redirections,
                      std::optional<support::NativeHandle> stdoutTo = {}) {
        std::vector<std::string> shellArgs{"-c", setup + "\nexec \"$0\" \"$@\" " + redirections,
                                           VELMORA_CONVERT};
        shellArgs.insert(shellArgs.end(), args.begin(), args.end());
        return support::runProcess("/bin/sh", shellArgs,
                                   {.input = "text",
                                    .env = {{
                                        "LC_ALL",
                                        "C"
                                    }},
                                    .stdoutTo = stdoutTo});
    }
#endif

    // The names in the test folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (auto& entry : fs::directory_iterator(dir_.path()))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    support::TempDir dir_{"velmora-cli"};
};
// What a command line came to, in one line that a failure can show.
std::string describe(const velmora::filter::Arguments& a) {
    const char* modes[] = {"", "nul", "cif", "uni"};
    std::string s = std::string("mode=") + modes[static_cast<int>(a.options.mode)];
    const std::pair<const char*, bool> flags[] = {
        {"lat", a.options.lat},       {"amp", a.options.amp},
        {"dollar", a.options.dollar}, {"quote", a.options.quote},
        {"apostr", a.options.apostr}, {"bolmen", a.options.bolmen},
        {"report", a.report},         {"help", a.help},
        {"version", a.version},       {"decode", a.decode},
        {"markup", a.markup},
    };
    for (auto [name, on] : flags)
        if (on) s += std::string(" ") + name;
    if (a.to) s += *a.to == Charset::utf8 ? " to=utf8" : " to=cp1251";
    s += a.from == Charset::utf8          ? " from=utf8"
         : a.from == Charset::windows1251 ? " from=cp1251"
                                          : " from=auto";
    if (a.output) s += " out=" + *a.output;
    s += " files=";
    for (auto& f : a.files) s += (&f == &a.files.front() ? "" : ",") + f;
    return s;
}

TEST(Arguments, ReadLikeGetoptLong) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {"nothing: standard input, the defaults", {}, "mode=uni from=auto files=-"},
        {"short options grouped", {"-hV"}, "mode=uni help version from=auto files=-"},
        {"-o with its value joined", {"-oout.txt"}, "mode=uni from=auto out=out.txt files=-"},
        {"-o with its value next, even one like an option",
         {"-o", "-x", "a"},
         "mode=uni from=auto out=-x files=a"},
        {"a short flag before -o in one group",
         {"-ho", "f"},
         "mode=uni help from=auto out=f files=-"},
        {"long value after =", {"--output=o", "--mode=cif"}, "mode=cif from=auto out=o files=-"},
        {"long value next", {"--mode", "nul", "--output", "o"}, "mode=nul from=auto out=o files=-"},
        {"an empty value after = is a value", {"--output="}, "mode=uni from=auto out= files=-"},
        {"unambiguous abbreviations",
         {"--mod=nul", "--l", "--am", "--ap", "--do", "--q", "--b", "--r", "--o", "x"},
         "mode=nul lat amp dollar quote apostr bolmen report from=auto out=x files=-"},
        {"options after FILEs and between them",
         {"a", "--amp", "b", "-V"},
         "mode=uni amp version from=auto files=a,b"},
        {"-- ends the options; - is standard input",
         {"-", "--", "--amp", "-o"},
         "mode=uni from=auto files=-,--amp,-o"},
        {"the last of a repeated option wins",
         {"--mode=nul", "--mode=cif", "-oa", "-ob"},
         "mode=cif from=auto out=b files=-"},
        {"utf-8 in any case", {"--from=UTF-8"}, "mode=uni from=utf8 files=-"},
        {"utf8 without the dash", {"--from", "Utf8"}, "mode=uni from=utf8 files=-"},
        {"--decode alone", {"--dec", "--rep"}, "mode=uni report decode from=auto files=-"},
        {"--decode with --to and -o",
         {"--to", "Windows-1251", "--decode", "--from=utf8", "-oa"},
         "mode=uni decode to=cp1251 from=utf8 out=a files=-"},
        {"--decode with --markup",
         {"--decode", "--markup"},
         "mode=uni decode markup from=auto files=-"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(velmora::filter::parseArguments(c.args)), c.expected);
    }
    const std::pair<const char*, Charset> spellings[] = {
        {"cp1251", Charset::windows1251},
        {"CP1251", Charset::windows1251},
        {"windows-1251", Charset::windows1251},
        {"Windows-1251", Charset::windows1251},
        {"auto", Charset::automatic},
        {"AUTO", Charset::automatic},
        {"KOI8-R", Charset::koi8r},
        {"ibm866", Charset::cp866},
        {"utf-16le", Charset::utf16le},
        {"MacCyrillic", Charset::macCyrillic},
    };
    for (auto [name, charset] : spellings) {
        SCOPED_TRACE(name);
        EXPECT_EQ(velmora::filter::parseArguments({std::string("--from=") + name}).from, charset);
    }
}

// On Windows the program expands the wildcards a console hands it, but not
// in a quoted argument.
TEST(Arguments, WildcardsOfAWindowsCommandLine) {
    const struct {
        const char* line;
        std::vector<bool> quoted;
    } lines[] = {
        {"velmora-convert.exe a *.txt", {false, false}},
        {"\"C:\\Program Files\\v.exe\" \"*.txt\" b", {true, false}},
        {"v a\\\"b \"c d\"e f", {true, true, false}},
        {"v  \t x\\\\\"y z\" w", {true, false}},
        {"v \"\"", {true}},
        {"v", {}},
    };
    for (const auto& c : lines) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(velmora::filter::quotedArguments(c.line), c.quoted);
    }

    support::TempDir dir;
    for (const char8_t* name : {u8"b.txt", u8"A.TXT", u8"c.wml", u8"a.txt.bak", u8"\u043F.txt"})
        support::writeFile(dir.path() / std::filesystem::path(name), "x");
    const std::string in = dir.path().string() + "/";
    using Args = std::vector<std::string>;
    EXPECT_EQ(velmora::filter::expandWildcards({"--mode=nul", in + "*.txt", "-"}, {}),
              (Args{"--mode=nul", in + "A.TXT", in + "b.txt", in + "\xD0\xBF.txt", "-"}));
    EXPECT_EQ(velmora::filter::expandWildcards({in + "?.WML"}, {}), (Args{in + "c.wml"}));
    EXPECT_EQ(velmora::filter::expandWildcards({in + "*.txt"}, {true}), (Args{in + "*.txt"}));
    EXPECT_EQ(velmora::filter::expandWildcards({in + "*.none"}, {false}), (Args{in + "*.none"}));
    EXPECT_EQ(velmora::filter::expandWildcards({in + "*", "plain"}, {false, false}).size(), 6u);
}

TEST(Arguments, WrongOnesAreNamed) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--fast"}, "unrecognized option '--fast'"},
        {{"--fast=1"}, "unrecognized option '--fast=1'"},
        {{"--=x"}, "unrecognized option '--=x'"},
        {{"--a"}, "option '--a' is ambiguous; possibilities: '--amp' '--apostr' '--all-refs'"},
        {{"--lat=yes"}, "option '--lat' doesn't allow an argument"},
        {{"--he=1"}, "option '--help' doesn't allow an argument"},
        {{"--mode"}, "option '--mode' requires an argument"},
        {{"a", "--mo"}, "option '--mode' requires an argument"},
        {{"-o"}, "option requires an argument -- 'o'"},
        {{"-x"}, "invalid option -- 'x'"},
        {{"-hx"}, "invalid option -- 'x'"},
        {{"--mode=hex"}, "invalid value 'hex' for --mode (nul, cif or uni)"},
        {{"--mode=NUL"}, "invalid value 'NUL' for --mode (nul, cif or uni)"},
        {{"--from=koi8"},
         "invalid value 'koi8' for --from (auto, utf-8, utf-16, utf-16le, utf-16be, cp1251, "
         "koi8-r, koi8-u, cp866, iso-8859-5 or mac-cyrillic)"},
        {{"--from="},
         "invalid value '' for --from (auto, utf-8, utf-16, utf-16le, utf-16be, cp1251, koi8-r, "
         "koi8-u, cp866, iso-8859-5 or mac-cyrillic)"},
        {{"--all-refs"}, "--all-refs writes references, so it needs --mode=nul or --mode=cif"},
        {{"--mode=uni", "--all-refs"},
         "--all-refs writes references, so it needs --mode=nul or --mode=cif"},
        {{"--decode", "--all-refs"}, "--decode converts nothing; --all-refs is not for it"},
        {{"--d"}, "option '--d' is ambiguous; possibilities: '--dollar' '--decode'"},
        {{"--decode", "--to=koi8-r"},
         "invalid value 'koi8-r' for --to (cp1251, windows-1251, utf-8 or utf8)"},
        {{"--decode", "--to=auto"},
         "invalid value 'auto' for --to (cp1251, windows-1251, utf-8 or utf8)"},
        {{"--to=utf-8"}, "--to names the output of --decode; it is not for a conversion"},
        {{"--decode", "--mode=uni"}, "--decode converts nothing; --mode is not for it"},
        {{"--lat", "--decode"}, "--decode converts nothing; --lat is not for it"},
        {{"--decode", "--amp", "--bolmen"}, "--decode converts nothing; --bolmen is not for it"},
        {{"--decode", "--check"}, "--decode writes text, not findings; --check is not for it"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        try {
            velmora::filter::parseArguments(c.args);
            ADD_FAILURE() << "accepted";
        } catch (const velmora::filter::UsageError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

const std::string kSample =
    "\xCF\xF0\xE8\xE2\xE5\xF2, \"\xEC\xE8\xF0\" & <b>$5</b> \xB9 1\r\n\x0C'\xAB\xBB'";

TEST_F(Cli, ConvertsStandardInputAndFilesLikeTheLibrary) {
    struct Case {
        std::vector<std::string> args;
        velmora::ConversionOptions options;
    } cases[] = {
        {{}, {}},
        {{"--mode=nul"}, {.mode = velmora::EncodingMode::nul}},
        {{"--mode", "cif", "--lat"}, {.lat = true, .mode = velmora::EncodingMode::cif}},
        {{"--amp", "--dollar", "--quote", "--apostr", "--bolmen", "--mode=uni"},
         {.amp = true, .dollar = true, .quote = true, .apostr = true, .bolmen = true}},
    };
    fs::path file = write("sample.txt", kSample);
    for (auto& c : cases) {
        std::string expected = velmora::convertText(kSample, c.options);
        Result fromStdin = run(c.args, kSample);
        EXPECT_EQ(fromStdin.exitCode, 0);
        EXPECT_EQ(escaped(fromStdin.out), escaped(expected));
        EXPECT_EQ(fromStdin.err, "");
        auto withFile = c.args;
        withFile.push_back(file.string());
        EXPECT_EQ(escaped(run(withFile).out), escaped(expected));
        auto withDash = c.args;
        withDash.push_back("-");
        EXPECT_EQ(escaped(run(withDash, kSample).out), escaped(expected));
    }
}

TEST_F(Cli, ReportGoesToStandardErrorAfterTheOutput) {
    Result r = run({"--mode=nul", "--report"}, "\xCF\xF0\xE8\xE2\xE5\xF2\xFF");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.size(), 56u);
    EXPECT_EQ(r.err, "7 символов.\n56 символов.\nУвеличился в 8 раз.\n0 символов стали «_».\n");
    // The nouns agree with their numbers; "_" is counted in the reference modes.
    EXPECT_EQ(run({"--report"}, "ab\xCF").err,
              "3 символа.\n4 символа.\nУвеличился в 1.333 раза.\n");
    EXPECT_EQ(run({"--report", "--mode=cif", "--from=utf-8"}, "\xC2\xAB\xE2\x88\x92").err,
              "2 символа.\n2 символа.\nРазмер одинаков.\n2 символа стали «_».\n");
    EXPECT_EQ(run({"--report", "--mode=nul"},
                  "\xAB"
                  "1")
                  .err,
              "2 символа.\n2 символа.\nРазмер одинаков.\n1 символ стал «_».\n");
    EXPECT_EQ(run({"--report", "--mode=nul", "--all-refs"}, "\xAB").err,
              "1 символ.\n8 символов.\nУвеличился в 8 раз.\n");
    EXPECT_EQ(run({"--report"}, "a\x01\x02\x03\x04").err,
              "5 символов.\n1 символ.\nУменьшился в 5 раз.\n");
    EXPECT_EQ(run({"--report"}).err, "0 символов.\n0 символов.\nРазмер одинаков.\n");
}

TEST_F(Cli, SeveralFilesAreOneText) {
    // Joined as cat joins them, byte after byte with nothing between: the
    // CR that ends one file and the LF that starts the next are one break.
    fs::path a = write("a.txt", "\xCF\xF0\xE8\r"), b = write("b.txt", "\n\xE2\xE5\xF2");
    Result r = run({"--mode=nul", "--report", a.string(), b.string(), "-", a.string()}, "&");
    std::string joined = "\xCF\xF0\xE8\r\n\xE2\xE5\xF2&\xCF\xF0\xE8\r";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, velmora::convertText(joined, {.mode = velmora::EncodingMode::nul}));
    auto report = velmora::buildFilterReport(joined.size(), r.out.size(), ".");
    EXPECT_EQ(r.err, report.li + "\n" + report.lo + "\n" + report.m + "\n0 символов стали «_».\n");

    // An input that fails is said so and the others follow, as cat does;
    // the run fails at the end, and -o then replaces nothing.
    Result missing = run({a.string(), (dir_ / "missing").string(), b.string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "\xD0\x9F\xD1\x80\xD0\xB8\r\n\xD0\xB2\xD0\xB5\xD1\x82");
    EXPECT_EQ(missing.err,
              "velmora-convert: " + (dir_ / "missing").string() + ": No such file or directory\n");
    fs::path kept = write("kept.wml", "old");
    Result replaced =
        run({"-o", kept.string(), a.string(), (dir_ / "missing").string(), b.string()});
    EXPECT_EQ(replaced.exitCode, 1);
    EXPECT_EQ(support::readFile(kept), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 3)
        << "no new file is left beside it";

    // --decode goes on past a failed input the same way.
    Result decoded = run({"--decode", "--from=cp1251", "--to=cp1251", a.string(),
                          (dir_ / "missing").string(), b.string()});
    EXPECT_EQ(decoded.exitCode, 1);
    EXPECT_EQ(decoded.out, "\xCF\xF0\xE8\r\n\xE2\xE5\xF2");
    EXPECT_EQ(decoded.err, missing.err);
    Result decodedInto =
        run({"--decode", "-o", kept.string(), a.string(), (dir_ / "missing").string(), b.string()});
    EXPECT_EQ(decodedInto.exitCode, 1);
    EXPECT_EQ(support::readFile(kept), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 3);
}

TEST_F(Cli, EachUtf8FileStandsOnItsOwn) {
    // Each file is a UTF-8 text: its byte-order mark is dropped, and a
    // sequence it leaves unfinished is its own fault, not the next file's.
    struct Case {
        const char* name;
        std::string first, second;
        int exitCode;
        std::string out, err;
    } cases[] = {
        {"both marks dropped", "\xEF\xBB\xBFж", "\xEF\xBB\xBFё", 0, "\xE6\xB8", ""},
        {"a sequence cut by the end of a file", "ж\xD0", "\x9F", 1, "\xE6",
         "FIRST: invalid UTF-8 at byte 2\nvelmora-convert: SECOND: invalid UTF-8 at byte 0\n"},
        {"offsets count from each file's start", "жж", "a\xFF", 1,
         "\xE6\xE6"
         "a",
         "SECOND: invalid UTF-8 at byte 1\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path first = write("first", c.first), second = write("second", c.second);
        Result r = run({"--from=utf-8", "--mode=uni", first.string(), second.string()});
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(escaped(r.out), escaped(velmora::convertText(c.out, {})));
        std::string err = c.err;
        if (auto at = err.find("FIRST"); at != std::string::npos)
            err.replace(at, 5, first.string());
        if (auto at = err.find("SECOND"); at != std::string::npos)
            err.replace(at, 6, second.string());
        EXPECT_EQ(r.err, err.empty() ? "" : "velmora-convert: " + err);
    }
}

// --from=auto on each charset it tells, as the program reads it: the same
// output as the text in Windows-1251 gives, the text whole and in pieces
// down to one line; a declaration deciding under --markup; every doubt an
// error with its offset.
TEST_F(Cli, FromAutoInEveryCharset) {
    const std::string prose = support::readFile(fs::path(VELMORA_FIXTURES) / "russian-prose.txt");
    // The lines every charset here holds: without « », dashes and the like.
    std::string common;
    for (std::size_t at = 0; at < prose.size();) {
        const std::size_t end = std::min(prose.find('\n', at), prose.size() - 1);
        const std::string line = prose.substr(at, end - at + 1);
        at = end + 1;
        if (std::all_of(line.begin(), line.end(), [](char c) {
                const auto b = static_cast<unsigned char>(c);
                return b < 0x80 || b >= 0xC0 || b == 0xA8 || b == 0xB8;
            }))
            common += line;
    }
    ASSERT_GT(common.size(), 5000u);
    auto recoded = [&](const std::string& text, const char* charset) {
        return support::runProcess("/usr/bin/iconv", {"-f", "CP1251", "-t", charset},
                                   {.input = text})
            .out;
    };
#ifdef _WIN32
    GTEST_SKIP() << "iconv makes the texts";
#endif
    const struct {
        const char* charset;  // iconv's name
        std::string mark;
    } charsets[] = {
        {"CP1251", ""},
        {"UTF-8", ""},
        {"UTF-8", "\xEF\xBB\xBF"},
        {"UTF-16LE", "\xFF\xFE"},
        {"UTF-16BE", "\xFE\xFF"},
        {"KOI8-R", ""},
        {"CP866", ""},
    };
    std::vector<std::string> pieces = {common};
    for (std::size_t lines : {64, 8, 1}) {
        std::size_t at = 0;
        for (int n = 0; n < 3; ++n) {
            std::size_t end = at;
            for (std::size_t k = 0; k < lines; ++k) end = common.find('\n', end) + 1;
            pieces.push_back(common.substr(at, end - at));
            at = end;
        }
    }
    pieces.push_back("\xC4\xE0.\r\n");  // the shortest line: "Да."
    pieces.push_back(std::string(200 * 1024, 'a') + "\xCF\xF0\xE8\xE2\xE5\xF2");
    for (const auto& c : charsets) {
        for (const std::string& piece : pieces) {
            SCOPED_TRACE(std::string(c.charset) + (c.mark.empty() ? "" : " with a mark") + ": " +
                         escaped(piece.substr(0, 40)));
            const std::string input = c.mark + recoded(piece, c.charset);
            Result r = run({"--mode=nul"}, input);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(r.out == velmora::convertText(piece, {.mode = velmora::EncodingMode::nul}))
                << escaped(r.out.substr(0, 80));
        }
    }

    const std::string koi8 = recoded("\xCF\xF0\xE8\xE2\xE5\xF2", "KOI8-R");  // Привет
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int exitCode;
        std::string out, err;
    } cases[] = {
        {"a deck declaring KOI8-R",
         {"--markup", "--mode=nul"},
         "<?xml version=\"1.0\" encoding=\"koi8-r\"?><p>" + koi8 + "</p>",
         0,
         "<?xml version=\"1.0\" "
         "encoding=\"koi8-r\"?><p>&#x041F;&#x0440;&#x0438;&#x0432;&#x0435;&#x0442;</p>",
         ""},
        {"a deck declaring CP866 in another spelling",
         {"--markup", "--mode=cif"},
         "<?xml version='1.0' encoding='IBM866'?>" + recoded("\xC4\xE0", "CP866"),
         0,
         "<?xml version='1.0' encoding='IBM866'?>&#x414;&#x430;",
         ""},
        {"a deck declaring Windows-1251 whose first letters look like KOI8-R",
         {"--markup", "--mode=nul"},
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + koi8,
         0,
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" +
             velmora::convertText(koi8, {.mode = velmora::EncodingMode::nul}),
         ""},
        {"a deck declaring a charset the filter cannot read",
         {"--markup"},
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><p>\xE9</p>",
         1,
         "",
         "velmora-convert: standard input: the deck declares encoding=\"ISO-8859-1\", which "
         "velmora-convert cannot read (give --from=CHARSET to read it as one it can)\n"},
        {"without --markup the declaration is text",
         {"--mode=nul"},
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\xCF\xF0\xE8\xE2\xE5\xF2",
         0,
         "<?xml version=\"1.0\" "
         "encoding=\"ISO-8859-1\"?>&#x041F;&#x0440;&#x0438;&#x0432;&#x0435;&#x0442;",
         ""},
        {"Windows-1251, then UTF-8",
         {"--mode=nul"},
         "\xCF\xF0\xE8\xE2\xE5\xF2 \xD0\x9F\xD1\x80\xD0\xB8",
         1,
         "&#x041F;&#x0440;&#x0438;&#x0432;&#x0435;&#x0442; ",
         "velmora-convert: standard input: UTF-8 text at byte 7, though the text began as "
         "Windows-1251; give --from=cp1251 to read it all as Windows-1251\n"},
        {"UTF-8, then Windows-1251 past the detection's 4 KiB",
         {"--mode=nul"},
         "\xD0\x9F" + std::string(5000, 'a') + "\xCF",
         1,
         "&#x041F;" + std::string(5000, 'a'),
         "velmora-convert: standard input: invalid UTF-8 at byte 5002, though the text began as "
         "UTF-8; for Windows-1251 text give --from=cp1251\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = run(c.args, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(escaped(r.out), escaped(c.out));
        EXPECT_EQ(r.err, c.err);
    }
}

// Without --from, under every locale, each input says its own charset:
// the output is what naming that charset gives.
TEST_F(Cli, FromAutoTakesTheCharsetTheTextIsIn) {
    std::string ascii;
    while (ascii.size() < 100 * 1024) ascii += "Plain English words, line after line.\r\n";
    const std::string block(64 * 1024 - 1, 'a');  // the next byte ends the first block
    const std::string prose = support::readFile(fs::path(VELMORA_FIXTURES) / "russian-prose.txt");
    const std::string proseUtf8 = velmora::convertText(prose, {});
    struct Case {
        const char* name;
        std::string input;
        const char* taken;  // nullptr: both read it alike
    } cases[] = {
        {"empty", "", nullptr},
        {"pure ASCII", ascii, nullptr},
        {"ASCII, then UTF-8 after 100 KiB", ascii + "Привет", "utf-8"},
        {"ASCII, then Windows-1251 after 100 KiB", ascii + "\xCF\xF0\xE8\xE2\xE5\xF2", "cp1251"},
        {"a byte-order mark", "\xEF\xBB\xBFПривет", "utf-8"},
        {"UTF-8 from the last byte of a block on", block + "Жёлтый", "utf-8"},
        // "Тёма": its first two bytes are the UTF-8 of U+04B8.
        {"Windows-1251 from the last byte of a block on", block + "\xD2\xB8\xEC\xE0", "cp1251"},
        {"the Russian prose in Windows-1251", prose, "cp1251"},
        {"the Russian prose in UTF-8", proseUtf8, "utf-8"},
    };
#ifdef _WIN32
    const char* locales[] = {"C"};  // the ANSI code page is Windows' locale
#else
    const char* locales[] = {"C", "POSIX", "C.UTF-8", "ru_RU.CP1251"};
#endif
    for (const char* locale : locales) {
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(locale) + ": " + c.name);
            Result r = run({"--mode=nul"}, c.input, {}, locale);
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.err, "");
            for (const char* charset : {"cp1251", "utf-8"}) {
                if (c.taken && c.taken != std::string_view(charset)) continue;
                EXPECT_TRUE(r.out ==
                            run({"--mode=nul", std::string("--from=") + charset}, c.input).out)
                    << "not read as " << charset << ": " << escaped(r.out.substr(0, 80));
            }
        }
    }

    // Each FILE on its own: "a" and each of the 256 bytes, the bytes beyond
    // ASCII each alone and so Windows-1251; then files in both charsets.
    std::vector<std::string> files;
    std::string expected;
    for (int b = 0; b < 256; ++b) {
        const std::string text = std::string("a") + static_cast<char>(b);
        files.push_back(write("byte" + std::to_string(b), text).string());
        expected += text;
    }
    // (A word of two letters is little evidence of an 8-bit charset: "Ёж"
    // reads better as CP866's "иц"; "Ёжик" does not.)
    files.push_back(write("utf8.txt", "\xEF\xBB\xBFЁжик\r\n").string());
    files.push_back(write("cp1251.txt", "\xA8\xE6\xE8\xEA\r\n").string());
    files.push_back(write("utf8-plain.txt", "Ёжик").string());
    files.push_back("-");
    expected += "\xA8\xE6\xE8\xEA\r\n\xA8\xE6\xE8\xEA\r\n\xA8\xE6\xE8\xEA\xA8\xE6\xE8\xEA";
    files.insert(files.begin(), "--mode=cif");
    Result r = run(files, "\xA8\xE6\xE8\xEA");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(escaped(r.out),
              escaped(velmora::convertText(expected, {.mode = velmora::EncodingMode::cif})));

    // The deck check reads the same way: its columns count characters.
    Result check = run({"--check"}, "Жж & x\n");
    EXPECT_EQ(check.out, run({"--check", "--from=utf-8"}, "Жж & x\n").out);
    EXPECT_NE(check.out.find("-:1:4: '&'"), std::string::npos) << check.out;

    // An explicit --from is exact, whatever the text looks like.
    EXPECT_EQ(run({"--from=cp1251"}, "\xD0\x9F").out, "\xD0\xA0\xD1\x9F");
    Result help = run({"-h"});
    for (const char* name : {"auto (the default)", "utf-8", "utf-16", "utf-16le", "utf-16be",
                             "cp1251", "koi8-r", "koi8-u", "cp866", "iso-8859-5", "mac-cyrillic"})
        EXPECT_NE(help.out.find(name), std::string::npos) << name;
}

TEST_F(Cli, LargeInputMatchesConvertText) {
    std::mt19937 rng(3);
    std::string text(3 * 1024 * 1024 + 17, '\0');
    for (char& c : text)
        c = rng() % 3 ? static_cast<char>(0xC0 + rng() % 64) : static_cast<char>(rng());
    for (const char* mode : {"--mode=uni", "--mode=nul"}) {
        velmora::ConversionOptions options;
        options.mode = std::string(mode) == "--mode=nul" ? velmora::EncodingMode::nul
                                                         : velmora::EncodingMode::uni;
        Result r = run({mode, "--amp", "--from=cp1251", write("big.txt", text).string()});
        options.amp = true;
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.out == velmora::convertText(text, options)) << mode;
    }
}

// Characters beyond Windows-1251, from UTF-8, UTF-16 or another 8-bit
// table: uni writes each as it is, nul and cif "_", the table's one marker
// for a loss, and with --all-refs every character beyond ASCII becomes a
// reference in the mode's form. The text is "−5° → Ω ә 中 😀 «»".
TEST_F(Cli, CharactersBeyondWindows1251InEachMode) {
    const std::string utf8 =
        "\xE2\x88\x92"
        "5\xC2\xB0 \xE2\x86\x92 \xCE\xA9 \xD3\x99 \xE4\xB8\xAD "
        "\xF0\x9F\x98\x80 \xC2\xAB\xC2\xBB";
    const struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"--mode=uni"}, utf8},
        {{"--mode=nul"}, "_5&#x00B0; _ _ _ _ _ __"},
        {{"--mode=cif"}, "_5&#xB0; _ _ _ _ _ __"},
        {{"--mode=nul", "--all-refs"},
         "&#x2212;5&#x00B0; &#x2192; &#x03A9; &#x04D9; &#x4E2D; &#x1F600; &#x00AB;&#x00BB;"},
        {{"--mode=cif", "--all-refs"},
         "&#x2212;5&#xB0; &#x2192; &#x3A9; &#x4D9; &#x4E2D; &#x1F600; &#xAB;&#xBB;"},
        {{"--mode=cif", "--all-refs", "--markup", "--amp"},
         "&#x2212;5&#xB0; &#x2192; &#x3A9; &#x4D9; &#x4E2D; &#x1F600; &#xAB;&#xBB;"},
    };
    std::u16string utf16 = u"\u22125\u00B0 \u2192 \u03A9 \u04D9 \u4E2D \U0001F600 \u00AB\u00BB";
    std::string le = "\xFF\xFE";
    for (char16_t u : utf16) le += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        for (const std::string& input : {utf8, le}) {
            Result r = run(c.args, input);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(escaped(r.out), escaped(c.expected));
        }
    }
    // From an 8-bit table: KOI8-R's box drawing and "≥", Windows-1251's
    // own "«" beside them.
    EXPECT_EQ(run({"--from=koi8-r", "--mode=uni"}, "\x80\x99\xF0").out,
              "\xE2\x94\x80\xE2\x89\xA5\xD0\x9F");
    EXPECT_EQ(run({"--from=koi8-r", "--mode=nul", "--all-refs"}, "\x80\x99\xF0").out,
              "&#x2500;&#x2265;&#x041F;");
    // Each character in its own place, also where the markup reader writes
    // an XML declaration's encoding anew (a value beyond ASCII it leaves).
    EXPECT_EQ(run({"--from=utf-8", "--markup"},
                  "<?xml version=\"1.0\" encoding=\"\xC3\xBC\"?><p>\xE2\x86\x92 \xE2\x86\x90</p>")
                  .out,
              "<?xml version=\"1.0\" encoding=\"\xC3\xBC\"?><p>\xE2\x86\x92 \xE2\x86\x90</p>");
    // Template code keeps its characters in every mode, beside the text's
    // "_" or references, and beside code's own letters whose UTF-8 holds
    // the marker's byte ("И" is D0 98).
    const std::string page =
        "<p>\xE4\xB8\xAD \xD0\x98<?php echo \"\xD0\x98\xE4\xB8\xAD\xD3\x99\"; ?>"
        "\xE4\xB8\xAD\xE4\xB8\xAD</p>";
    const std::string code = "<?php echo \"\xD0\x98\xE4\xB8\xAD\xD3\x99\"; ?>";
    const struct {
        std::vector<std::string> args;
        std::string expected;
    } templates[] = {
        {{"--mode=uni"}, page},
        {{"--mode=nul"}, "<p>_ &#x0418;" + code + "__</p>"},
        {{"--mode=cif", "--all-refs"}, "<p>&#x4E2D; &#x418;" + code + "&#x4E2D;&#x4E2D;</p>"},
    };
    for (const auto& c : templates) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--from=utf-8", "--markup", "--report"});
        Result r = run(args, page);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(escaped(r.out), escaped(c.expected));
        if (c.args.size() == 1 && c.args[0] == "--mode=nul") {
            EXPECT_NE(r.err.find("3 \xD1\x81\xD0\xB8\xD0\xBC\xD0\xB2\xD0\xBE\xD0\xBB\xD0\xB0 "),
                      std::string::npos)
                << r.err;  // "3 символа стали «_»": the text's, not the code's
        }
    }
    // A whole block of the longest references, with and without --markup.
    std::string emoji;
    while (emoji.size() < 300 * 1024) emoji += "\xF0\x9F\x98\x80";
    std::string references;
    for (std::size_t i = 0; i < emoji.size() / 4; ++i) references += "&#x1F600;";
    EXPECT_TRUE(run({"--mode=cif", "--all-refs"}, emoji).out == references);
    EXPECT_TRUE(run({"--mode=cif", "--all-refs", "--markup"}, emoji).out == references);
    EXPECT_TRUE(run({"--mode=uni", "--markup"}, emoji).out == emoji);
}

// A console hands "*.txt" over as it is; the program expands it, unless it
// was quoted (here by the space that the quotes keep).
TEST_F(Cli, ExpandsWildcardsOnWindows) {
#ifndef _WIN32
    GTEST_SKIP() << "the shell expands them";
#else
    write("b.txt", "\xE1");
    write("a.txt", "\xE0");
    write("c.wml", "\xE2");
    Result r = run({"--mode=nul", (dir_ / "*.txt").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "&#x0430;&#x0431;");
    Result quoted = run({(dir_ / "no such *.txt").string()});
    EXPECT_EQ(quoted.exitCode, 1);
    EXPECT_NE(quoted.err.find("no such *.txt: "), std::string::npos) << quoted.err;
#endif
}

TEST_F(Cli, ReadsUtf8) {
    // The decoder's own rules are in decoding_test; these show the filter
    // carrying sequences from one block to the next.
    std::string longUtf8;
    for (int i = 0; i < 70000; ++i)
        longUtf8 += "ж№aa";  // 7 bytes: blocks end at every offset in it
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"letters and signs", "Привет «мир» № €", "Привет «мир» № €"},
        // Characters Windows-1251 lacks reach uni's UTF-8 as they are.
        {"no Windows-1251 form", "a\xE2\x82\xAD😀b", "a\xE2\x82\xAD😀b"},
        {"byte-order mark dropped", "\xEF\xBB\xBFЁж", "Ёж"},
        {"sequences across blocks", longUtf8, longUtf8},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = run({"--from=utf-8"}, c.input);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.out == c.expected) << escaped(r.out.substr(0, 80));
    }
}

// The bytes every mode keeps: the letters, Ё, ё, ©, ®, °, № and ASCII,
// with what the escapes and references are made of.
const std::string kKept =
    "\xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB8\xA9\xAE\xB0\xB9, \"x\" & 'y' <b>$5 $$</b> &#x41F; &amp;\r\n";

TEST_F(Cli, DecodeUndoesTheConversion) {
    const std::vector<std::string> escapes = {"--amp", "--dollar", "--quote", "--apostr",
                                              "--bolmen"};
    fs::path original = write("original.txt", kKept);
    for (const char* mode : {"--mode=nul", "--mode=cif", "--mode=uni"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> args = escapes;
        args.push_back(mode);
        args.push_back(original.string());
        fs::path converted = write("converted.wml", run(args).out);
        // Back to Windows-1251, and to UTF-8, from a file and from a pipe.
        bool utf8 = std::string(mode) == "--mode=uni";
        std::string from = utf8 ? "--from=utf-8" : "--from=cp1251";
        Result back = run({"--decode", from, "--to=cp1251", converted.string()});
        EXPECT_EQ(back.exitCode, 0) << back.err;
        EXPECT_EQ(escaped(back.out), escaped(kKept));
        Result asUtf8 = run({"--decode", from, "--to=utf-8"}, read(converted));
        EXPECT_EQ(escaped(asUtf8.out), escaped(velmora::convertText(kKept, {})));
    }
}

TEST_F(Cli, DecodeWritesTheInputsCharsetUnlessTold) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string locale;
        std::string input, expected;
    } cases[] = {
        {"Windows-1251 in, Windows-1251 out",
         {"--from=cp1251"},
         "C.UTF-8",
         "\xCF&#x41F;",
         "\xCF\xCF"},
        {"UTF-8 in, UTF-8 out", {"--from=utf-8"}, "C", "\xD0\x9F&#x41F;", "\xD0\x9F\xD0\x9F"},
        {"ASCII in, UTF-8 whatever the locale", {}, "C", "&#x41F;", "\xD0\x9F"},
        {"KOI8-R in, UTF-8 out", {"--from=koi8-r"}, "C", "\xF0 &#x41F;", "\xD0\x9F \xD0\x9F"},
        {"UTF-16 in, UTF-8 out",
         {},
         "C",
         std::string("\xFF\xFE&\0#\0x\0004\0001\0F\0;\0\x1F\x04", 18),
         "\xD0\x9F\xD0\x9F"},
        {"UTF-8 told by its bytes, UTF-8 out", {}, "C", "&#x41F;\xD0\x9F", "\xD0\x9F\xD0\x9F"},
        {"Windows-1251 told by its bytes, Windows-1251 out",
         {},
         "C.UTF-8",
         "\xCF\xF0\xE8\xE2\xE5\xF2 &#x41F;",
         "\xCF\xF0\xE8\xE2\xE5\xF2 \xCF"},
        {"a deck's declaration tells",
         {"--markup"},
         "C",
         "<?xml version='1.0' encoding='utf-8'?>&#x41F;",
         "<?xml version='1.0' encoding='utf-8'?>\xD0\x9F"},
        {"--to wins", {"--from=cp1251", "--to=utf-8"}, "C", "\xCF&#x41F;", "\xD0\x9F\xD0\x9F"},
#ifndef _WIN32
        {"ASCII in, the locale's: UTF-8", {}, "C.UTF-8", "&#x41F;", "\xD0\x9F"},
#endif
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--decode");
        Result r = run(args, c.input, {}, c.locale);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(escaped(r.out), escaped(c.expected));
    }
}

TEST_F(Cli, DecodeReportCountsWhatStaysAReference) {
    // Into Windows-1251 an arrow stays a reference, as written or made from
    // the UTF-8 one; the report counts both.
    Result r = run({"--decode", "--from=utf-8", "--to=cp1251", "--report"},
                   "\xE2\x86\x92 &#8594; &#x41F;");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "&#x2192; &#8594; \xCF");
    EXPECT_EQ(r.err,
              "19 символов.\n18 символов.\nУменьшился в 1.055 раза.\n"
              "2 символа записаны ссылками.\n");
}

TEST_F(Cli, DecodeReadsFilesAsOneTextAndUtf8FileByFile) {
    // A reference cut by the end of a file goes on in the next, as cat
    // would join them; each UTF-8 file has its mark dropped and its faults
    // named.
    fs::path a = write("a.wml", "\xEF\xBB\xBF\xD0\x9F&#x4"), b = write("b.wml",
                                                                       "\xEF\xBB\xBF"
                                                                       "1F;$");
    fs::path c = write("c.wml", "$ \xD0");
    Result r = run({"--decode", "--from=utf-8", a.string(), b.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(escaped(r.out), escaped("\xD0\x9F\xD0\x9F$"));
    Result bad = run({"--decode", "--from=utf-8", b.string(), c.string()});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(escaped(bad.out), escaped("1F;$ "));
    EXPECT_EQ(bad.err, "velmora-convert: " + c.string() + ": invalid UTF-8 at byte 2\n");
    // With -o nothing is put in place then.
    fs::path out = write("out.txt", "kept");
    EXPECT_EQ(run({"--decode", "--from=utf-8", "-o", out.string(), c.string()}).exitCode, 1);
    EXPECT_EQ(read(out), "kept");
}

TEST_F(Cli, DecodeOfALargeDeck) {
    // Blocks end inside references and between "$" and "$".
    std::string text;
    for (int i = 0; i < 40000; ++i) text += "\xCF\xF0$ &\xE8";
    fs::path converted = write(
        "big.wml", velmora::convertText(
                       text, {.amp = true, .dollar = true, .mode = velmora::EncodingMode::nul}));
    Result r = run({"--decode", "--to=cp1251", converted.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out == text);
}

TEST_F(Cli, Errors) {
    std::string boundary(256 * 1024 - 1, 'a');
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int exitCode;
        std::string message;
    } cases[] = {
        {"unknown option",
         {"--fast"},
         "",
         2,
         "velmora-convert: unrecognized option '--fast'\nTry 'velmora-convert --help'.\n"},
        {"missing file",
         {"/nonexistent/x.txt"},
         "",
         1,
         "velmora-convert: /nonexistent/x.txt: No such file or directory\n"},
        {"a folder", {"/"}, "", 1, "velmora-convert: /: Is a directory\n"},
        {"an empty input name", {"-", ""}, "", 1, "velmora-convert: an input file name is empty\n"},
        {"an empty output name",
         {"-o", ""},
         "",
         1,
         "velmora-convert: the output file name is empty\n"},
        {"an empty name to check",
         {"--check", ""},
         "",
         1,
         "velmora-convert: an input file name is empty\n"},
        {"bad UTF-8",
         {"--from=utf-8"},
         "ab\xD0\x9F\xFF",
         1,
         "velmora-convert: standard input: invalid UTF-8 at byte 4\n"},
        {"cut at the end",
         {"--from=utf-8"},
         "x\xE2\x82",
         1,
         "velmora-convert: standard input: invalid UTF-8 at byte 1\n"},
        {"bad after a block",
         {"--from=utf-8"},
         boundary + "\xD0\xD0",
         1,
         "velmora-convert: standard input: invalid UTF-8 at byte 262143\n"},
        // Taken as UTF-8 by its first bytes beyond ASCII, it is not.
        {"UTF-8 that turns malformed late",
         {},
         "\xD0\x9F" + boundary + "\xCF\xF0\xE8",
         1,
         "velmora-convert: standard input: invalid UTF-8 at byte 262145, though the text "
         "began as UTF-8; for Windows-1251 text give --from=cp1251\n"},
        {"a byte-order mark on Windows-1251",
         {"--mode=nul"},
         "\xEF\xBB\xBF\xCF\xF0\xE8",
         1,
         "velmora-convert: standard input: invalid UTF-8 at byte 3, though the text began as "
         "UTF-8; for Windows-1251 text give --from=cp1251\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = run(c.args, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.message);
    }
    // What came before a bad sequence is still written.
    EXPECT_EQ(run({"--from=utf-8"}, "ab\xD0\x9F\xFF").out, "ab\xD0\x9F");
}

TEST_F(Cli, OutputFileIsReplacedOnlyWhenAllSucceeded) {
    fs::path out = write("out.wml", "old"), in = write("in.txt", "\xCF");
    Result done = run({"-o", out.string(), in.string()});
    EXPECT_EQ(done.exitCode, 0) << done.err;
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(read(out), "\xD0\x9F");

    // A failure part-way leaves the old file and no temporary one.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    } failures[] = {
        {"the second input is missing",
         {in.string(), (dir_ / "missing").string()},
         (dir_ / "missing").string() + ": No such file or directory"},
        {"bad UTF-8 after good text",
         {"--from=utf-8", "-"},
         "standard input: invalid UTF-8 at byte 1"},
    };
    for (auto& c : failures) {
        SCOPED_TRACE(c.name);
        write("out.wml", "old");
        auto args = c.args;
        args.insert(args.begin(), "--output=" + out.string());
        Result r = run(args, "a\xFF");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "velmora-convert: " + c.message + "\n");
        EXPECT_EQ(read(out), "old");
        EXPECT_EQ(names(), (std::vector<std::string>{"in.txt", "out.wml"}));
    }

    // An output that is also an input is converted in place: the inputs are
    // read before the new file takes its name. "-o -" is standard output.
    write("out.wml", "\xCF");
    Result inPlace = run({"--mode=nul", "-o", out.string(), in.string(), out.string()});
    EXPECT_EQ(inPlace.exitCode, 0) << inPlace.err;
    EXPECT_EQ(read(out), "&#x041F;&#x041F;");
    EXPECT_EQ(names(), (std::vector<std::string>{"in.txt", "out.wml"}));
    Result dash = run({"-o", "-", in.string()});
    EXPECT_EQ(dash.exitCode, 0) << dash.err;
    EXPECT_EQ(dash.out, "\xD0\x9F");
    EXPECT_EQ(names(), (std::vector<std::string>{"in.txt", "out.wml"}));

    Result noFolder = run({"-o", (dir_ / "none" / "x").string(), in.string()});
    EXPECT_EQ(noFolder.exitCode, 1);
    EXPECT_EQ(noFolder.err, "velmora-convert: " + (dir_ / "none" / "x").string() +
                                ": No such file or directory\n");
}

TEST_F(Cli, OutputFileKeepsItsModeLinkAndKind) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permissions, umask, symbolic links and FIFOs";
#else
    fs::path out = write("out.wml", "old"), in = write("in.txt", "\xCF");
    // The set-ID and sticky bits too (set after the owner, which clears them).
    for (unsigned mode : {0640u, 02750u, 01640u, 04755u, 07755u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(out.c_str(), mode), 0);
        EXPECT_EQ(run({"-o", out.string(), in.string()}).exitCode, 0);
        struct stat st;
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
    // So too for a user (not root) replacing a file of their own, whose
    // writes to a file clear its set-ID bits.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir_.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
    }
    for (unsigned mode : {02750u, 04755u, 07755u}) {
        SCOPED_TRACE(mode);
        int kept = support::runUnprivileged([&] {
            if (::chmod(out.c_str(), mode) != 0) return 2;
            if (run({"-o", out.string(), in.string()}).exitCode != 0) return 3;
            struct stat st;
            return ::stat(out.c_str(), &st) == 0 && (st.st_mode & 07777) == mode ? 0 : 1;
        });
        EXPECT_EQ(kept, 0) << "1: the mode changed, 2: no chmod, 3: the run failed";
    }
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(out.c_str(), 0, 0), 0);
    }
    fs::permissions(out, fs::perms(0640));

    // Root replacing another user's file gives the new one to that user.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
        EXPECT_EQ(run({"-o", out.string(), in.string()}).exitCode, 0);
        struct stat st;
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(fs::status(out).permissions(), fs::perms(0640));
    }

    // Through a symbolic link the file it names is replaced, not the link.
    fs::create_symlink(out, dir_ / "link.wml");
    write("out.wml", "old");
    EXPECT_EQ(run({"-o", (dir_ / "link.wml").string(), in.string()}).exitCode, 0);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.wml"));
    EXPECT_EQ(read(out), "\xD0\x9F");

    // A link to a file not made yet makes that file and stays a link.
    fs::create_symlink("made.wml", dir_ / "ahead.wml");
    EXPECT_EQ(run({"-o", (dir_ / "ahead.wml").string(), in.string()}).exitCode, 0);
    EXPECT_TRUE(fs::is_symlink(dir_ / "ahead.wml"));
    EXPECT_EQ(read(dir_ / "made.wml"), "\xD0\x9F");

    // The names of an open descriptor write into it as it is open, so a
    // log opened for appending keeps what it held.
    for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        fs::path log = write("log.txt", "old\n");
        int appending = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(appending, 0);
        Result r = run({"-o", name, in.string()}, "", appending);
        ::close(appending);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(read(log), "old\n\xD0\x9F");
    }

    // A new file gets the mode new files get.
    ::mode_t mask = ::umask(027);
    EXPECT_EQ(run({"-o", (dir_ / "new.wml").string(), in.string()}).exitCode, 0);
    ::umask(mask);
    EXPECT_EQ(fs::status(dir_ / "new.wml").permissions(), fs::perms(0640));

    // A pipe is written into, not replaced by a file.
    fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    Result intoFifo = run({"-o", fifo.string(), in.string()});
    EXPECT_EQ(intoFifo.exitCode, 0) << intoFifo.err;
    char got[16];
    ssize_t n = ::read(reader, got, sizeof got);
    ::close(reader);
    EXPECT_EQ(escaped(std::string(got, n > 0 ? n : 0)), escaped("\xD0\x9F"));
    EXPECT_TRUE(fs::is_fifo(fifo));
#endif
}

// The steps that put a file in place, logged in their order, and one of
// them made to fail.
class WatchedSteps : public velmora::replace::Steps {
public:
    using Step = velmora::replace::Step;
    explicit WatchedSteps(std::optional<Step> failing = std::nullopt, bool unnamed = true)
        : failing_(failing), unnamed_(unnamed) {}

    // The steps in their order, a run of writes as one.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::error_code before(Step step) const override {
        static const char* const kNames[] = {"write", "sync", "close", "rename", "syncFolder"};
        // Slower than the blocks are made, so that a commit that does not
        // wait for the writer would come before the last writes.
        if (step == Step::write) std::this_thread::sleep_for(std::chrono::microseconds(300));
        std::lock_guard lock(mutex_);
        std::string name = kNames[static_cast<int>(step)];
        if (calls_.empty() || calls_.back() != name || step != Step::write) calls_.push_back(name);
        if (step == failing_) return std::make_error_code(std::errc::io_error);
        return {};
    }
    bool unnamedTemporaries() const override { return unnamed_; }

private:
    std::optional<Step> failing_;
    bool unnamed_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
};

// A loop of links is an error, as for a shell's ">": the links stay.
TEST_F(Cli, OutputOntoALoopOfLinksIsRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links";
#else
    fs::path in = write("in.txt", "\xCF");
    fs::create_symlink("self", dir_ / "self");
    fs::create_symlink("l2", dir_ / "l1");
    fs::create_symlink("l1", dir_ / "l2");
    for (const char* name : {"self", "l1"}) {
        SCOPED_TRACE(name);
        Result r = run({"-o", (dir_ / name).string(), in.string()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "velmora-convert: " + (dir_ / name).string() +
                             ": Too many levels of symbolic links\n");
    }
    EXPECT_TRUE(fs::is_symlink(dir_ / "self"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "l1"));
    EXPECT_EQ(names(), (std::vector<std::string>{"in.txt", "l1", "l2", "self"}));
#endif
}

// A file of another user, or one with other names, is written in place: it
// stays its owner's, keeps its identity, and every name sees the new text.
// Nothing is written into it before the whole conversion succeeded.
TEST_F(Cli, OutputFileOfAnotherOrWithHardLinksIsWrittenInPlace) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX owners and hard links";
#else
    fs::path in = write("in.txt", "\xCF"), out = write("out.wml", "old");
    struct stat before {};
    struct stat after {};
    ASSERT_EQ(::stat(out.c_str(), &before), 0);
    fs::create_hard_link(out, dir_ / "out2.wml");
    EXPECT_EQ(run({"-o", out.string(), in.string()}).exitCode, 0);
    EXPECT_EQ(read(dir_ / "out2.wml"), "\xD0\x9F");
    ASSERT_EQ(::stat(out.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // A failed run (a missing input) leaves both names as they were.
    EXPECT_EQ(run({"-o", out.string(), in.string(), (dir_ / "missing").string()}).exitCode, 1);
    EXPECT_EQ(read(dir_ / "out2.wml"), "\xD0\x9F");
    fs::remove(dir_ / "out2.wml");
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a file of another user";
    // Root converting onto nobody's file: it stays nobody's, in place.
    write("out.wml", "old");
    ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    ASSERT_EQ(::stat(out.c_str(), &before), 0);
    EXPECT_EQ(run({"-o", out.string(), in.string()}).exitCode, 0);
    EXPECT_EQ(read(out), "\xD0\x9F");
    ASSERT_EQ(::stat(out.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(after.st_gid, 65534u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // nobody converting onto root's file that all may write, in a folder all
    // may write: it stays root's.
    ASSERT_EQ(::chown(out.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(out.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
    Result r = support::runProcess(VELMORA_CONVERT, {"-o", out.string(), in.string()},
                                   {.input = "", .unprivileged = true});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(::stat(out.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(names(), (std::vector<std::string>{"in.txt", "out.wml"}));
#endif
}

// -o /dev/stderr writes into standard error as it is open: a log opened
// with ">>" is appended to, not replaced.
TEST_F(Cli, OutputNamingADescriptorAppendsWhereItAppends) {
#ifdef _WIN32
    GTEST_SKIP() << "no /dev/stderr";
#else
    fs::path in = write("in.txt", "\xCF"), log = write("log", "before\n");
    for (const char* name : {"/dev/stderr", "/dev/fd/2"}) {
        SCOPED_TRACE(name);
        Result r = runInShell("", {"-o", name, in.string()}, "2>>'" + log.string() + "'");
        EXPECT_EQ(r.exitCode, 0);
    }
    EXPECT_EQ(read(log), "before\n\xD0\x9F\xD0\x9F");
#endif
}

// Every signal that ends a run removes its named temporary first, SIGPIPE
// among them; the file stays as it was.
TEST_F(Cli, EndingSignalsRemoveTheNamedTemporary) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals";
#else
    fs::path out = write("out.wml", "old");
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(strsignal(signal));
        pid_t pid = ::fork();
        if (pid == 0) {
            WatchedSteps named(std::nullopt, false);
            velmora::filter::Output output(out.string(), named);
            output.write("new", 3);
            ::raise(signal);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(read(out), "old");
        EXPECT_EQ(names(), (std::vector<std::string>{"out.wml"}));
    }
#endif
}

// A file its owner cannot write is not replaced by one that can be, as a
// shell's ">" would not write it. Root writes anyway, so the run is made as
// "nobody", who then owns the folder and the file.
TEST_F(Cli, OutputFileThatCannotBeWrittenIsLeftAlone) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX owners and permissions";
#else
    fs::path out = write("out.wml", "old"), in = write("in.txt", "\xCF");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir_.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
    }
    fs::permissions(out, fs::perms(0444));
    Result r = support::runProcess(VELMORA_CONVERT, {"-o", out.string(), in.string()},
                                   {.env = {{"LC_ALL", "C"}}, .unprivileged = true});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "velmora-convert: " + out.string() + ": Permission denied\n");
    EXPECT_EQ(read(out), "old");
    EXPECT_EQ(fs::status(out).permissions(), fs::perms(0444));
    EXPECT_EQ(names(), (std::vector<std::string>{"in.txt", "out.wml"}));
#endif
}

TEST_F(Cli, AppendingToAnInputIsRefused) {
    // `velmora-convert FILE >> FILE` would read its own output for ever.
    fs::path file = write("page.txt", "\xCF");
#ifdef _WIN32
    HANDLE out = ::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
#else
    int out = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(out, 0);
#endif
    Result r = run({write("other.txt", "x").string(), file.string()}, "", out);
#ifdef _WIN32
    ::CloseHandle(out);
#else
    ::close(out);
#endif
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "velmora-convert: " + file.string() + ": input file is output file\n");
    EXPECT_EQ(read(file), "\xCF") << "nothing is written before the refusal";
}

TEST_F(Cli, StandardOutputThatIsAnInputIsRefusedInAnyForm) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a POSIX shell for the redirections";
#else
    fs::path file = write("page.txt", "\xCF");
    std::string append = ">>'" + file.string() + "'";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string redirections;
        std::string refused;
    } cases[] = {
        {"standard input", {}, "<'" + file.string() + "' " + append, "standard input"},
        {"through another name",
         {(dir_ / "." / "page.txt").string()},
         append,
         (dir_ / "." / "page.txt").string()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = runInShell("", c.args, c.redirections);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "velmora-convert: " + c.refused + ": input file is output file\n");
        EXPECT_EQ(read(file), "\xCF") << "nothing is written before the refusal";
    }
    // A device is no file that grows: the null device in and out is fine.
    EXPECT_EQ(runInShell("", {"/dev/null"}, ">/dev/null").exitCode, 0);
#endif
}

TEST_F(Cli, StreamsThatCannotBeWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "needs /dev/full and a POSIX shell to close streams";
#else
    // One clear line where standard error can still take it, and status 1.
    fs::path big = write("big.txt", std::string(1 << 20, 'x'));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string redirections;
        std::string err;
    } cases[] = {
        {"text to a full device", {}, ">/dev/full", "standard output: No space left on device"},
        {"text to a closed output", {big.string()}, ">&-", "standard output: Bad file descriptor"},
        {"--help to a full device",
         {"--help"},
         ">/dev/full",
         "standard output: No space left on device"},
        {"--version to a closed output", {"-V"}, ">&-", "standard output: Bad file descriptor"},
        {"--report to a full standard error", {"--report"}, "2>/dev/full", ""},
        {"--report to a closed standard error", {"--report"}, "2>&-", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = runInShell("", c.args, c.redirections);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, c.err.empty() ? "" : "velmora-convert: " + c.err + "\n");
    }

    // A closed standard input is read as closed, as cat reads it, even when
    // the output's new file could have taken its place.
    fs::path out = write("out.wml", "old");
    Result r = runInShell("", {"-o", out.string()}, "<&-");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "velmora-convert: standard input: Bad file descriptor\n");
    EXPECT_EQ(read(out), "old");
#endif
}

TEST_F(Cli, InterruptedOutputLeavesNoTemporaryFile) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals";
#else
    // The filter reads zero bytes, which it drops, for as long as it runs;
    // a helper sends the signal once the run holds its new file open (named
    // or not, it is a file in FILE's folder), or after five seconds
    // whatever happened.
    fs::path out = write("out.wml", "old");
    std::string waitForIt = "for i in $(seq 500); do ls -l /proc/$$/fd 2>/dev/null | grep -qF '" +
                            dir_.path().string() + "/' && break; sleep 0.01; done; kill -";
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
                       SIGPROF, SIGPWR, SIGXCPU, SIGPIPE}) {
        SCOPED_TRACE(signal);
        Result r = runInShell(
            "ulimit -c 0; (" + waitForIt + std::to_string(signal) + " $$) >/dev/null 2>&1 &",
            {"-o", out.string()}, "</dev/zero");
        EXPECT_EQ(r.signal, signal);
        EXPECT_EQ(read(out), "old");
        EXPECT_EQ(names(), std::vector<std::string>{"out.wml"});
    }

    // Killed outright, with no handler to run, a run on Linux leaves
    // nothing either: its temporary has no name until it takes FILE's.
    Result killed = runInShell("(" + waitForIt + "KILL $$) >/dev/null 2>&1 &", {"-o", out.string()},
                               "</dev/zero");
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_EQ(read(out), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"out.wml"});

    // A signal ignored, as nohup ignores SIGHUP, stays ignored: the run
    // reads on from a FIFO that the helper writes to after the signal.
    fs::path fifo = dir_ / "in.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Result r = runInShell("trap '' HUP; (" + waitForIt + "HUP $$; printf x >'" + fifo.string() +
                              "') >/dev/null 2>&1 &",
                          {"-o", out.string(), fifo.string()}, "");
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(read(out), "x");
    fs::remove(fifo);

    // Past the size limit the write fails and says so, instead of SIGXFSZ
    // ending the run with the temporary file left.
    write("out.wml", "old");
    fs::path big = write("big.txt", std::string(1 << 20, 'x'));
    Result tooLarge = runInShell("ulimit -f 64", {"-o", out.string(), big.string()}, "");
    EXPECT_EQ(tooLarge.signal, 0);
    EXPECT_EQ(tooLarge.exitCode, 1);
    EXPECT_EQ(tooLarge.err, "velmora-convert: " + out.string() + ": File too large\n");
    EXPECT_EQ(read(out), "old");
    fs::remove(big);
    EXPECT_EQ(names(), std::vector<std::string>{"out.wml"});
#endif
}

TEST_F(Cli, ClosedPipeEndsQuietly) {
#ifdef _WIN32
    GTEST_SKIP() << "SIGPIPE is POSIX";
#else
    // As for cat: SIGPIPE ends the run, which shells take as a reader that
    // had enough; where SIGPIPE is ignored, a quiet status 1.
    fs::path big = write("big.txt", std::string(1 << 20, 'x'));
    for (bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE as usual");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::close(fds[0]);
        Result r = runInShell(ignored ? "trap '' PIPE" : "trap - PIPE", {big.string()}, "", fds[1]);
        ::close(fds[1]);
        EXPECT_EQ(r.signal, ignored ? 0 : SIGPIPE);
        EXPECT_EQ(r.exitCode, ignored ? 1 : -1);
        EXPECT_EQ(r.err, "");
    }
#endif
}

TEST_F(Cli, OneEndOfFileEndsATerminalsInput) {
#ifdef _WIN32
    GTEST_SKIP() << "a POSIX terminal";
#else
    // As for cat: Ctrl+D at the start of a line ends the input, whichever
    // charset reads it; the filter does not wait at the terminal for a
    // second one.
    for (const char* from : {"--from=auto", "--from=cp1251", "--from=utf-8"}) {
        SCOPED_TRACE(from);
        const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
        ASSERT_EQ(::grantpt(terminal), 0);
        ASSERT_EQ(::unlockpt(terminal), 0);
        const std::string side = ::ptsname(terminal);
        const fs::path out = dir_ / "out.txt";
        const pid_t child = ::fork();
        if (child == 0) {
            ::setsid();
            const int in = ::open(side.c_str(), O_RDWR);
            const int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || to < 0 || ::dup2(in, 0) < 0 || ::dup2(to, 1) < 0) ::_exit(127);
            ::execl(VELMORA_CONVERT, VELMORA_CONVERT, "--mode=cif", from, nullptr);
            ::_exit(127);
        }
        ASSERT_GT(child, 0);
        ASSERT_EQ(::write(terminal, "ab\n\x04", 4), 4);
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < 300 && ended == 0; ++i) {
            ended = ::waitpid(child, &status, WNOHANG);
            if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (ended == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << "still reading after one end of file";
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(read(out), "ab\n");
        }
        ::close(terminal);
    }
#endif
}

TEST_F(Cli, WorksOnTheMainThreadWhenNoOtherCanStart) {
#ifdef _WIN32
    GTEST_SKIP() << "needs ulimit to stop the thread from starting";
#else
#if defined(VELMORA_ASAN) || defined(VELMORA_TSAN)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#endif
    // A new thread's stack is as large as the stack limit: with a large one
    // and little address space, no thread can be made.
    std::string text(300 * 1024, '\xCF');
    fs::path in = write("in.txt", text);
    const std::string limits = "ulimit -s 524288; ulimit -v 262144";
    Result r = runInShell(limits, {"--mode=cif", "--report", in.string()}, "");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out == velmora::convertText(text, {.mode = velmora::EncodingMode::cif}));
    EXPECT_EQ(r.err,
              "307200 символов.\n2150400 символов.\nУвеличился в 7 раз.\n0 символов стали «_».\n");

    // A big deck is checked on a thread of its own while it is compiled;
    // without one the check runs first, and says the same.
    std::string cards;
    int lines = 0;
    for (; cards.size() < 300 * 1024; ++lines)
        cards += "<card><p>" + std::to_string(lines) + "</p></card>\n";
    const fs::path clean = write("clean.wml", "<wml>\n" + cards + "</wml>\n");
    const fs::path faulty =
        write("faulty.wml", "<wml>\n" + cards + "<card><p>a & <blink/></p></card>\n</wml>\n");
    Result compiled = runInShell(limits, {"--compile", clean.string()}, "");
    EXPECT_EQ(compiled.exitCode, 0) << compiled.err;
    EXPECT_TRUE(compiled.out == run({"--compile", clean.string()}).out);
    Result refused = runInShell(limits, {"--compile", faulty.string()}, "");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, faulty.string() + ":" + std::to_string(lines + 2) +
                               ":12: '&' starts no reference (write &amp;)\n");
#endif
}

TEST_F(Cli, BytesAndNamesPassUntranslated) {
    // Windows' text mode would end the input at 0x1A and write LF as CR LF.
    Result r = run({},
                   "a\x1A"
                   "b\n\r\n\xCF");
    EXPECT_EQ(escaped(r.out), escaped("ab\n\r\n\xD0\x9F"));

    // A Cyrillic file name, which the ANSI command line would lose.
    auto utf8 = [](const fs::path& path) {
        std::u8string name = path.u8string();
        return std::string(name.begin(), name.end());
    };
    fs::path page = dir_ / fs::path(u8"страница.txt"), out = dir_ / fs::path(u8"итог.wml");
    support::writeFile(page, "\xCF");
    Result named = run({"--mode=cif", "-o", utf8(out), utf8(page)});
    EXPECT_EQ(named.exitCode, 0) << named.err;
    EXPECT_EQ(read(out), "&#x41F;");
    Result missing = run({utf8(dir_ / fs::path(u8"нет.txt"))});
    EXPECT_EQ(missing.err, "velmora-convert: " + utf8(dir_ / fs::path(u8"нет.txt")) +
                               ": No such file or directory\n");
}

TEST_F(Cli, HelpAndVersion) {
    for (const char* option : {"--help", "-h", "--he"}) {
        Result help = run({option});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_NE(help.out.find("Usage: velmora-convert [OPTION]... [FILE]..."), std::string::npos);
    }
    for (const char* option : {"--version", "-V"}) {
        Result version = run({option});
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out,
                  "velmora-convert (Velmora) " VELMORA_VERSION
                  "\nCopyright (C) 2026 Velmora team\n"
                  "License MIT (Expat) <https://spdx.org/licenses/MIT.html>.\n"
                  "This is free software: you are free to change and redistribute it.\n"
                  "There is NO WARRANTY, to the extent permitted by law.\n");
    }
}

// Writes `text` through a WriteBehind in blocks, as the filter does.
void writeInBlocks(velmora::filter::Output& output, std::string_view text) {
    constexpr std::size_t kBlock = 64 * 1024;
    velmora::filter::WriteBehind writer(output, kBlock);
    for (std::size_t at = 0; at < text.size(); at += kBlock) {
        std::size_t size = std::min(kBlock, text.size() - at);
        std::memcpy(writer.next(), text.data() + at, size);
        writer.submit(size);
    }
    writer.finish();
}

#ifdef __linux__
// The threads of this process, as the kernel lists them.
std::ptrdiff_t threadCount() {
    return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
}

// A small file's run starts no thread: the first block is written as it is
// handed over, and the writer starts with the second, taking the blocks
// after it in their order.
TEST_F(Cli, WriterThreadStartsWithTheSecondBlock) {
    for (int blocks : {1, 2, 5}) {
        SCOPED_TRACE(blocks);
        fs::path out = dir_ / "out.wml";
        const std::ptrdiff_t before = threadCount();
        std::vector<std::ptrdiff_t> extra;  // threads beside the test's after each block
        std::string expected;
        {
            velmora::filter::Output output(out.string());
            velmora::filter::WriteBehind writer(output, 16);
            for (int i = 0; i < blocks; ++i) {
                std::string block = "block " + std::to_string(i) + '\n';
                std::memcpy(writer.next(), block.data(), block.size());
                writer.submit(block.size());
                expected += block;
                extra.push_back(threadCount() - before);
            }
            writer.finish();
            output.commit();
        }
        EXPECT_EQ(read(out), expected);
        // One writer from the second block on (a sanitizer may start a
        // thread of its own with it).
        std::vector<std::ptrdiff_t> wanted(blocks,
                                           blocks > 1 ? std::max<std::ptrdiff_t>(extra[1], 1) : 0);
        wanted[0] = 0;
        EXPECT_EQ(extra, wanted);
    }
}
#endif

TEST_F(Cli, OutputIsWrittenWholeThenSyncedClosedRenamedAndItsFolderSynced) {
    std::string text(3 << 20, '\0');
    std::mt19937 random(7);
    for (char& c : text) c = static_cast<char>(random());
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "an unnamed temporary" : "a named temporary");
        fs::path out = write("out.wml", "old");
        WatchedSteps steps(std::nullopt, unnamed);
        {
            velmora::filter::Output output(out.string(), steps);
            writeInBlocks(output, text);
            output.commit();
        }
        EXPECT_TRUE(read(out) == text) << "the 3 MiB differ";
        EXPECT_EQ(steps.calls(),
                  (std::vector<std::string>{"write", "sync", "close", "rename", "syncFolder"}));
        EXPECT_EQ(names(), (std::vector<std::string>{"out.wml"}));
    }
}

TEST_F(Cli, OutputThatFailsToCommitLeavesNoTemporaryFile) {
    using Step = velmora::replace::Step;
    struct Case {
        Step failing;
        std::string left;  // FILE afterwards
    } cases[] = {
        {Step::write, "old"},
        {Step::sync, "old"},
        {Step::close, "old"},
        {Step::rename, "old"},
        // In place, but not known to be durable: reported all the same.
        {Step::syncFolder, "new"},
    };
    for (bool unnamed : {true, false}) {
        for (auto& c : cases) {
            SCOPED_TRACE(static_cast<int>(c.failing));
            SCOPED_TRACE(unnamed ? "an unnamed temporary" : "a named temporary");
            fs::path out = write("out.wml", "old");
            WatchedSteps steps(c.failing, unnamed);
            std::string message;
            try {
                velmora::filter::Output output(out.string(), steps);
                writeInBlocks(output, "new");
                output.commit();
            } catch (const velmora::filter::RunError& e) {
                message = e.what();
            }
            EXPECT_EQ(message, out.string() + ": " + velmora::filter::sys::describe(EIO));
            EXPECT_EQ(read(out), c.left);
            EXPECT_EQ(names(), (std::vector<std::string>{"out.wml"}));
        }
    }
}

TEST_F(Cli, OutputOntoAnotherFileSystemIsWrittenThere) {
#ifdef _WIN32
    GTEST_SKIP() << "no RAM disk to write onto";
#else
    // The tests run in the build folder; a RAM disk is another file system.
    fs::path out = fs::path("/dev/shm") / ("velmora-cli-" + std::to_string(::getpid()));
    struct stat here, there;
    if (::stat(".", &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no /dev/shm on a file system of its own";
    fs::path in = write("in.txt", std::string(100000, '\xCF'));
    Result r = run({"--mode=nul", "-o", out.string(), in.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::error_code error;
    EXPECT_EQ(fs::file_size(out, error), 800000u);
    fs::remove(out, error);
#endif
}

// Where the file system has no unnamed files, a run killed outright leaves
// its named temporary, which a later run removes: only one of exactly that
// shape, of a process that is gone, the writer's own and 0600. Nothing else
// of a user's, whatever its name.
TEST_F(Cli, StaleTemporaryFilesOfDeadRunsAreRemoved) {
    // A process number no system gives, one that is running (init; wine has
    // no such process), and names that are no temporary file of a run.
    fs::path out = write("out.wml", "old");
    const char* stale[] = {".out.wml.velmora-2147483646-a1B2c3"};
    std::vector<std::string> kept{".out.wml.velmora-2147483646-toolong",
                                  ".out.wml.velmora-2147483646",
                                  ".out.wml.velmora-2147483646-7",
                                  ".out.wml.2147483646.a1B2c3",
                                  ".page.wml.2024.backup",
                                  ".out.wml.0.bak00",
                                  ".out.wml.bak.123456",
                                  ".other.wml.velmora-2147483646-a1B2c3"};
    auto make = [&](const std::string& name, const char* text) {
        write(name, text);
        fs::permissions(dir_ / name, fs::perms::owner_read | fs::perms::owner_write);
    };
    for (const char* name : stale) make(name, "stale");
    for (const std::string& name : kept) make(name, "kept");
#ifndef _WIN32
    make(".out.wml.velmora-1-a1B2c3", "kept");
    kept.push_back(".out.wml.velmora-1-a1B2c3");
    // Of the right shape, but not 0600: no temporary of a run, which the
    // user made or changed.
    write(".out.wml.velmora-2147483646-b1B2c3", "kept");
    kept.push_back(".out.wml.velmora-2147483646-b1B2c3");
#endif
    WatchedSteps named(std::nullopt, false);
    {
        velmora::filter::Output output(out.string(), named);
        output.write("new", 3);
        output.commit();
    }
    EXPECT_EQ(read(out), "new");
    kept.insert(kept.end(), {"out.wml"});
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names(), kept);
}
}  // namespace
