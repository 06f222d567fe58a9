// Prints what the Windows clipboard holds, as another program pasting from
// it takes it: CF_UNICODETEXT as UTF-8 on the first line and CF_TEXT on the
// second, each as hexadecimal bytes up to its terminating zero, or "-" when
// the clipboard does not hold that format. Exits 1 when the clipboard
// cannot be opened.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

void printHex(const std::string& bytes) {
    for (unsigned char c : bytes) std::printf("%02X", c);
    std::printf("\n");
}

}  // namespace

int main() {
    // The copying program may hold the clipboard open for a moment.
    bool open = false;
    for (int attempt = 0; attempt < 50 && !(open = OpenClipboard(nullptr)); ++attempt) Sleep(100);
    if (!open) return 1;
    for (UINT format : {CF_UNICODETEXT, CF_TEXT}) {
        HANDLE data = GetClipboardData(format);
        const void* locked = data ? GlobalLock(data) : nullptr;
        if (!locked) {
            std::printf("-\n");
            continue;
        }
        std::string bytes;
        if (format == CF_UNICODETEXT) {
            const auto* text = static_cast<const wchar_t*>(locked);
            const int size =
                WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
            bytes.resize(size > 0 ? static_cast<std::size_t>(size) : 1);
            WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
            bytes.pop_back();  // the terminating zero
        } else {
            bytes = static_cast<const char*>(locked);
        }
        GlobalUnlock(data);
        printHex(bytes);
    }
    CloseClipboard();
    return 0;
}
