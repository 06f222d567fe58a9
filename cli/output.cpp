#include "output.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <string_view>

namespace velmora::filter {
namespace {

// The process number in `name` when it is a temporary file that
// createBeside made for the file whose prefix without its number is
// `stem`: "<stem><pid>." and up to six letters or digits.
std::optional<std::uint64_t> temporaryOwner(std::string_view name, std::string_view stem) {
    if (!name.starts_with(stem)) return std::nullopt;
    name.remove_prefix(stem.size());
    std::size_t dot = name.find('.');
    if (dot == 0 || dot > 19 || dot == std::string_view::npos || name[0] == '0')
        return std::nullopt;
    std::uint64_t pid = 0;
    for (char c : name.substr(0, dot)) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + static_cast<std::uint64_t>(c - '0');
    }
    std::string_view rest = name.substr(dot + 1);
    if (rest.empty() || rest.size() > 6) return std::nullopt;
    for (char c : rest)
        if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
    return pid;
}

// A run killed where no handler could run (SIGKILL, a power loss) leaves
// its temporary file beside FILE. Those of processes that are gone are
// removed, and so are those with this process's number, reused from a dead
// one, as this run has made none yet.
void removeStaleTemporaries(const std::string& target, const sys::System& system) {
    std::string stem = sys::temporaryPrefix(target, 0);
    stem.resize(stem.size() - 2);  // without "0."
    for (const std::string& name : system.namesBeside(target)) {
        std::optional<std::uint64_t> pid = temporaryOwner(name, stem);
        if (pid && (*pid == system.processId() || !system.processRunning(*pid)))
            system.remove(name);
    }
}

}  // namespace

Output::Output(const std::optional<std::string>& file, const sys::System& system)
    : system_(system) {
    if (!file) return;
    name_ = *file;
    if (std::optional<int> fd = system_.descriptorNamed(*file)) {
        fd_ = *fd;
        return;
    }
    std::optional<std::string> target = system_.followLinks(*file);
    if (!target) throw RunError(name_ + ": " + sys::describe(errno));
    target_ = *target;
    std::optional<sys::FileId> existing = system_.identify(target_);
    if (existing && !existing->regular) {
        fd_ = system_.openForWriting(target_);
        if (fd_ < 0) throw RunError(name_ + ": " + sys::describe(errno));
        opened_ = true;
        return;
    }
    // A file that cannot be written, read-only to its owner say, is
    // not replaced either.
    if (existing) {
        int probe = system_.openForWriting(target_);
        if (probe < 0) throw RunError(name_ + ": " + sys::describe(errno));
        system_.close(probe);
    }
    removeStaleTemporaries(target_, system_);
    std::string temporary;
    fd_ = system_.createBeside(target_, temporary);
    if (fd_ < 0) throw RunError(name_ + ": " + sys::describe(errno));
    opened_ = true;
    temporary_ = temporary;
    system_.removeIfInterrupted(temporary);
}

Output::~Output() {
    discard();
}

void Output::write(const char* data, std::size_t size) {
    if (system_.writeAll(fd_, data, size)) return;
    if (errno == EPIPE) throw ReaderGone{};
    throw RunError(name_ + ": " + sys::describe(errno));
}

void Output::commit() {
    if (!temporary_) return;
    // FILE's permissions once the text is in: a write by a user who may not
    // set IDs on any file clears the set-ID bits.
    bool done = system_.copyPermissions(fd_, target_);
    int error = errno;
    if (done) {
        done = system_.flush(fd_);
        error = errno;
    }
    // Before the rename: Windows renames no open file. A network file
    // system may report a failed write only here.
    opened_ = false;
    if (!system_.close(fd_) && done) {
        done = false;
        error = errno;
    }
    if (done && !system_.replace(*temporary_, target_)) {
        done = false;
        error = errno;
    }
    if (!done) system_.remove(*temporary_);
    system_.removeIfInterrupted("");
    temporary_.reset();
    if (done && !system_.flushFolder(target_)) {
        done = false;  // in place, but a power loss could still bring the old file back
        error = errno;
    }
    if (!done) throw RunError(name_ + ": " + sys::describe(error));
}

void Output::discard() {
    if (opened_) system_.close(fd_);
    opened_ = false;
    if (temporary_) {
        system_.remove(*temporary_);
        system_.removeIfInterrupted("");
    }
    temporary_.reset();
}

}  // namespace velmora::filter
