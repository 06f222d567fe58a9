// convertText throughput, in MB/s of input, on three kinds of text.
// Russian prose comes from the corpus that make-corpus.sh builds; set
// VELMORA_CORPUS to use another Windows-1251 file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "conversion.h"

namespace {

constexpr std::size_t kSize = 1 << 20;

std::string repeatedTo(const std::string& piece, std::size_t size) {
    std::string text;
    while (!piece.empty() && text.size() < size) text += piece;
    text.resize(piece.empty() ? 0 : size);
    return text;
}

std::string fileText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(kSize, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

const std::string& asciiProse() {
    static const std::string text = repeatedTo(fileText("/usr/share/common-licenses/GPL-3"), kSize);
    return text;
}

const std::string& russianProse() {
    static const std::string text = [] {
        const char* path = std::getenv("VELMORA_CORPUS");
        return fileText(path ? path : VELMORA_DEFAULT_CORPUS);
    }();
    return text;
}

const std::string& allCyrillic() {
    static const std::string text = [] {
        std::mt19937 rng(1251);
        std::string t(kSize, '\0');
        for (char& c : t) c = static_cast<char>(0xC0 + rng() % 64);
        return t;
    }();
    return text;
}

bool haveInput(benchmark::State& state, const std::string& input) {
    if (input.size() < kSize)
        state.SkipWithError("no input text: run bench/make-corpus.sh or set VELMORA_CORPUS");
    return input.size() >= kSize;
}

void convert(benchmark::State& state, const std::string& (*text)(), velmora::EncodingMode mode) {
    const std::string& input = text();
    if (!haveInput(state, input)) return;
    velmora::ConversionOptions options;
    options.mode = mode;
    for (auto _ : state) benchmark::DoNotOptimize(velmora::convertText(input, options));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// What the command-line filter does per block: a prepared converter
// writing into a buffer it reuses.
void filterBlocks(benchmark::State& state, const std::string& (*text)(),
                  velmora::EncodingMode mode) {
    const std::string& input = text();
    if (!haveInput(state, input)) return;
    velmora::ConversionOptions options;
    options.mode = mode;
    velmora::Converter converter(options);
    std::string out(
        input.size() * velmora::Converter::maxExpansion + velmora::Converter::outputSlack, '\0');
    for (auto _ : state) benchmark::DoNotOptimize(converter.convert(input, out.data()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// A short text, as one keystroke in a small page converts: the cost of
// preparing the table dominates.
void shortText(benchmark::State& state) {
    const std::string input = "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0!";
    for (auto _ : state) benchmark::DoNotOptimize(velmora::convertText(input, {}));
}
BENCHMARK(shortText);

using velmora::EncodingMode;
BENCHMARK_CAPTURE(filterBlocks, russian_prose_nul, russianProse, EncodingMode::nul);
BENCHMARK_CAPTURE(filterBlocks, russian_prose_cif, russianProse, EncodingMode::cif);
BENCHMARK_CAPTURE(filterBlocks, russian_prose_uni, russianProse, EncodingMode::uni);
BENCHMARK_CAPTURE(convert, ascii_prose_nul, asciiProse, EncodingMode::nul);
BENCHMARK_CAPTURE(convert, ascii_prose_cif, asciiProse, EncodingMode::cif);
BENCHMARK_CAPTURE(convert, ascii_prose_uni, asciiProse, EncodingMode::uni);
BENCHMARK_CAPTURE(convert, russian_prose_nul, russianProse, EncodingMode::nul);
BENCHMARK_CAPTURE(convert, russian_prose_cif, russianProse, EncodingMode::cif);
BENCHMARK_CAPTURE(convert, russian_prose_uni, russianProse, EncodingMode::uni);
BENCHMARK_CAPTURE(convert, all_cyrillic_nul, allCyrillic, EncodingMode::nul);
BENCHMARK_CAPTURE(convert, all_cyrillic_cif, allCyrillic, EncodingMode::cif);
BENCHMARK_CAPTURE(convert, all_cyrillic_uni, allCyrillic, EncodingMode::uni);

}  // namespace

BENCHMARK_MAIN();
