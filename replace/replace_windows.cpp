#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "replace.h"
#include "replace_shared.h"
#include "windows_api.h"
#include "windows_text.h"

namespace velmora::replace {

std::optional<int> descriptorNamed(std::string_view) {
    return std::nullopt;
}

namespace {

namespace fs = std::filesystem;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int kMaxLinks = 40;

using detail::newTemporaryName;
using detail::stemFor;
using windows::widen;

// The errno value of the last failed Windows call, as the messages of both
// users of the library are worded from errno values.
std::error_code lastError() {
    int value;
    switch (::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            value = ENOENT;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            value = EACCES;
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            value = ENOSPC;
            break;
        case ERROR_NOT_SAME_DEVICE:
            value = EXDEV;
            break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            value = EEXIST;
            break;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            value = EPIPE;
            break;
        default:
            value = EIO;
    }
    return {value, std::generic_category()};
}

using detail::error;

// A handle, closed when it goes.
struct Handles {
    static HANDLE none() { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE handle) { ::CloseHandle(handle); }
};
using Handle = detail::Owned<Handles>;

enum class Kind { missing, regular, other };

struct Status {
    Kind kind = Kind::missing;
    DWORD links = 0;
};

std::optional<Status> statusOf(const fs::path& path) {
    Handle file(::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        DWORD e = ::GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return Status{};
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) {
        // A console or a device such as NUL has no file information.
        return Status{Kind::other, 1};
    }
    bool regular = ::GetFileType(file.get()) == FILE_TYPE_DISK &&
                   !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    return Status{regular ? Kind::regular : Kind::other, info.nNumberOfLinks};
}

// `path` with every symbolic link along the final name followed.
std::optional<fs::path> resolveLinks(const fs::path& path, std::error_code& failure) {
    fs::path current = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        std::error_code e;
        bool link = fs::is_symlink(current, e);
        if (e == std::errc::no_such_file_or_directory || (!e && !link)) return current;
        if (e) {
            failure = e;
            return std::nullopt;
        }
        fs::path target = fs::read_symlink(current, e);
        if (e) {
            failure = e;
            return std::nullopt;
        }
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    failure = error(std::errc::too_many_symbolic_link_levels);
    return std::nullopt;
}

std::error_code createFolders(const fs::path& folder) {
    if (folder.empty()) return {};
    DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? std::error_code()
                                                       : error(std::errc::not_a_directory);
    if (folder.has_relative_path() && folder.parent_path() != folder)
        if (auto e = createFolders(folder.parent_path())) return e;
    if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return lastError();
    return {};
}

bool processRunning(std::uint64_t pid) {
    if (pid == 0 || pid > 0xFFFFFFFFu) return false;
    HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return ::GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
}

// A run killed outright leaves its temporary: those of this exact shape
// whose process is gone (or has this process's number, reused) are
// removed. The folder is searched for the shape only, not listed whole.
void removeStaleTemporaries(const fs::path& file) {
    const std::wstring stem = stemFor<wchar_t>(file.filename().wstring());
    const fs::path folder = file.parent_path();
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((folder / (stem + L"*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    const std::uint64_t self = ::GetCurrentProcessId();
    do {
        auto pid = detail::temporaryOwner<wchar_t>(found.cFileName, stem);
        if (!pid || (*pid != self && processRunning(*pid))) continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        ::DeleteFileW((folder / found.cFileName).c_str());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

// Up to `want` bytes of `file` from where it stands, for readWhole.
std::error_code readAt(HANDLE file, char* at, std::size_t want, std::size_t, std::size_t& got) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(want, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(file, at, chunk, &n, nullptr)) return lastError();
    got = n;
    return {};
}

bool writeAll(HANDLE handle, std::string_view data) {
    while (!data.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(handle, data.data(), chunk, &n, nullptr)) return false;
        if (n == 0) {
            ::SetLastError(ERROR_DISK_FULL);
            return false;
        }
        data.remove_prefix(n);
    }
    return true;
}

using detail::Mode;

}  // namespace

struct Replacement::State {
    Mode mode = Mode::direct;
    fs::path file;       // the file the links led to
    fs::path temporary;  // while it has a name to remove
    Handle target;       // the file, open for writing in place while committed
    Handle out;          // where writes go: the temporary, or the target (direct)
    Handle lock;         // "<file>.lock", gone on close
    std::uint64_t written = 0;
};

namespace detail {

Mode modeOf(const Replacement::State& state) {
    return state.mode;
}

std::error_code append(Replacement::State& state, std::string_view data) {
    if (!writeAll(state.out.get(), data)) return lastError();
    state.written += data.size();
    return {};
}

}  // namespace detail

std::error_code Replacement::open(const std::string& path, const Options& options) {
    discard();
    if (path.empty()) return error(std::errc::no_such_file_or_directory);
    auto s = std::make_unique<State>();
    std::error_code failure;
    std::optional<fs::path> file = resolveLinks(fs::path(widen(path)), failure);
    if (!file) return failure;
    s->file = *file;
    if (options.createFolders)
        if (auto e = createFolders(s->file.parent_path())) return e;
    std::optional<Status> status = statusOf(s->file);
    if (!status) return lastError();
    if (status->kind == Kind::other) {
        if (options.regularOnly) return error(std::errc::invalid_argument);
        // A device or a pipe (NUL, CON): written into as it is.
        s->out.reset(::CreateFileW(s->file.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!s->out) return lastError();
        s->mode = Mode::direct;
        state_ = std::move(s);
        return {};
    }
    if (status->kind == Kind::regular) {
        // The read-only attribute is asked for as well, since a process
        // with backup rights (or wine run as root) opens such a file.
        const DWORD attributes = ::GetFileAttributesW(s->file.c_str());
        if (options.refuseReadOnly && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_READONLY))
            return error(std::errc::permission_denied);
        // A file that cannot be opened for writing is not replaced either.
        // Not kept open: a rename cannot replace a file a handle holds.
        Handle writable(::CreateFileW(s->file.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!writable) return lastError();
    }
    if (options.lockWait.count() > 0) {
        // The lock is a file of its own beside the file, for the same reason.
        const auto deadline = std::chrono::steady_clock::now() + options.lockWait;
        fs::path lockName = s->file;
        lockName += L".lock";
        for (;;) {
            s->lock.reset(::CreateFileW(
                lockName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                nullptr));
            if (s->lock) break;
            const DWORD e = ::GetLastError();
            // Held by another process, or closed by it and not yet gone; a
            // lock file that is not there at all could not be made.
            const bool held = e == ERROR_SHARING_VIOLATION ||
                              (e == ERROR_ACCESS_DENIED &&
                               ::GetFileAttributesW(lockName.c_str()) != INVALID_FILE_ATTRIBUTES);
            if (!held) return lastError();
            if (std::chrono::steady_clock::now() >= deadline) return error(std::errc::timed_out);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The holder may have put a new file in place meanwhile.
        status = statusOf(s->file);
        if (!status) return lastError();
        if (status->kind == Kind::other) return error(std::errc::invalid_argument);
    }
    s->mode = status->kind == Kind::missing ? Mode::create
              : status->links > 1           ? Mode::inPlace
                                            : Mode::rename;
    if (s->mode != Mode::inPlace) removeStaleTemporaries(s->file);
    const std::wstring fileName = s->file.filename().wstring();
    const DWORD flags =
        FILE_ATTRIBUTE_NORMAL | (s->mode == Mode::inPlace ? FILE_FLAG_DELETE_ON_CLOSE : 0);
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path name =
            s->file.parent_path() / newTemporaryName<wchar_t>(fileName, ::GetCurrentProcessId());
        s->out.reset(::CreateFileW(
            name.c_str(), GENERIC_WRITE | (s->mode == Mode::inPlace ? GENERIC_READ : 0),
            s->mode == Mode::inPlace ? FILE_SHARE_DELETE : 0, nullptr, CREATE_NEW, flags, nullptr));
        if (s->out) {
            if (s->mode != Mode::inPlace) s->temporary = name;
            state_ = std::move(s);
            return {};
        }
        if (::GetLastError() != ERROR_FILE_EXISTS) return lastError();
    }
    return error(std::errc::file_exists);
}

std::error_code Replacement::readExisting(std::string& contents, std::size_t limit) {
    contents.clear();
    if (!state_ || state_->mode == Mode::direct || state_->mode == Mode::create) return {};
    Handle file(::CreateFileW(state_->file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return lastError();
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) return lastError();
    return detail::readWhole(contents, static_cast<std::uint64_t>(size.QuadPart), limit,
                             std::bind_front(readAt, file.get()));
}

namespace detail {

// A device or a pipe (NUL, CON): only closed, by the discard after.
std::error_code commitDirect(Replacement::State&, const Steps& steps) {
    if (auto e = steps.before(Step::close)) return e;
    return {};
}

// A file with other hard links: the temporary copied over it.
std::error_code commitInPlace(Replacement::State& s, const Steps& steps) {
    s.target.reset(::CreateFileW(s.file.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!s.target) return lastError();
    HANDLE file = s.target.get();
    // Room first, so that a full disk fails before a byte is written
    // over. An allocation size below the file's length would cut it.
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(file, &length)) return lastError();
    if (s.written > static_cast<std::uint64_t>(length.QuadPart)) {
        FILE_ALLOCATION_INFO info{};
        info.AllocationSize.QuadPart = static_cast<LONGLONG>(s.written);
        if (!::SetFileInformationByHandle(file, FileAllocationInfo, &info, sizeof info)) {
            const DWORD e = ::GetLastError();
            if (e != ERROR_INVALID_PARAMETER && e != ERROR_INVALID_FUNCTION &&
                e != ERROR_NOT_SUPPORTED)
                return lastError();
        }
    }
    if (auto e = steps.before(Step::write)) return e;
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(s.out.get(), start, nullptr, FILE_BEGIN) ||
        !::SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
        return lastError();
    std::vector<char> buffer(1 << 20);
    for (std::uint64_t left = s.written; left > 0;) {
        DWORD n = 0;
        DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(left, buffer.size()));
        if (!::ReadFile(s.out.get(), buffer.data(), want, &n, nullptr)) return lastError();
        if (n == 0) return error(std::errc::io_error);
        if (!writeAll(file, {buffer.data(), n})) return lastError();
        left -= n;
    }
    if (!::SetEndOfFile(file)) return lastError();
    if (auto e = steps.before(Step::sync)) return e;
    if (!::FlushFileBuffers(file)) return lastError();
    if (auto e = steps.before(Step::close)) return e;
    if (!::CloseHandle(s.target.release())) return lastError();
    return {};
}

// A new file, or one with one name: the temporary renamed over it.
std::error_code commitRenamed(Replacement::State& s, const Steps& steps) {
    if (auto e = steps.before(Step::sync)) return e;
    if (!::FlushFileBuffers(s.out.get())) return lastError();
    if (auto e = steps.before(Step::close)) return e;
    // Windows renames no open file, nor over one this process holds open.
    if (!::CloseHandle(s.out.release())) return lastError();
    s.target.reset();
    if (auto e = steps.before(Step::rename)) return e;
    // A file that a reader has open cannot be replaced until it closes it,
    // which a load does within moments; a read-only one never can. A reader
    // that loads again and again leaves only short gaps between its opens,
    // and on a busy machine the first gap that is hit may come late: the
    // wait ends as soon as the rename succeeds, so it is long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!::MoveFileExW(s.temporary.c_str(), s.file.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD e = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(s.file.c_str());
        const bool busy = (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION) &&
                          attributes != INVALID_FILE_ATTRIBUTES &&
                          !(attributes & FILE_ATTRIBUTE_READONLY);
        if (!busy || std::chrono::steady_clock::now() >= deadline) {
            ::SetLastError(e);
            return lastError();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    s.temporary.clear();
    if (auto e = steps.before(Step::syncFolder)) return e;
    const fs::path folder = s.file.parent_path().empty() ? fs::path(L".") : s.file.parent_path();
    Handle handle(::CreateFileW(folder.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // Where the folder cannot be opened for it, MOVEFILE_WRITE_THROUGH is
    // all there is.
    if (handle && !::FlushFileBuffers(handle.get())) {
        const DWORD e = ::GetLastError();
        if (e != ERROR_ACCESS_DENIED && e != ERROR_INVALID_FUNCTION) return lastError();
    }
    return {};
}

}  // namespace detail

void Replacement::discard() {
    if (!state_) return;
    State& s = *state_;
    s.out.reset();
    if (!s.temporary.empty()) ::DeleteFileW(s.temporary.c_str());
    state_.reset();
}

Replacement::Replacement(const Steps& steps) : steps_(steps) {}

Replacement::~Replacement() {
    discard();
}

}  // namespace velmora::replace
