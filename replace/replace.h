// Writing a file by replacing it, the one way both the settings save and the
// filter's -o do it. What is written goes into a temporary file, and only a
// commit puts it in the file's place, synced to the disk with its folder: a
// failure, or a signal that ends the process, leaves the old file as it was
// and no temporary behind.
//
// On POSIX systems the path is walked once, one name at a time, each relative
// to the folder reached so far and opened without following links; nothing
// is looked up by its path a second time, so a link flipped while the file is
// written changes nothing. A symbolic link met on the way is followed only as
// the kernel's protected-links rule would follow it (followsLink below), and,
// when the writer does not own it, only to a file (or, for a file still to be
// made, into a folder) that the link's owner may write: a link planted by one
// user never leads another's run into a file the first could not write. More
// than 40 links is ELOOP. The temporary is made in the folder the walk ended
// in and renamed there (on Linux an unnamed O_TMPFILE, given its name only
// for the rename), keeping the old file's group and permission bits. A file
// the writer does not own, or one with other hard links, is written in place
// instead, from the temporary, once room for the new length is set aside, so
// its owner, its other names and its identity stay. Windows keeps its own
// ways (no owners; links not followed by -o) behind the same class.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::replace {

struct Options {
    // Missing folders on the way are made (mode 0700, as the XDG base
    // directories ask), each given the owner and group of the folder it is
    // made in, as far as the writer may give them: root making a user's
    // missing ~/.config/velmora leaves it the user's.
    bool createFolders = false;
    // A new file is given its folder's owner and group in the same way.
    bool newFileTakesFolderOwner = false;
    // Anything but a regular file is refused (EINVAL); otherwise a device or
    // a pipe is written into as it is open, and a commit only closes it.
    bool regularOnly = false;
    // A file that grants no one write permission is refused (EACCES) even
    // where the writer could write it (root).
    bool refuseReadOnly = false;
    // "/dev/stdout", "/dev/stderr", "/dev/fd/N" and "/proc/self/fd/N" are the
    // descriptors they name, written into as they are open (a log opened
    // with >> is appended to).
    bool descriptorNames = false;
    // When above zero, another process replacing the same file with a lock
    // is waited for up to this long (ETIMEDOUT after), and the file is found
    // again once the lock is had. POSIX: flock on the file, or on its folder
    // while the file is missing; Windows: a "<file>.lock" beside it.
    std::chrono::milliseconds lockWait{0};
};

// The steps a commit takes, in their order, for a test to watch or fail.
enum class Step { write, sync, close, rename, syncFolder };

// Called before each step; an error returned there fails the step with it.
// The native one lets every step go.
class Steps {
public:
    virtual ~Steps() = default;
    virtual std::error_code before(Step) const { return {}; }
    // Whether the temporary may be an unnamed file (Linux's O_TMPFILE); a
    // test says no to see the named ones a file system without it gets.
    virtual bool unnamedTemporaries() const { return true; }
};
const Steps& noFaults();

class Replacement {
public:
    explicit Replacement(const Steps& steps = noFaults());
    // Discards what was not committed.
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Finds `path` (bytes on POSIX, UTF-8 on Windows) and makes the
    // temporary. A file the writer cannot open for writing is refused
    // (EACCES) and kept. A process whose named temporaries were left by a
    // kill the handlers could not see (SIGKILL, a power loss) has them
    // removed here: only names of the exact shape ".<name>.velmora-<pid>-<6
    // letters or digits>" whose process is gone, owned by the writer, mode
    // 0600, and only where the file system makes no unnamed temporaries,
    // so that a folder of many files is not listed on every run.
    std::error_code open(const std::string& path, const Options& options);

    // Whether a file stood there when it was opened.
    bool existed() const;

    // The whole of the file that stood there ("" when none): EFBIG when it
    // holds more than `limit` bytes, which are then not read.
    std::error_code readExisting(std::string& contents, std::size_t limit);

    // Appends all of `data` (EPIPE: the reader of a pipe has gone). From one
    // thread at a time.
    std::error_code write(std::string_view data);

    // Puts what was written in the file's place, durably. After a failure
    // the old file is as it was (or, written in place, as far as the write
    // got) and no temporary is left.
    std::error_code commit();

    // Removes the temporary; nothing is written to the file.
    void discard();

    struct State;  // the platform's own

private:
    const Steps& steps_;
    std::unique_ptr<State> state_;
};

// The kernel's rule for following a symbolic link (Linux with
// fs.protected_symlinks=1): in a folder that is both sticky and writable by
// everyone, a link is followed only when the follower owns it or the
// folder's owner does; elsewhere always.
struct LinkFacts {
    bool stickyAndWorldWritable = false;
    std::uint64_t follower = 0;  // the writer's user (its fsuid)
    std::uint64_t linkOwner = 0;
    std::uint64_t folderOwner = 0;  // of the folder the link stands in
};
bool followsLink(const LinkFacts& facts);

}  // namespace velmora::replace
