// The calls the settings library makes to the operating system to find and
// read its file, behind one small class with one body per platform
// (os_posix.cpp, os_windows.cpp; CMake builds the one for the target). A
// save goes through the replace library, which the filter's -o uses too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace velmora::os {

// A value, or the error that stopped the call that was to give it.
template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(std::error_code error) : v_(error) {}
    explicit operator bool() const { return v_.index() == 0; }
    T& operator*() { return std::get<0>(v_); }
    T* operator->() { return &std::get<0>(v_); }
    std::error_code error() const { return *this ? std::error_code() : std::get<1>(v_); }

private:
    std::variant<T, std::error_code> v_;
};

// An open file or lock, closed when it goes: a file descriptor on POSIX, a
// HANDLE on Windows (-1 is no file on both).
class File {
public:
    File() = default;
    explicit File(std::intptr_t handle) : handle_(handle) {}
    File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
    File& operator=(File&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~File();
    std::intptr_t handle() const { return handle_; }
    std::intptr_t release() { return std::exchange(handle_, -1); }

private:
    std::intptr_t handle_ = -1;
};

class System {
public:
    virtual ~System() = default;

    // The running program's own path, from the operating system (POSIX:
    // /proc/self/exe, as bytes; Windows: the wide module name).
    virtual Result<std::filesystem::path> executablePath() const;

    // The user's home folder: $HOME when absolute, else the user database
    // (Windows: %USERPROFILE%).
    virtual Result<std::filesystem::path> homeFolder() const;

    // The whole of a regular file of at most `limit` bytes; a longer one is
    // an error (file_too_large) and is not read past the limit, and anything
    // but a regular file is an error found without blocking (a FIFO or a
    // device is never read).
    virtual Result<std::string> readFile(const std::filesystem::path& path,
                                         std::size_t limit) const;

    virtual std::uint64_t processId() const;
};

// The operating system itself.
const System& native();

}  // namespace velmora::os
