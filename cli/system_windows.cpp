#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "system.h"
#include "windows_text.h"

namespace velmora::filter::sys {
namespace {

using windows::narrow;
using windows::widen;

std::optional<FileId> idOf(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return std::nullopt;
    // A console, a pipe or a device such as NUL has no file index, and is
    // no file that could feed on itself.
    if (::GetFileType(handle) != FILE_TYPE_DISK) return FileId{};
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber,
                  static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
                  !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)};
}

}  // namespace

std::vector<std::string> commandLine(int, char**) {
    // The ANSI argv has lost every character outside the code page.
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

void prepareStandardStreams() {
    // Text mode would end the input at 0x1A and turn LF into CR LF.
    for (int fd : {kStandardInput, kStandardOutput, kStandardError}) ::_setmode(fd, _O_BINARY);
    // The messages and the report are UTF-8; a console shows them as such
    // only in its UTF-8 code page, which is the console's own setting, so
    // the one it had comes back at exit.
    static UINT consoleCodePage = ::GetConsoleOutputCP();
    DWORD mode;
    if (consoleCodePage != 0 && consoleCodePage != CP_UTF8 &&
        ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) && ::SetConsoleOutputCP(CP_UTF8))
        std::atexit([] { ::SetConsoleOutputCP(consoleCodePage); });
}

// Windows gives each new thread an ideal processor of its own, in turn.
int processorNow() {
    return -1;
}
void keepOff(int) {}
void letAnywhere(std::thread&) {}

// The heap takes large blocks from the system one by one.
std::span<char> heapAhead(std::size_t) {
    return {};
}

// A thread's stack is reserved, its pages mapped as it grows.
void capThreadStacks(std::size_t) {}

void mapPages(std::span<char>) {}

bool localeIsUtf8() {
    return ::GetACP() == CP_UTF8;
}

int System::openForReading(const std::string& name) const {
    std::wstring wide = widen(name);
    int fd = ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    // A folder is refused as "Permission denied"; say what POSIX systems say.
    DWORD attributes = fd < 0 && errno == EACCES ? ::GetFileAttributesW(wide.c_str()) : 0;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        errno = EISDIR;
    return fd;
}

bool System::close(int fd) const {
    return ::_close(fd) == 0;
}

std::ptrdiff_t System::read(int fd, char* buffer, std::size_t size) const {
    return ::_read(fd, buffer, static_cast<unsigned>(size));
}

bool System::writeAll(int fd, const char* data, std::size_t size) const {
    while (size > 0) {
        int n = ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1 << 30)));
        if (n < 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<FileId> System::identify(int fd) const {
    return idOf(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
}

std::optional<FileId> System::identify(const std::string& name) const {
    HANDLE handle = ::CreateFileW(widen(name).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    std::optional<FileId> id = idOf(handle);
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    return id;
}

}  // namespace velmora::filter::sys
