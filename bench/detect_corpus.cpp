// detect_corpus [CORPUS]: --from=auto's detection on the benchmark's prose
// in Windows-1251, KOI8-R, CP866 and UTF-8, the text cut into pieces of
// 2^k lines from one line to the whole, each piece told alone as a file of
// its own would be; prints, for each charset and size, how many pieces were
// taken for another charset. A piece whose one byte beyond ASCII is no
// evidence is counted apart (it stays Windows-1251). What a charset lacks
// («», dashes) becomes ASCII first, as iconv's //TRANSLIT makes it.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "charset_detection.h"
#include "charsets.h"
#include "conversion.h"

namespace {

using velmora::Charset;

std::string recode(const std::string& windows1251, Charset to) {
    if (to == Charset::utf8) return velmora::convertText(windows1251, {});
    if (to == Charset::windows1251) return windows1251;
    const velmora::EightBitTable& table = velmora::eightBitTable(to);
    unsigned char back[256];
    for (int b = 0; b < 256; ++b) {
        const char32_t u = velmora::windows1251ToUnicode(static_cast<unsigned char>(b));
        int found = -1;
        for (int c = 0; c < 256 && found < 0; ++c)
            if (table.unicode[c] == u) found = c;
        back[b] =
            static_cast<unsigned char>(found >= 0 ? found : (u == 0xAB || u == 0xBB ? '"' : '-'));
    }
    std::string out(windows1251.size(), '\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(back[static_cast<unsigned char>(windows1251[i])]);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : VELMORA_DEFAULT_CORPUS;
    std::ifstream file(path, std::ios::binary);
    const std::string corpus((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
    if (corpus.empty()) {
        std::fprintf(stderr, "detect_corpus: cannot read %s (bench/make-corpus.sh makes it)\n",
                     path);
        return 2;
    }
    int mistakes = 0;
    std::printf("%-14s %8s %10s %10s %10s\n", "charset", "lines", "pieces", "one-byte", "mistaken");
    for (Charset charset : {Charset::windows1251, Charset::koi8r, Charset::cp866, Charset::utf8}) {
        const std::string text = recode(corpus, charset);
        std::vector<std::size_t> starts = {0};
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') starts.push_back(i + 1);
        for (std::size_t lines = 1; lines < 2 * starts.size(); lines *= 2) {
            std::size_t pieces = 0, oneByte = 0, mistaken = 0;
            for (std::size_t k = 0; k < starts.size(); k += lines) {
                const std::size_t from = starts[k];
                const std::size_t to = k + lines < starts.size() ? starts[k + lines] : text.size();
                const std::string_view piece(text.data() + from, to - from);
                const std::size_t first = velmora::firstBeyondAscii(piece);
                if (first == piece.size()) continue;
                ++pieces;
                const std::string_view window = piece.substr(first, velmora::kDetectionWindow);
                std::size_t high = 0;
                for (char c : window) high += static_cast<unsigned char>(c) >= 0x80;
                const bool cut = piece.size() - first > velmora::kDetectionWindow;
                const Charset taken = velmora::detectCharset(window, cut);
                if (charset != Charset::utf8 && high < 2) {
                    ++oneByte;
                    continue;
                }
                if (taken != charset) ++mistaken;
            }
            std::printf("%-14s %8zu %10zu %10zu %10zu\n",
                        std::string(velmora::charsetName(charset)).c_str(), lines, pieces, oneByte,
                        mistaken);
            mistakes += static_cast<int>(mistaken);
        }
    }
    return mistakes == 0 ? 0 : 1;
}
