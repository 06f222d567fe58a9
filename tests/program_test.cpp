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
    EXPECT_NE(help.out.find("  --version  show the version and exit\n"), std::string::npos);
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

// Anything else is for the window, which then needs the display it lacks.
// (Windows tells of a platform that cannot start in a message box, which
// would wait for its "OK".)
#ifndef _WIN32
TEST(Program, OtherArgumentsStartTheWindow) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows always has a desktop to show the window on, so it would stay open";
#endif
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help", "--version"}, {"-h"}, {"--versio"}, {"page.txt"}}) {
        SCOPED_TRACE(args[0]);
        support::ProcessResult r = support::runProcess(VELMORA_WINDOW, args, kNoDisplay);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_EQ(r.out, "");
    }
}
#endif

}  // namespace
