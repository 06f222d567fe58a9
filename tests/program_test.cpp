// Runs the built window program the way a shell does, where no window
// system may be at hand.
#include <gtest/gtest.h>

#include <string>

#include "support.h"
#include "version.h"

namespace {

// A platform that cannot start: an X display that does not exist. The
// window program must not need it for --help and --version.
const support::ProcessOptions kNoDisplay{
    .env = {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":65000"}, {"WAYLAND_DISPLAY", ""}}};

// What the program printed, with Windows' text-mode line ends as "\n".
std::string text(std::string out) {
#ifdef _WIN32
    std::erase(out, '\r');
#endif
    return out;
}

TEST(Program, HelpAndVersionNeedNoDisplay) {
    support::ProcessResult help = support::runProcess(VELMORA_WINDOW, {"--help"}, kNoDisplay);
    help.out = text(help.out);
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_EQ(help.out.rfind("Usage: velmora [TOOLKIT-OPTION]...\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("  -V, --version  show the version and exit\n"), std::string::npos);
    EXPECT_EQ(help.err, "");

    support::ProcessResult version = support::runProcess(VELMORA_WINDOW, {"--version"}, kNoDisplay);
    version.out = text(version.out);
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(version.out, "velmora (Velmora) " VELMORA_VERSION
                           "\nCopyright (C) 2026 Velmora team\n"
                           "License MIT (Expat) <https://spdx.org/licenses/MIT.html>.\n"
                           "This is free software: you are free to change and redistribute it.\n"
                           "There is NO WARRANTY, to the extent permitted by law.\n");
    EXPECT_EQ(version.err, "");
}

// Every command line is answered without a display and without an abort:
// the short options as the long ones, the first of --help and --version
// as getopt reads them, a wrong option or an operand as a usage error, and
// the toolkit's own options as the window's, which then says in one line
// that it has no display. (Windows always has a desktop to open the window
// on, where it would stay open.)
TEST(Program, EveryCommandLineIsAnsweredWithoutADisplay) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* out;  // how the output starts
        const char* err;  // the error, whole
    } cases[] = {
        {{"-h"}, 0, "Usage: velmora ", ""},
        {{"--he"}, 0, "Usage: velmora ", ""},
        {{"-V"}, 0, "velmora (Velmora) " VELMORA_VERSION "\n", ""},
        {{"--versio"}, 0, "velmora (Velmora) " VELMORA_VERSION "\n", ""},
        {{"--help", "--version"}, 0, "Usage: velmora ", ""},
        {{"--version", "-h"}, 0, "velmora (Velmora) ", ""},
        {{"-style", "fusion", "-V"}, 0, "velmora (Velmora) ", ""},
        {{"--bogus"}, 2, "", "velmora: unrecognized option '--bogus'\nTry 'velmora --help'.\n"},
        {{"-x", "--help"}, 2, "", "velmora: unrecognized option '-x'\nTry 'velmora --help'.\n"},
        {{"page.txt"}, 2, "", "velmora: extra operand 'page.txt'\nTry 'velmora --help'.\n"},
        {{"-reverse=1"},
         2,
         "",
         "velmora: unrecognized option '-reverse=1'\nTry 'velmora --help'.\n"},
        {{"-style"},
         2,
         "",
         "velmora: option '-style' requires an argument\nTry 'velmora --help'.\n"},
#ifndef _WIN32
        {{}, 1, "", "velmora: cannot open the display ':65000'\n"},
        {{"-style=fusion", "--reverse"}, 1, "", "velmora: cannot open the display ':65000'\n"},
#endif
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + ' ';
        SCOPED_TRACE(line);
        support::ProcessResult r = support::runProcess(VELMORA_WINDOW, c.args, kNoDisplay);
        EXPECT_EQ(r.exitCode, c.status) << r.err;
        EXPECT_EQ(text(r.out).rfind(c.out, 0), 0u) << r.out;
        EXPECT_EQ(text(r.err), c.err);
    }
}

}  // namespace
