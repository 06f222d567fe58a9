/*
 * Carries out the System calls through the wide-character Win32 API, with std::filesystem used
 * just for reading symbolic links. Handles from CreateFileW go straight into a File, whose -1
 * equals INVALID_HANDLE_VALUE, so an early return closes whatever was opened. Failures become
 * error codes from GetLastError, which has to be read before another API call can change it. Saves
 * exclude each other through a separate lock file, and both taking that lock and replacing a file
 * are retried every 2 ms until a deadline. System holds no data of its own, so what passes from
 * call to call is the File and the paths.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "os.h"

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

// An open with these flags leaves others free to read, write, rename or delete the file meanwhile.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Bounds the walk in resolveLinks, so links that lead to each other end in an error and not in an
// endless loop.
constexpr int kMaxLinks = 40;

// Windows tells a missing last name from a missing folder on the way to it; both mean that the
// file is not there.
bool missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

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

Result<fs::path> System::resolveLinks(const fs::path& path) const {
    fs::path current = path;
    // Each round looks at one name, so a chain of 39 links still gets its target checked in the
    // last round, while 40 links end in the error below.
    for (int i = 0; i < kMaxLinks; ++i) {
        std::error_code error;
        bool link = fs::is_symlink(current, error);
        // A name that does not exist is a result, not a failure: a save may be about to create it.
        if (error == std::errc::no_such_file_or_directory) return current;
        if (error) return error;
        if (!link) return current;
        fs::path target = fs::read_symlink(current, error);
        if (error) return error;
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return std::make_error_code(std::errc::too_many_symbolic_link_levels);
}

Result<Status> System::status(const fs::path& path) const {
    // Access 0 asks for attributes alone, which works even while another process holds the file
    // without sharing. Without FILE_FLAG_BACKUP_SEMANTICS a folder could not be opened and would
    // come back as an error, not as Kind::other.
    File file = fileOf(::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!valid(file)) {
        if (missing(::GetLastError())) return Status{};
        return lastError();
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handleOf(file), &info)) return lastError();
    bool regular = ::GetFileType(handleOf(file)) == FILE_TYPE_DISK &&
                   !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    return Status{regular ? Kind::regular : Kind::other, info.nNumberOfLinks, 0};
}

std::error_code System::createFolders(const fs::path& folder) const {
    if (folder.empty()) return {};
    DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY)
                   ? std::error_code()
                   : std::make_error_code(std::errc::not_a_directory);
    if (folder.has_relative_path() && folder.parent_path() != folder)
        if (auto error = createFolders(folder.parent_path())) return error;
    // Another process may have made the folder since the check above, which is as good as making
    // it here.
    if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return lastError();
    return {};
}

Result<SaveLock> System::lockForSave(const fs::path& file, std::chrono::milliseconds wait) const {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // A rename cannot replace a file another handle holds open, so the lock
    // is a file of its own beside the settings file.
    fs::path lockName = file;
    lockName += L".lock";
    // status and openForWriting are virtual, so a derived System that overrides them changes these
    // checks too. A missing file passes, as the save will create it.
    auto before = status(file);
    if (!before) return before.error();
    if (before->kind == Kind::other) return std::make_error_code(std::errc::invalid_argument);
    if (before->kind == Kind::regular) {
        // A file that cannot be opened for writing is not replaced either.
        // The read-only attribute is asked for as well, since a process
        // with backup rights (or wine run as root) opens such a file.
        const DWORD attributes = ::GetFileAttributesW(file.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
            return std::make_error_code(std::errc::permission_denied);
        // Only a probe: the handle closes at the end of this block, before the wait for the lock,
        // so it cannot stand in the way of a later replace.
        auto writable = openForWriting(file);
        if (!writable) return writable.error();
    }
    for (;;) {
        SaveLock lock;
        // Share mode 0 is what makes the lock exclusive: a second open fails while this handle
        // lives. OPEN_ALWAYS also accepts a lock file that already exists, so its mere presence
        // does not block a save. Closing the handle, when the SaveLock goes, deletes the file.
        lock.file = fileOf(::CreateFileW(
            lockName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        // created stays false, because the settings file itself was not made here.
        if (valid(lock.file)) return lock;
        // Kept before GetFileAttributesW below, which can change the last error.
        const std::error_code error = lastError();
        // Held by another process, or closed by it and not yet gone; a lock
        // file that is not there at all could not be made (no right to).
        const bool held = error.value() == ERROR_SHARING_VIOLATION ||
                          (error.value() == ERROR_ACCESS_DENIED &&
                           ::GetFileAttributesW(lockName.c_str()) != INVALID_FILE_ATTRIBUTES);
        if (!held) return error;
        // Tested after an attempt, so a wait of zero still tries once.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::make_error_code(std::errc::timed_out);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

Result<std::string> System::readFile(const fs::path& path) const {
    File file = fileOf(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!valid(file)) return lastError();
    if (auto error = regularFile(file)) return error;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handleOf(file), &size)) return lastError();
    std::string contents;
    // The size is only a first guess, as the file may change during the read. The extra byte
    // leaves room for the read that finds the end: 100 bytes get a buffer of 101, the first read
    // takes 100 and the second returns 0 without the buffer growing.
    contents.resize(static_cast<std::size_t>(size.QuadPart) + 1);
    std::size_t have = 0;
    for (;;) {
        if (have == contents.size()) contents.resize(contents.size() * 2);
        // ReadFile counts in 32 bits, so a larger remainder is read in pieces of at most 1 GiB.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size() - have, 1u << 30));
        DWORD n = 0;
        if (!::ReadFile(handleOf(file), contents.data() + have, chunk, &n, nullptr))
            return lastError();
        if (n == 0) break;
        have += n;
    }
    contents.resize(have);
    return contents;
}

Result<File> System::createNew(const fs::path& path) const {
    // CREATE_NEW fails when the name is taken, and share mode 0 keeps others from opening the file
    // until it is closed, so none of them sees it half written.
    File file = fileOf(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!valid(file)) return lastError();
    return file;
}

Result<File> System::openForWriting(const fs::path& path) const {
    File file = fileOf(::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!valid(file)) return lastError();
    if (auto error = regularFile(file)) return error;
    return file;
}

std::error_code System::write(File& file, std::string_view data) const {
    while (!data.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(handleOf(file), data.data(), chunk, &n, nullptr)) return lastError();
        // A write that succeeds with no progress would repeat for ever, so it is reported as a
        // full disk.
        if (n == 0) return std::make_error_code(std::errc::no_space_on_device);
        data.remove_prefix(n);
    }
    return {};
}

std::error_code System::truncate(File& file, std::uint64_t size) const {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile cuts or extends at the current position, so the position moves first. It stays
    // at size afterwards, and the next write continues from there.
    if (!::SetFilePointerEx(handleOf(file), at, nullptr, FILE_BEGIN) ||
        !::SetEndOfFile(handleOf(file)))
        return lastError();
    return {};
}

std::error_code System::reserve(File& file, std::uint64_t size) const {
    // An allocation size below the file's length would cut it.
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(handleOf(file), &length)) return lastError();
    // With a length of 100 and a size of 80 there is nothing to reserve, and the call ends here
    // with the file untouched.
    if (size <= static_cast<std::uint64_t>(length.QuadPart)) return {};
    FILE_ALLOCATION_INFO info{};
    info.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (::SetFileInformationByHandle(handleOf(file), FileAllocationInfo, &info, sizeof info))
        return {};
    const DWORD error = ::GetLastError();
    // These codes are taken to mean that the file system cannot reserve, which counts as success;
    // others, such as a full disk, are returned.
    if (error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION ||
        error == ERROR_NOT_SUPPORTED)
        return {};
    return lastError();
}

void System::setOwner(File&, std::uint64_t, std::uint64_t) const {}

std::error_code System::setMode(File&, unsigned) const {
    return {};
}

std::error_code System::flush(File& file) const {
    if (!::FlushFileBuffers(handleOf(file))) return lastError();
    return {};
}

std::error_code System::close(File& file) const {
    // release empties the File before the result is known, so its destructor leaves the handle
    // alone even when closing fails.
    if (!::CloseHandle(reinterpret_cast<HANDLE>(file.release()))) return lastError();
    return {};
}

std::error_code System::replace(const fs::path& from, const fs::path& to) const {
    // A file that a reader has open cannot be replaced until it closes it,
    // which a load does within moments; a read-only one never can. A reader
    // that loads again and again leaves only short gaps between its opens,
    // and on a busy machine the first gap that is hit may come late: the
    // wait ends as soon as the rename succeeds, so it is long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
        if (::MoveFileExW(from.c_str(), to.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        const std::error_code error = lastError();
        const DWORD attributes = ::GetFileAttributesW(to.c_str());
        // Waiting is worthwhile only when the target exists and is not read-only. A missing target
        // or another error, such as a missing source, is returned at once.
        const bool busy =
            (error.value() == ERROR_ACCESS_DENIED || error.value() == ERROR_SHARING_VIOLATION) &&
            attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_READONLY);
        if (!busy || std::chrono::steady_clock::now() >= deadline) return error;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::error_code System::flushFolder(const fs::path& file) const {
    const fs::path folder = file.parent_path().empty() ? fs::path(L".") : file.parent_path();
    // Opening a folder needs FILE_FLAG_BACKUP_SEMANTICS, and FlushFileBuffers needs write access
    // to the handle.
    File handle =
        fileOf(::CreateFileW(folder.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // Where the folder cannot be opened for it, MOVEFILE_WRITE_THROUGH is
    // all there is.
    if (!valid(handle)) return {};
    if (::FlushFileBuffers(handleOf(handle))) return {};
    const DWORD error = ::GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION) return {};
    return lastError();
}

std::error_code System::remove(const fs::path& path) const {
    if (!::DeleteFileW(path.c_str())) return lastError();
    return {};
}

std::uint64_t System::processId() const {
    return ::GetCurrentProcessId();
}

bool System::processRunning(std::uint64_t pid) const {
    // The cast to DWORD below would wrap a larger number onto an unrelated process: 0x100000004
    // would become 4.
    if (pid > 0xFFFFFFFFu) return false;
    HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // OpenProcess gives ERROR_INVALID_PARAMETER for an id that no process has. Another error, such
    // as access denied, means that the process is there but may not be opened.
    if (!process) return ::GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    // A process that has ended can still be opened while someone holds a handle to it, so the exit
    // code decides.
    bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
}

const System& native() {
    // Built on the first call, once even when several threads arrive together, and shared by every
    // caller.
    static const System system;
    return system;
}

}  // namespace velmora::os
