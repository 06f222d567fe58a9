// A child for the support library's own tests: writes its arguments to
// standard output, each followed by a NUL byte, then copies standard input to
// standard error; exits with the code in VELMORA_EXIT, or raises the signal
// in VELMORA_SIGNAL.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#endif

int main(int argc, [[maybe_unused]] char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The wide command line, as the programs under test read it.
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    for (int i = 1; i < argc; ++i) {
        int size = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(size), '\0');  // with its NUL
        ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), size, nullptr, nullptr);
        std::fwrite(arg.data(), 1, arg.size(), stdout);
    }
#else
    for (int i = 1; i < argc; ++i) std::fwrite(argv[i], 1, std::string(argv[i]).size() + 1, stdout);
#endif
    std::fflush(stdout);
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) std::fwrite(buffer, 1, n, stderr);
    if (const char* s = std::getenv("VELMORA_SIGNAL")) std::raise(std::atoi(s));
    const char* code = std::getenv("VELMORA_EXIT");
    return code ? std::atoi(code) : 0;
}
