// Runs the built velmora-convert as a user would.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

#include "conversion.h"
#include "reference.h"
#include "support.h"

namespace fs = std::filesystem;
using support::escaped;

namespace {

using Result = support::ProcessResult;

class Cli : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& bytes) {
        fs::path path = dir_ / name;
        support::writeFile(path, bytes);
        return path;
    }

    // Runs the program with `input` on standard input; standard output goes
    // to `stdoutTo` when given (a device or a pipe), else it is captured.
    Result run(const std::vector<std::string>& args, const std::string& input = "",
               std::optional<support::NativeHandle> stdoutTo = {}) {
        return support::runProcess(
            VELMORA_CONVERT, args,
            {.input = input, .env = {{"LC_ALL", "C"}}, .stdoutTo = stdoutTo});
    }

    support::TempDir dir_{"velmora-cli"};
};

const std::string kSample =
    "\xCF\xF0\xE8\xE2\xE5\xF2, \"\xEC\xE8\xF0\" & <b>$5</b> \xB9 1\r\n\x0C'\xAB\xBB'";

TEST_F(Cli, ConvertsStandardInputAndFilesLikeTheLibrary) {
    struct Case {
        std::vector<std::string> args;
        velmora::ConversionOptions options;
    } cases[] = {
        {{}, {}},
        {{"--mode=nul"}, {.mode = velmora::EncodingMode::nul}},
        {{"--mode=cif", "--lat"}, {.lat = true, .mode = velmora::EncodingMode::cif}},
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
    EXPECT_EQ(r.err, "7 символов.\n56 символов.\nУвеличился в 8 раз.\n");
    EXPECT_EQ(run({"--report"}, "ab\xCF").err,
              "3 символов.\n4 символов.\nУвеличился в 1.333 раз.\n");
    EXPECT_EQ(run({"--report"}).err, "0 символов.\n0 символов.\nРазмер одинаков.\n");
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
        Result r = run({mode, "--amp", write("big.txt", text).string()});
        options.amp = true;
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.out == velmora::convertText(text, options)) << mode;
    }
}

TEST_F(Cli, ReadsUtf8) {
    // 2-, 3- and 4-byte sequences, one with no Windows-1251 form, and a
    // long text whose sequences the filter's blocks cut in every way.
    std::string longUtf8;
    for (int i = 0; i < 70000; ++i)
        longUtf8 += "ж№aa";  // 7 bytes: blocks end at every offset in it
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"letters and signs", "Привет «мир» № €", "Привет «мир» № €"},
        {"no Windows-1251 form", "a\xE2\x82\xAD😀b", "a??b"},
        {"byte-order mark dropped", "\xEF\xBB\xBFЁж", "Ёж"},
        {"sequences across blocks", longUtf8, longUtf8},
        {"U+0098 is byte 0x98", "\xC2\x98", "\xC2\x98"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = run({"--from=utf-8"}, c.input);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.out == c.expected) << escaped(r.out.substr(0, 80));
    }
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
         "velmora-convert: unknown option '--fast'\nTry 'velmora-convert --help'.\n"},
        {"bad mode",
         {"--mode=hex"},
         "",
         2,
         "velmora-convert: invalid value 'hex' for --mode (nul, cif or uni)\nTry 'velmora-convert "
         "--help'.\n"},
        {"bad from",
         {"--from=koi8-r"},
         "",
         2,
         "velmora-convert: invalid value 'koi8-r' for --from (cp1251 or utf-8)\nTry "
         "'velmora-convert --help'.\n"},
        {"two files",
         {"a", "b"},
         "",
         2,
         "velmora-convert: more than one FILE: 'b'\nTry 'velmora-convert --help'.\n"},
        {"missing file",
         {"/nonexistent/x.txt"},
         "",
         1,
         "velmora-convert: /nonexistent/x.txt: No such file or directory\n"},
        {"a folder", {"/"}, "", 1, "velmora-convert: /: Is a directory\n"},
        {"bad UTF-8",
         {"--from=utf-8"},
         "ab\xD0\x9F\xFF",
         1,
         "velmora-convert: standard input: invalid UTF-8 at byte 4\n"},
        {"overlong UTF-8",
         {"--from=utf-8"},
         "\xC0\xAF",
         1,
         "velmora-convert: standard input: invalid UTF-8 at byte 0\n"},
        {"surrogate in UTF-8",
         {"--from=utf-8"},
         "x\xED\xA0\x80",
         1,
         "velmora-convert: standard input: invalid UTF-8 at byte 1\n"},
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

TEST_F(Cli, OutputThatCannotBeWritten) {
    int fullFd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fullFd, 0);
    Result full = run({}, "text", fullFd);
    ::close(fullFd);
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.err, "velmora-convert: standard output: No space left on device\n");

    // A reader that has gone away: the pipe's read end is closed at once.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    Result closed = run({write("big.txt", std::string(1 << 20, 'x')).string()}, "", fds[1]);
    ::close(fds[1]);
    EXPECT_EQ(closed.exitCode, 1);
    EXPECT_EQ(closed.err, "velmora-convert: standard output: Broken pipe\n");
}

TEST_F(Cli, HelpAndVersion) {
    Result help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: velmora-convert [OPTION]... [FILE]"), std::string::npos);
    Result version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "velmora-convert 1.3\n");
}

}  // namespace
