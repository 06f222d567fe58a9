#include "output.h"

#include <cerrno>

namespace velmora::filter {

Output::Output(const std::optional<std::string>& file, const sys::System& system)
    : system_(system) {
    if (!file) return;
    name_ = *file;
    if (std::optional<int> fd = system_.descriptorNamed(*file)) {
        fd_ = *fd;
        return;
    }
    target_ = system_.followLinks(*file);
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
    std::string temporary;
    fd_ = system_.createBeside(target_, temporary);
    if (fd_ < 0) throw RunError(name_ + ": " + sys::describe(errno));
    opened_ = true;
    temporary_ = temporary;
    system_.removeIfInterrupted(temporary);
    if (!system_.copyPermissions(fd_, target_)) {
        int error = errno;
        discard();
        throw RunError(name_ + ": " + sys::describe(error));
    }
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
    bool done = system_.flush(fd_);
    int error = errno;
    system_.close(fd_);  // before the rename: Windows renames no open file
    opened_ = false;
    if (done && !system_.replace(*temporary_, target_)) {
        done = false;
        error = errno;
    }
    if (!done) system_.remove(*temporary_);
    system_.removeIfInterrupted("");
    temporary_.reset();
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
