// Child processes, one body per platform: fork and exec on Linux (so that the
// child can drop root first), CreateProcessW on Windows.
#include <stdexcept>
#include <string>

#include "support.h"

#ifdef _WIN32
#include <algorithm>
#include <chrono>
#include <thread>

#include "windows_text.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// POSIX leaves it to the program to declare this; the child's environment is copied from it below.
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace support {

#ifdef _WIN32

namespace {

using velmora::windows::widen;

// Quotes one argument the way CommandLineToArgvW and the C runtime split the
// command line: backslashes count only before a quote.
std::wstring quoted(const std::wstring& arg) {
    // An empty argument still needs its quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    // Each pass takes a run of backslashes and the character after it. A run before a quote is
    // doubled, plus one to escape the quote: a\"b becomes "a\\\"b". A run before another character
    // stays as it is, so "C:\my dir" keeps its single backslash.
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') ++it, ++backslashes;
        if (it == arg.end()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        out += *it;
    }
    return out + L"\"";
}

// The inherited environment with `overrides` set, sorted by name without
// regard to case, as CreateProcessW expects.
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::wstring> entries;
    auto overridden = [&](const std::wstring& entry) {
        // The search starts at 1 because Windows keeps entries such as =C:=C:\dir, whose name
        // itself begins with an equals sign.
        std::size_t eq = entry.find(L'=', 1);
        for (auto& [name, value] : overrides) {
            std::wstring wide = widen(name);
            // Comparing lengths first keeps an override of PATH from removing PATHEXT.
            if (eq == wide.size() && ::_wcsnicmp(entry.c_str(), wide.c_str(), eq) == 0) return true;
        }
        return false;
    };
    wchar_t* inherited = ::GetEnvironmentStringsW();
    // The block is a run of NUL-terminated strings closed by an empty one, which is where the loop
    // stops.
    for (const wchar_t* p = inherited; *p; p += std::wcslen(p) + 1)
        if (!overridden(p)) entries.emplace_back(p);
    ::FreeEnvironmentStringsW(inherited);
    for (auto& [name, value] : overrides) entries.push_back(widen(name) + L"=" + widen(value));
    std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return ::_wcsicmp(a.c_str(), b.c_str()) < 0;
    });
    std::wstring block;
    for (auto& entry : entries) block += entry + L'\0';
    // The extra NUL is the empty string that ends the block.
    return block + L'\0';
}

void readAll(HANDLE from, std::string& into) {
    char buffer[65536];
    DWORD got = 0;
    // ReadFile fails once the last write end is closed and the pipe is drained; that is the
    // ordinary way out.
    while (::ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0)
        into.append(buffer, got);
}

}  // namespace

