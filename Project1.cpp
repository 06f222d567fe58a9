// The program's start: the command line read before any window system is
// reached (--help and --version answered on standard output, a wrong option
// a usage error); a display that cannot be opened said in one line;
// otherwise the application's title, the main window (whose creation sets
// the ticker and loads the settings), the About window hidden, then the
// main window shown and the event loop.
#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "The toolkit's options (such as -display NAME, -platform NAME, -style NAME)\n"
    "go to the window.\n"
    "velmora-convert does the same conversion as a command-line filter.\n";

// The toolkit's own options, which it takes with one dash or two, and
// whether each takes a value (as the next argument or after "=").
constexpr struct {
    const char* name;
    bool value;
} kToolkitOptions[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"qwindowtitle", true},
    {"session", true},
    {"style", true},
    {"stylesheet", true},
    {"display", true},
    {"geometry", true},
    {"name", true},
    {"title", true},
    {"visual", true},
    {"reverse", false},
    {"widgetcount", false},
    {"nograb", false},
    {"dograb", false},
    {"sync", false},
};

// What a command line asks for: the window, or an answer and its exit
// status before any window system is reached. Read in order, as getopt
// reads options: the first --help or --version answers (-h and -V alike,
// --he and --vers as any unambiguous abbreviation); any other option that
// is not the toolkit's, or an operand, is a usage error.
struct Request {
    enum Kind { window, help, version, wrong } kind = window;
    std::string error;
};

Request readCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "-h" || (arg.size() > 2 && std::string_view("--help").starts_with(arg)))
            return {Request::help, {}};
        if (arg == "-V" || (arg.size() > 2 && std::string_view("--version").starts_with(arg)))
            return {Request::version, {}};
        if (arg.size() < 2 || arg[0] != '-')
            return {Request::wrong, "extra operand '" + std::string(arg) + "'"};
        std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
        const std::size_t equals = name.find('=');
        const bool given = equals != std::string_view::npos;
        name = name.substr(0, equals);
        const auto* option = std::find_if(std::begin(kToolkitOptions), std::end(kToolkitOptions),
                                          [&](const auto& o) { return name == o.name; });
        if (option == std::end(kToolkitOptions) || (given && !option->value))
            return {Request::wrong, "unrecognized option '" + std::string(arg) + "'"};
        if (option->value && !given && ++i == argc)
            return {Request::wrong, "option '" + std::string(arg) + "' requires an argument"};
    }
    return {};
}

// Writes the answer to standard output; its exit status.
int answer(const char* text) {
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

// While the window system is reached: the toolkit tells of a display it
// cannot open in several lines and then aborts; the program says so in one
// line and exits 1. What it says of a start that succeeds is said after it.
std::vector<std::pair<QtMsgType, QString>>& heldMessages() {
    static std::vector<std::pair<QtMsgType, QString>> held;
    return held;
}

void holdWhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        heldMessages().emplace_back(type, qFormatLogMessage(type, context, message));
        return;
    }
    const char* display = std::getenv("DISPLAY");
    if (display && *display)
        std::fprintf(stderr, "velmora: cannot open the display '%s'\n", display);
    else
        std::fputs("velmora: no display to open the window on (DISPLAY is not set)\n", stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const Request request = readCommandLine(argc, argv);
    switch (request.kind) {
        case Request::help:
            return answer(kUsage);
        case Request::version:
            return answer(VELMORA_VERSION_TEXT("velmora"));
        case Request::wrong:
            std::fprintf(stderr, "velmora: %s\nTry 'velmora --help'.\n", request.error.c_str());
            return 2;
        case Request::window:
            break;
    }
    const QtMessageHandler previous = qInstallMessageHandler(holdWhileStarting);
    velmora::Application application(argc, argv);
    qInstallMessageHandler(previous);
    for (const auto& [type, message] : heldMessages())
        std::fprintf(stderr, "%s\n", qPrintable(message));
    heldMessages().clear();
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
