// The two file system calls a save depends on for its safety, separated so
// that tests can make either one fail. Internal to the settings library.
#pragma once

#include <filesystem>
#include <functional>

#include "settings.h"

namespace velmora::detail {

struct FileOps {
    // Creates `path` anew for writing; a file descriptor, or -1 and errno.
    std::function<int(const std::filesystem::path& path)> createFile;
    // Puts `from` in the place of `to`; false and errno on failure.
    std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
};

const FileOps& systemFileOps();

void saveSettings(const std::filesystem::path& file, const ControlStates& states,
                  const FileOps& ops);

}  // namespace velmora::detail
