// Where the filter's converted text goes: standard output, or with -o FILE
// a new file beside FILE that takes FILE's place only once everything is
// written (keeping FILE's permissions, and through a symbolic link). A FILE
// that is a device or a pipe, or names an open descriptor (/dev/stdout,
// /dev/fd/N), cannot be replaced: it is written into as it is open.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "system.h"

namespace velmora::filter {

// A failure of the run itself, already worded: "FILE: cause".
struct RunError : std::runtime_error {
    using runtime_error::runtime_error;
};

// The reader of the output has gone (a closed pipe whose SIGPIPE is
// ignored): nothing more to say to anyone.
struct ReaderGone {};

class Output {
public:
    // Standard output when `file` is empty. A FILE that exists but cannot
    // be written (read-only to its owner, say) is refused and kept; so is
    // one whose folder takes no new file. The temporary files that runs
    // which died left beside FILE are removed first. Throws RunError.
    explicit Output(const std::optional<std::string>& file,
                    const sys::System& system = sys::native());
    // A new file not put in place is removed.
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Writes all of `data`, or throws RunError (ReaderGone for a pipe whose
    // reader has gone). Called from one thread at a time.
    void write(const char* data, std::size_t size);

    // Puts the written file in place of FILE, durably: the file is given
    // FILE's permissions, synced and closed, renamed into place, and the
    // folder synced. A failure
    // before the rename removes the new file; any failure throws RunError.
    // Nothing may be written after it.
    void commit();

private:
    // Closes what the output opened, and removes a new file not put in place.
    void discard();

    const sys::System& system_;
    std::string name_ = "standard output";
    std::string target_;
    int fd_ = sys::kStandardOutput;
    bool opened_ = false;                   // fd_ is a file of ours to close
    std::optional<std::string> temporary_;  // the new file, while it is not in place
};

}  // namespace velmora::filter