ProcessResult runProcess(const fs::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
    // Every handle starts private; the child's three ends are then made
    // inheritable and named in its handle list, so that a child another
    // thread starts at the same time gets none of them (it would keep a pipe
    // open, and the reader here would wait for it to end).
    HANDLE inRead, inWrite, outRead = nullptr, outWrite = nullptr, errRead, errWrite;
    ::CreatePipe(&inRead, &inWrite, nullptr, 0);
    ::CreatePipe(&errRead, &errWrite, nullptr, 0);
    // A duplicate is made so that the caller's own handle is neither closed nor made inheritable
    // below. outRead then stays null and result.out stays empty.
    if (options.stdoutTo)
        ::DuplicateHandle(::GetCurrentProcess(), *options.stdoutTo, ::GetCurrentProcess(),
                          &outWrite, 0, FALSE, DUPLICATE_SAME_ACCESS);
    else
        ::CreatePipe(&outRead, &outWrite, nullptr, 0);
    HANDLE inherited[] = {inRead, outWrite, errWrite};
    for (HANDLE h : inherited) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    // The program's path goes first because the child takes the first item as argv[0].
    std::wstring commandLine = quoted(program.wstring());
    for (auto& arg : args) commandLine += L" " + quoted(widen(arg));
    std::wstring environment = environmentBlock(options.env);
    // The first call is expected to fail; it only stores the needed size in listSize.
    SIZE_T listSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> list(listSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    ::InitializeProcThreadAttributeList(attributes, 1, 0, &listSize);
    ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                sizeof inherited, nullptr, nullptr);
    STARTUPINFOEXW startup{};
    // The size is that of the extended structure, which EXTENDED_STARTUPINFO_PRESENT promises to
    // CreateProcessW.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inRead;
    startup.StartupInfo.hStdOutput = outWrite;
    startup.StartupInfo.hStdError = errWrite;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process{};
    BOOL started = FALSE;
    DWORD startError = 0;
    // Under wine, with many processes starting at once, a start can fail
    // with ERROR_INTERNAL_ERROR and succeed when tried again.
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        // The waits are 200, 400, 600 and 800 ms, two seconds in all before giving up.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
        // Inheritance has to be on for the handle list to work; the list then narrows it to the
        // three ends. CreateProcessW may write to the command line, so it gets a mutable buffer.
        started = ::CreateProcessW(
            program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
            CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
            environment.data(), nullptr, &startup.StartupInfo, &process);
        // Read at once, before another call can replace it.
        startError = ::GetLastError();
        if (!started && startError != ERROR_INTERNAL_ERROR) break;
    }
    ::DeleteProcThreadAttributeList(attributes);
    ::CloseHandle(inRead);
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    if (!started) {
        for (HANDLE h : {inWrite, outRead, errRead})
            if (h) ::CloseHandle(h);
        throw std::runtime_error("cannot start " + program.string() + ": error " +
                                 std::to_string(startError));
    }

    ProcessResult result;
    // Three threads, so that a child that fills one pipe while the test is
    // still writing its input does not wait forever.
    std::thread writer([&] {
        const char* p = options.input.data();
        std::size_t left = options.input.size();
        DWORD wrote = 0;
        // Pieces of at most 1 MiB keep the length within a DWORD. If the child has closed its
        // input, WriteFile fails and the rest is dropped; closing the handle afterwards is what
        // gives the child its end of file.
        while (left > 0 &&
               ::WriteFile(inWrite, p, static_cast<DWORD>(std::min<std::size_t>(left, 1 << 20)),
                           &wrote, nullptr))
            p += wrote, left -= wrote;
        ::CloseHandle(inWrite);
    });
    std::thread outReader([&] {
        if (outRead) readAll(outRead, result.out);
    });
    // This can only end because the parent has closed its own copy of the write end above.
    readAll(errRead, result.err);
    // Both threads use locals of this function by reference, so they must finish before it
    // returns.
    outReader.join();
    writer.join();
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    // Codes with the top bit set come out negative: 0xC0000005 becomes -1073741819.
    result.exitCode = static_cast<int>(code);
    for (HANDLE h : {process.hProcess, process.hThread, outRead, errRead})
        if (h) ::CloseHandle(h);
    return result;
}

#else

