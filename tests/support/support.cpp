/*
 * Gives tests printable text for raw bytes, a scratch folder that lives as long as its object, and
 * whole-file reads and writes. The file helpers throw on failure, while the folder's clean-up
 * swallows errors, since it runs in a destructor.
 */
#include "support.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace support {

std::string escaped(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        // Where char is signed, 0xCF would be negative and print as more than two digits.
        auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && c != '\\') {
            out += c;
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", b);
            out += buffer;
        }
    }
    return out;
}

TempDir::TempDir(std::string_view prefix) {
    std::random_device seed;
    std::mt19937_64 rng(seed());
    for (;;) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "-%016llx", static_cast<unsigned long long>(rng()));
        path_ = fs::temp_directory_path() / (std::string(prefix) + suffix);
        // False means the name already exists, so another suffix is drawn; other failures throw.
        if (fs::create_directory(path_)) return;
    }
}

TempDir::~TempDir() {
    // A test may leave folders it made read-only (or files, which Windows
    // will not delete); give each back to its owner before it is entered.
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(
             path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Changing permissions follows links, which could alter something outside the folder.
        if (!it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes, so a late write error shows in the check below.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace support
