// Where the filter's converted text goes: standard output, or with -o FILE
// the replace library's temporary, which takes FILE's place only once
// everything is written (see replace.h: FILE's permissions, owner and group
// kept, a symbolic link followed only as the kernel's protected-links rule
// would follow it and to a file its owner may write, a file of another or
// with other hard links written in place). A FILE that is a device or a
// pipe, or names an open descriptor (/dev/stdout, /dev/stderr, /dev/fd/N),
// cannot be replaced: it is written into as it is open.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "replace.h"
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
    // one whose folder takes no new file. Throws RunError. `steps` sees
    // (and may fail) each step of the replacement.
    explicit Output(const std::optional<std::string>& file,
                    const replace::Steps& steps = replace::noFaults());
    // A new file not put in place is removed.
    ~Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Writes all of `data`, or throws RunError (ReaderGone for a pipe whose
    // reader has gone). Called from one thread at a time.
    void write(const char* data, std::size_t size);

    // Puts the written file in place of FILE, durably; any failure throws
    // RunError, and leaves FILE as it was and no temporary behind. Nothing
    // may be written after it.
    void commit();

private:
    std::string name_ = "standard output";
    std::optional<replace::Replacement> file_;
};

}  // namespace velmora::filter
