// The names the program holds as UTF-8, as the UTF-16 that Windows' wide
// calls take, and back: widen("П") == L"П". An empty text stays empty; a
// malformed one becomes what Windows makes of it (U+FFFD for each fault).
// Windows only.
#pragma once

#include <string>
#include <string_view>

#include "windows_api.h"

namespace velmora::windows {

inline std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          size);
    return wide;
}

inline std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                          size, nullptr, nullptr);
    return bytes;
}

}  // namespace velmora::windows
