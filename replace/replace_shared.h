// What both platforms' replace_<platform>.cpp share: an owned descriptor or
// handle, the shape of a temporary's name and how a stale one is told by
// it, a file read whole within a limit, and the platform's halves of
// Replacement that replace.cpp calls. The names are bytes on POSIX systems
// and UTF-16 on Windows, so the name functions take either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "replace.h"

namespace velmora::replace::detail {

inline std::error_code error(std::errc code) {
    return std::make_error_code(code);
}

// A descriptor or a handle of the system's, closed when it goes. `System`
// gives the value that stands for none (every failed open returns it) and
// the call that closes one.
template <typename System>
class Owned {
public:
    using Raw = decltype(System::none());
    Owned() = default;
    explicit Owned(Raw raw) : raw_(raw) {}
    Owned(Owned&& other) noexcept : raw_(other.release()) {}
    Owned& operator=(Owned&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~Owned() { reset(); }
    Raw get() const { return raw_; }
    explicit operator bool() const { return raw_ != System::none(); }
    Raw release() { return std::exchange(raw_, System::none()); }
    void reset(Raw raw = System::none()) {
        if (raw_ != System::none()) System::close(raw_);
        raw_ = raw;
    }

private:
    Raw raw_ = System::none();
};

// ".<name>.velmora-<pid>-" and six letters or digits, as mkstemp would
// make them: a shape no name a user gives a file of their own is likely to
// have (".page.wml.2024.backup" is not it).
inline constexpr std::size_t kSuffix = 6;

template <typename Char>
std::basic_string<Char> widened(std::string_view ascii) {
    return std::basic_string<Char>(ascii.begin(), ascii.end());
}

// ".<name>.velmora-": what every temporary of `name` starts with.
template <typename Char>
std::basic_string<Char> stemFor(std::basic_string_view<Char> name) {
    std::basic_string<Char> stem = widened<Char>(".");
    stem += name;
    stem += widened<Char>(".velmora-");
    return stem;
}

// Six letters or digits, from a generator seeded once, with the process's
// id among its bits so that two processes started together differ.
template <typename Char>
std::basic_string<Char> randomSuffix(std::uint64_t pid) {
    static constexpr std::string_view kLetters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937_64 random(std::random_device{}() ^ pid << 32);
    std::basic_string<Char> suffix(kSuffix, Char('a'));
    for (Char& c : suffix) c = static_cast<Char>(kLetters[random() % kLetters.size()]);
    return suffix;
}

// A new temporary's name for `name`, made by process `pid`.
template <typename Char>
std::basic_string<Char> newTemporaryName(std::basic_string_view<Char> name, std::uint64_t pid) {
    std::basic_string<Char> temporary = stemFor(name);
    temporary += widened<Char>(std::to_string(pid) + "-");
    temporary += randomSuffix<Char>(pid);
    return temporary;
}

// The process that made `entry`, when it has the shape of a temporary
// starting with `stem`.
template <typename Char>
std::optional<std::uint64_t> temporaryOwner(std::basic_string_view<Char> entry,
                                            std::basic_string_view<Char> stem) {
    if (!entry.starts_with(stem)) return std::nullopt;
    entry.remove_prefix(stem.size());
    std::size_t dash = entry.find(Char('-'));
    if (dash == 0 || dash > 10 || dash == entry.npos || entry[0] == Char('0')) return std::nullopt;
    std::uint64_t pid = 0;
    for (Char c : entry.substr(0, dash)) {
        if (c < Char('0') || c > Char('9')) return std::nullopt;
        pid = pid * 10 + static_cast<std::uint64_t>(c - Char('0'));
    }
    std::basic_string_view<Char> rest = entry.substr(dash + 1);
    if (rest.size() != kSuffix) return std::nullopt;
    for (Char c : rest)
        if (!((c >= Char('a') && c <= Char('z')) || (c >= Char('A') && c <= Char('Z')) ||
              (c >= Char('0') && c <= Char('9'))))
            return std::nullopt;
    return pid;
}

// A file of `size` bytes read whole into `contents` through `read(at,
// want, offset, got)`, which reads up to `want` bytes at `offset` and sets
// `got` (0 at the end): EFBIG when it holds more than `limit` bytes, as it
// may have grown since its size was taken; on a failure `contents` is left
// empty.
template <typename Read>
std::error_code readWhole(std::string& contents, std::uint64_t size, std::size_t limit, Read read) {
    if (size > limit) return error(std::errc::file_too_large);
    contents.resize(limit + 1);
    std::size_t have = 0;
    while (have < contents.size()) {
        std::size_t got = 0;
        if (std::error_code e = read(contents.data() + have, contents.size() - have, have, got)) {
            contents.clear();
            return e;
        }
        if (got == 0) break;
        have += got;
    }
    if (have > limit) {
        contents.clear();
        return error(std::errc::file_too_large);
    }
    contents.resize(have);
    return {};
}

// How a replacement writes, as open settles it: straight into a device or
// a pipe; a new file, or one the writer owns with one name, by a temporary
// renamed over it; any other file by a temporary copied over it in place.
enum class Mode { direct, create, rename, inPlace };

// The platform's halves of Replacement (replace.cpp holds the rest).
// append writes all of `data` where the writes go and counts it; each
// commit takes the steps of its mode, and the caller discards the state
// after it, whichever way it went.
Mode modeOf(const Replacement::State& state);
std::error_code append(Replacement::State& state, std::string_view data);
std::error_code commitDirect(Replacement::State& state, const Steps& steps);
std::error_code commitInPlace(Replacement::State& state, const Steps& steps);
std::error_code commitRenamed(Replacement::State& state, const Steps& steps);

}  // namespace velmora::replace::detail
