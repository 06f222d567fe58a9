#include "wildcards.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace velmora::filter {
namespace {

char folded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `name` matches `pattern`, * standing for any run of characters
// and ? for any one (a byte here: the rare name beyond ASCII matched by a ?
// alone is not worth a decoder).
bool matches(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || folded(pattern[p]) == folded(name[n]))) {
            ++p, ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

std::vector<bool> quotedArguments(std::string_view line) {
    std::size_t i = 0;
    // The program's name: up to a blank, quotes grouping, no escapes.
    for (bool inQuotes = false;
         i < line.size() && (inQuotes || (line[i] != ' ' && line[i] != '\t')); ++i)
        if (line[i] == '"') inQuotes = !inQuotes;
    std::vector<bool> quoted;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size()) return quoted;
        bool inQuotes = false, anyQuote = false;
        while (i < line.size() && (inQuotes || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t slashes = 0;
            while (i < line.size() && line[i] == '\\') ++slashes, ++i;
            if (i < line.size() && line[i] == '"') {
                anyQuote = true;
                if (slashes % 2 == 0) {
                    if (inQuotes && i + 1 < line.size() && line[i + 1] == '"')
                        ++i;  // "" inside quotes: a quote
                    else
                        inQuotes = !inQuotes;
                }
                ++i;
            } else if (slashes == 0) {
                ++i;
            }
        }
        quoted.push_back(anyQuote);
    }
}

std::vector<std::string> expandWildcards(const std::vector<std::string>& args,
                                         const std::vector<bool>& quoted) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const std::size_t slash = arg.find_last_of("/\\:");
        const std::string folder = slash == std::string::npos ? "" : arg.substr(0, slash + 1);
        const std::string pattern = arg.substr(folder.size());
        if ((i < quoted.size() && quoted[i]) || pattern.find_first_of("*?") == std::string::npos ||
            folder.find_first_of("*?") != std::string::npos) {
            out.push_back(arg);
            continue;
        }
        std::vector<std::string> found;
        std::error_code error;
        const std::string folderName = folder.empty() ? "." : folder;
        const std::filesystem::path where(std::u8string(folderName.begin(), folderName.end()));
        for (std::filesystem::directory_iterator it(where, error), end; !error && it != end;
             it.increment(error)) {
            const std::u8string name = it->path().filename().u8string();
            const std::string text(name.begin(), name.end());
            if (matches(pattern, text)) found.push_back(folder + text);
        }
        std::sort(found.begin(), found.end());
        if (found.empty()) found.push_back(arg);
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

std::string rawCommandLine() {
#ifdef _WIN32
    const wchar_t* line = ::GetCommandLineW();
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string text(static_cast<std::size_t>(size - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), size, nullptr, nullptr);
    return text;
#else
    return {};
#endif
}

}  // namespace velmora::filter