namespace {

constexpr uid_t kNobody = 65534;

// The group goes first, since after setuid the process may no longer change it. Without root there
// is nothing to drop, and that counts as success.
bool dropRoot() {
    return ::geteuid() != 0 || (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0);
}

// Only one branch applies, and the other field keeps its default: exit code 3 gives {3, 0}, death
// by signal 9 gives {-1, 9}.
ProcessResult fromStatus(int status) {
    ProcessResult result;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// A pipe whose ends are not inherited across exec.
void makePipe(int fds[2]) {
    // The flag is set as the pipe is made, so a fork in another thread cannot slip in between.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

// Feeds `input` to the child and collects its output, whichever the child
// is ready for, so that neither side waits on a full pipe.
void exchange(int in, const std::string& input, int out, std::string& outText, int err,
              std::string& errText) {
    std::size_t written = 0;
    // With nothing to send, closing now gives the child its end of file.
    if (input.empty()) ::close(in), in = -1;
    // Poll reports room for some bytes, not for all of them. A blocking write could stall here
    // while the child waits for its output to be read.
    if (in >= 0) ::fcntl(in, F_SETFL, O_NONBLOCK);
    char buffer[65536];
    // A finished stream is marked with -1, which poll skips, so the loop ends when all three are
    // closed.
    while (in >= 0 || out >= 0 || err >= 0) {
        pollfd fds[3] = {{in, POLLOUT, 0}, {out, POLLIN, 0}, {err, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        // Any event counts, not just POLLOUT: a closed read end shows as POLLERR, and the write
        // then fails with EPIPE.
        if (in >= 0 && fds[0].revents) {
            ssize_t n = ::write(in, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // A child that stops reading early (EPIPE) simply gets no more.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                ::close(in), in = -1;
        }
        std::pair<int*, std::string*> readers[] = {{&out, &outText}, {&err, &errText}};
        for (int i = 0; i < 2; ++i) {
            auto [fd, text] = readers[i];
            // A hang-up without data also gets through, so that read can return 0 and the
            // descriptor is closed.
            if (*fd < 0 || !fds[i + 1].revents) continue;
            ssize_t n = ::read(*fd, buffer, sizeof buffer);
            if (n > 0)
                text->append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                ::close(*fd), *fd = -1;
        }
    }
}

}  // namespace

ProcessResult runProcess(const fs::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
    // Everything the child needs is built before fork: it only calls what is
    // safe between fork and exec.
    std::vector<std::string> argStrings{program.string()};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers reach into argStrings, which must not change from here until exec.
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        bool overridden = false;
        // The equals sign must follow the name directly: overriding PATH drops PATH=/bin but keeps
        // PATHS=x.
        for (auto& [name, value] : options.env)
            overridden |= entry.size() > name.size() && entry.substr(0, name.size()) == name &&
                          entry[name.size()] == '=';
        if (!overridden) envStrings.emplace_back(entry);
    }
    for (auto& [name, value] : options.env) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    bool unprivileged = options.unprivileged;
    int stdoutTo = options.stdoutTo.value_or(-1);

    int in[2], out[2], err[2], failed[2];
    makePipe(in);
    makePipe(out);
    makePipe(err);
    // Reports a failed start. A successful exec closes the child's end with nothing written, so
    // the parent reads 0 bytes; a failure sends one errno value.
    makePipe(failed);
    // The test process must outlive a child that closes its input early.
    struct sigaction ignore {
    }, previous{};
    // With the signal ignored, a write to a closed pipe fails with EPIPE instead. Ignoring would
    // survive exec, so the child restores the default first.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);

    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        int error = 0;
        // The copies dup2 makes do not carry close-on-exec, so they stay open in the program while
        // the original pipe ends close.
        if (::dup2(in[0], STDIN_FILENO) < 0 ||
            ::dup2(stdoutTo >= 0 ? stdoutTo : out[1], STDOUT_FILENO) < 0 ||
            ::dup2(err[1], STDERR_FILENO) < 0)
            error = errno;
        else if (unprivileged && !dropRoot())
            error = errno;
        else
            ::execve(argv[0], argv.data(), envp.data());
        // Reached only on failure, since a successful execve does not return.
        if (!error) error = errno;
        // Tells the parent why the program did not start.
        [[maybe_unused]] ssize_t n = ::write(failed[1], &error, sizeof error);
        ::_exit(127);
    }
    // The parent must let go of the child's ends, or its reads would never see end of file.
    for (int fd : {in[0], out[1], err[1], failed[1]}) ::close(fd);
    if (pid < 0) {
        int error = errno;
        for (int fd : {in[1], out[0], err[0], failed[0]}) ::close(fd);
        ::sigaction(SIGPIPE, &previous, nullptr);
        throw std::runtime_error(std::string("fork: ") + std::strerror(error));
    }

    ProcessResult result;
    exchange(in[1], options.input, out[0], result.out, err[0], result.err);
    int childError = 0;
    ssize_t got = ::read(failed[0], &childError, sizeof childError);
    ::close(failed[0]);
    int status = 0;
    // The child is reaped before a failed start is thrown, so no zombie is left.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
    if (got == sizeof childError)
        throw std::runtime_error("cannot start " + program.string() + ": " +
                                 std::strerror(childError));
    ProcessResult ended = fromStatus(status);
    result.exitCode = ended.exitCode;
    result.signal = ended.signal;
    return result;
}

int runUnprivileged(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(dropRoot() ? body() : 100);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

#endif

}  // namespace support
