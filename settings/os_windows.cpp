#include <cstdlib>
#include <vector>

#include "os.h"
#include "windows_api.h"

namespace velmora::os {
namespace {

namespace fs = std::filesystem;

// Call this directly after the failed API call, since a later one may overwrite the thread's last
// error. The category is system_category because the number is a Windows code; lockForSave and
// replace compare value() with ERROR_ constants and depend on that.
std::error_code lastError() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

HANDLE handleOf(const File& file) {
    return reinterpret_cast<HANDLE>(file.handle());
}

File fileOf(HANDLE handle) {
    return File(reinterpret_cast<std::intptr_t>(handle));
}

// Fits handles from CreateFileW, which fails with INVALID_HANDLE_VALUE. OpenProcess fails with
// null instead, so processRunning keeps its handle out of File.
bool valid(const File& file) {
    return handleOf(file) != INVALID_HANDLE_VALUE;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A disk file that is not a folder; pipes and consoles are refused.
std::error_code regularFile(const File& file) {
    if (::GetFileType(handleOf(file)) != FILE_TYPE_DISK)
        return std::make_error_code(std::errc::invalid_argument);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handleOf(file), &info)) return lastError();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return std::make_error_code(std::errc::is_a_directory);
    return {};
}

}  // namespace

// An error from closing is lost here; System::close reports it and leaves -1 behind, so the handle
// is not closed a second time.
File::~File() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<fs::path> System::executablePath() const {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return lastError();
        // A result equal to the buffer size means the path was cut, so only a smaller one is
        // taken. With MAX_PATH at 260, a path of 300 characters fills the first buffer, then fits
        // the second one of 520.
        if (n < buffer.size()) return fs::path(std::wstring(buffer.data(), n));
        buffer.resize(buffer.size() * 2);
    }
}

Result<fs::path> System::homeFolder() const {
    // An empty variable counts as unset. The path copies the text, so it does not depend on the
    // environment's own storage.
    if (const wchar_t* home = ::_wgetenv(L"USERPROFILE"); home && home[0]) return fs::path(home);
    return std::make_error_code(std::errc::no_such_file_or_directory);
}

Result<std::string> System::readFile(const fs::path& path, std::size_t limit) const {
    File file = fileOf(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!valid(file)) return lastError();
    if (auto error = regularFile(file)) return error;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handleOf(file), &size)) return lastError();
    if (static_cast<std::uint64_t>(size.QuadPart) > limit)
        return std::make_error_code(std::errc::file_too_large);
    std::string contents(limit + 1, '\0');
    std::size_t have = 0;
    while (have < contents.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size() - have, 1u << 30));
        DWORD n = 0;
        if (!::ReadFile(handleOf(file), contents.data() + have, chunk, &n, nullptr))
            return lastError();
        if (n == 0) break;
        have += n;
    }
    if (have > limit) return std::make_error_code(std::errc::file_too_large);
    contents.resize(have);
    return contents;
}

std::uint64_t System::processId() const {
    return ::GetCurrentProcessId();
}

const System& native() {
    // Built on the first call, once even when several threads arrive together, and shared by every
    // caller.
    static const System system;
    return system;
}

}  // namespace velmora::os
