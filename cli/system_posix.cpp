#include <fcntl.h>
#include <langinfo.h>
#include <pthread.h>
#include <sched.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "system.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace velmora::filter::sys {

std::vector<std::string> commandLine(int argc, char** argv) {
    return {argv + 1, argv + argc};
}

void prepareStandardStreams() {
    for (int fd : {kStandardInput, kStandardOutput, kStandardError}) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor is `fd` itself.
        ::open("/dev/null", fd == kStandardInput ? O_WRONLY : O_RDONLY);
    }
}

int processorNow() {
#ifdef __linux__
    return sched_getcpu();
#else
    return -1;
#endif
}

void keepOff(int processor) {
#ifdef __linux__
    cpu_set_t allowed;
    if (processor < 0 || sched_getaffinity(0, sizeof allowed, &allowed) != 0 ||
        CPU_COUNT(&allowed) < 2)
        return;
    CPU_CLR(processor, &allowed);
    sched_setaffinity(0, sizeof allowed, &allowed);
#else
    (void)processor;
#endif
}

void letAnywhere(std::thread& thread) {
#ifdef __linux__
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        pthread_setaffinity_np(thread.native_handle(), sizeof allowed, &allowed);
#else
    (void)thread;
#endif
}

namespace {

// The whole pages in `size` bytes at `start`.
std::span<char> wholePages(void* start, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t first = (at + page - 1) / page * page;
    const std::uintptr_t end = std::max(first, (at + size) / page * page);
    return {reinterpret_cast<char*>(first), end - first};
}

}  // namespace

std::span<char> heapAhead(std::size_t bytes) {
#ifdef __GLIBC__
    // The largest threshold glibc takes for giving a block a mapping of its
    // own, below which blocks are cut from the heap (a 32-bit glibc refuses
    // it, and nothing is done there).
    constexpr std::size_t kLargest = 32 * 1024 * 1024;
    static const bool kept = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargest)) == 1 &&
                             mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kLargest)) == 1;
    if (!kept) return {};
    bytes = std::min(bytes, kLargest - 1);
    void* block = std::malloc(bytes);
    if (!block) return {};
    const std::span<char> pages = wholePages(block, bytes);
    // Freed, the block goes back to the top of the heap, which the next
    // blocks are cut from.
    std::free(block);
    return pages;
#else
    (void)bytes;
    return {};
#endif
}

void capThreadStacks(std::size_t bytes) {
#ifdef __GLIBC__
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0) return;
    std::size_t size = 0;
    if (pthread_attr_getstacksize(&attributes, &size) == 0 && size > bytes &&
        pthread_attr_setstacksize(&attributes, bytes) == 0)
        pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
#else
    (void)bytes;
#endif
}

void mapPages(std::span<char> memory) {
#ifdef MADV_POPULATE_WRITE
    const std::span<char> pages = wholePages(memory.data(), memory.size());
    if (!pages.empty()) ::madvise(pages.data(), pages.size(), MADV_POPULATE_WRITE);
#else
    (void)memory;
#endif
}

bool localeIsUtf8() {
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return true;
    // A locale that is not installed leaves the C one in force, though its
    // name (en_US.UTF-8) still says what the user's terminal and files hold.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        std::string_view name(value);
        std::size_t dot = name.find('.');
        if (dot == std::string_view::npos) return false;
        std::string_view codeset = name.substr(dot + 1, name.find('@', dot) - dot - 1);
        return strcasecmp(std::string(codeset).c_str(), "UTF-8") == 0 ||
               strcasecmp(std::string(codeset).c_str(), "utf8") == 0;
    }
    return false;
}

int System::openForReading(const std::string& name) const {
    return ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
}

bool System::close(int fd) const {
    // Linux frees the descriptor even when close is interrupted: no retry.
    return ::close(fd) == 0 || errno == EINTR;
}

std::ptrdiff_t System::read(int fd, char* buffer, std::size_t size) const {
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool System::writeAll(int fd, const char* data, std::size_t size) const {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

FileId idOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            S_ISREG(st.st_mode)};
}

}  // namespace

std::optional<FileId> System::identify(int fd) const {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return idOf(st);
}

std::optional<FileId> System::identify(const std::string& name) const {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return std::nullopt;
    return idOf(st);
}

}  // namespace velmora::filter::sys
