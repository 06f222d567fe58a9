// The program's start: --help and --version answered on standard output
// before any window system is reached; otherwise the application's title,
// the main window (whose creation sets the ticker and loads the settings),
// the About window hidden, then the main window shown and the event loop.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "Application.h"
#include "Unit1.h"
#include "Unit2.h"
#include "settings.h"
#include "version.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

constexpr const char* kUsage =
    "Usage: velmora [TOOLKIT-OPTION]...\n"
    "Opens a window that converts Cyrillic text for WML pages as it is typed:\n"
    "as numeric character references or as UTF-8, with optional escapes.\n"
    "The window's texts are in Russian.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Any other argument is the toolkit's (such as -display); the window opens.\n"
    "velmora-convert does the same conversion as a command-line filter.\n";

// The exit status of `velmora --help` or `velmora --version`, after the
// text is written; nothing for any other command line.
std::optional<int> answerCommandLine(int argc, char** argv) {
    if (argc != 2) return std::nullopt;
    const char* text = nullptr;
    if (std::strcmp(argv[1], "--help") == 0)
        text = kUsage;
    else if (std::strcmp(argv[1], "--version") == 0)
        text = VELMORA_VERSION_TEXT("velmora");
    else
        return std::nullopt;
#ifdef _WIN32
    // A window program has no console of its own: unless its output is
    // already a file or a pipe, the text goes to the console it was started
    // from, if any.
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if ((out == nullptr || out == INVALID_HANDLE_VALUE) && ::AttachConsole(ATTACH_PARENT_PROCESS))
        std::freopen("CONOUT$", "w", stdout);
#endif
    std::fputs(text, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::optional<int> status = answerCommandLine(argc, argv)) return *status;
    velmora::Application application(argc, argv);
    std::filesystem::path settingsFile;
    try {
        settingsFile = velmora::settingsPath();
    } catch (const velmora::SettingsError& e) {
        velmora::Application::showError(QString::fromUtf8(e.what()));
        return 1;
    }
    TForm1 Form1(settingsFile);
    TForm2 Form2(&Form1);
    Form1.setAboutWindow(&Form2);
    Form1.show();
    return velmora::Application::exec();
}
