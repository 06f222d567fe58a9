// The test-support library: what the other tests rely on when they run a
// program or leave files behind.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>

#include "support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using support::escaped;

namespace {

TEST(Escaped, PrintableAsciiStaysTheRestIsHex) {
    // The backslash is printable, yet it comes out as \x5C, because a bare one could not be told
    // from the start of an escape. DEL (0x7F) is hex too, while the tilde just below it and the
    // space stay.
    EXPECT_EQ(escaped("a\\\xCF\r\n\x7F~ "), "a\\x5C\\xCF\\x0D\\x0A\\x7F~ ");
    // The explicit length keeps the leading NUL, at which a string built from the bare literal
    // would end.
    EXPECT_EQ(escaped(std::string("\0z", 2)), "\\x00z");
}

TEST(TempDir, FilesAreBinaryAndTheFolderGoesWithWhatItHolds) {
    fs::path kept;
    {
        support::TempDir dir;
        kept = dir.path();
        ASSERT_TRUE(fs::is_directory(kept));
        // Bytes a text-mode stream would change on Windows: CR LF, 0x1A.
        const std::string bytes("a\r\nb\nc\x1A\0d\r", 10);
        support::writeFile(dir / "f", bytes);
        EXPECT_EQ(escaped(support::readFile(dir / "f")), escaped(bytes));
        // Shorter than the ten bytes already there, so this shows that a second write replaces the
        // file and leaves no tail of the first.
        support::writeFile(dir / "f", "x");
        EXPECT_EQ(support::readFile(dir / "f"), "x");
        fs::create_directories(dir / "sub" / "deeper");
        support::writeFile(dir / "sub" / "deeper" / "g", "y");
        // A read-only file in a folder without write permission. On POSIX a user other than root
        // cannot remove entries from such a folder, so the clean-up at the end of the block has to
        // cope with the permissions first.
        fs::permissions(dir / "sub" / "deeper" / "g", fs::perms::owner_read);
        fs::permissions(dir / "sub", fs::perms::owner_read | fs::perms::owner_exec);
        // Made while dir is still alive, so the two folders exist together and must have different
        // names.
        EXPECT_NE(support::TempDir().path(), kept);
    }
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_THROW(support::readFile(kept / "f"), std::runtime_error);
    EXPECT_THROW(support::writeFile(kept / "f", "x"), std::runtime_error);
}

TEST(RunProcess, ArgumentsArriveAsGiven) {
    // Each argument as the child's argv (on Windows, through its wide command
    // line): spaces, quotes and backslashes in every arrangement the quoting
    // rules treat differently, and Cyrillic.
    const std::vector<std::string> args = {"plain",      "",
                                           "two words",  "tab\there",
                                           "\"quoted\"", "back\\slash",
                                           "ends\\",     "ends with space\\",
                                           "\\\"",       "a\\\\\"b",
                                           "--mode=nul", "Привет мир.txt",
                                           "*?"};
    support::ProcessResult r = support::runProcess(VELMORA_ECHO_CHILD, args);
    std::string expected;
    // The NUL after each argument marks its end. The empty argument thus shows as two NULs in a
    // row, and an argument split at a space would show as an extra NUL.
    for (auto& a : args) expected += a + '\0';
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(escaped(r.out), escaped(expected));
}

TEST(RunProcess, StreamsExitCodeAndEnvironment) {
    // More than any pipe holds both ways at once: the child writes standard
    // error while the test is still writing its input.
    std::string input(3 << 20, '\0');
    // The i / 251 term shifts the pattern, so bytes 256 apart differ and a block that was lost,
    // repeated or swapped on the way changes the comparison.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 + i / 251);
    support::ProcessResult r = support::runProcess(
        VELMORA_ECHO_CHILD, {"x"}, {.input = input, .env = {{"VELMORA_EXIT", "3"}}});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, std::string("x\0", 2));
    // Compared as a plain truth value, so that a failure does not print 3 MiB of bytes twice.
    EXPECT_TRUE(r.err == input) << "standard error differs from the input";

    EXPECT_EQ(
        support::runProcess(VELMORA_ECHO_CHILD, {}, {.env = {{"VELMORA_EXIT", "0"}}}).exitCode, 0)
        << "an inherited or earlier value must not win";
}

TEST(RunProcess, StandardOutputToAGivenFile) {
    support::TempDir dir;
    const fs::path file = dir / "out";
#ifdef _WIN32
    HANDLE out = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
#else
    // O_CLOEXEC closes this descriptor when the child's program starts, so the child can write to
    // the file only if runProcess makes it the standard output.
    int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
#endif
    support::ProcessResult r = support::runProcess(VELMORA_ECHO_CHILD, {"to a file"},
                                                   {.input = "and on", .stdoutTo = out});
#ifdef _WIN32
    ::CloseHandle(out);
#else
    ::close(out);
#endif
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "and on");
    EXPECT_EQ(escaped(support::readFile(file)), escaped(std::string("to a file\0", 10)));
}

TEST(RunProcess, ProgramThatCannotStartThrows) {
    // The folder exists and just the program name is missing, so the failure comes from starting
    // the program.
    EXPECT_THROW(
        support::runProcess(fs::path(VELMORA_ECHO_CHILD).parent_path() / "no-such-program", {}),
        std::runtime_error);
}

TEST(RunProcess, SignalThatEndsTheChild) {
#ifdef _WIN32
    GTEST_SKIP() << "a Windows process ends with an exit code, never by a signal";
#else
    support::ProcessResult r = support::runProcess(
        VELMORA_ECHO_CHILD, {}, {.env = {{"VELMORA_SIGNAL", std::to_string(SIGABRT)}}});
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.signal, SIGABRT);
#endif
}

TEST(RunProcess, UnprivilegedChildIsNotRoot) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no root for the tests to step down from";
#else
    // The function's return value comes back as the result: 1 if it still ran as root, 0 if not.
    EXPECT_EQ(support::runUnprivileged([] { return ::geteuid() == 0 ? 1 : 0; }), 0);
    support::ProcessResult r = support::runProcess("/usr/bin/id", {"-u"}, {.unprivileged = true});
    EXPECT_NE(r.out, "0\n");
#endif
}

}  // namespace
