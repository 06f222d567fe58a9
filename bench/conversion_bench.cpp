// convertText throughput, in bytes per second of input, on three kinds of
// text, for each loop this processor has (scalar, ssse3, avx2). Russian
// prose comes from the corpus that make-corpus.sh builds; set
// VELMORA_CORPUS to use another Windows-1251 file.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "bench.h"
#include "conversion.h"
#include "kernels.h"

namespace {

using bench::fileText;
using bench::kSize;
using bench::prepare;
using bench::russianProse;

std::string repeatedTo(const std::string& piece, std::size_t size) {
    std::string text;
    while (!piece.empty() && text.size() < size) text += piece;
    text.resize(piece.empty() ? 0 : size);
    return text;
}

const std::string& asciiProse() {
    static const std::string text =
        repeatedTo(fileText("/usr/share/common-licenses/GPL-3", kSize), kSize);
    return text;
}

// 64 KiB of the prose: its output stays in the processor's cache, so the
// figure is the loop's own speed rather than the memory's.
const std::string& russianProseInCache() {
    static const std::string text = russianProse().substr(0, 64 * 1024);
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

using Text = const std::string& (*)();
using velmora::EncodingMode;
using velmora::detail::Path;

void convert(benchmark::State& state, Text text, EncodingMode mode, Path path) {
    const std::string& input = text();
    if (!prepare(state, input, path)) return;
    for (auto _ : state) benchmark::DoNotOptimize(velmora::convertText(input, {.mode = mode}));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// What the command-line filter does per block: a prepared converter
// writing into a buffer it reuses.
void filterBlocks(benchmark::State& state, Text text, EncodingMode mode, Path path) {
    const std::string& input = text();
    if (!prepare(state, input, path)) return;
    velmora::Converter converter({.mode = mode});
    std::string out(
        input.size() * velmora::Converter::maxExpansion + velmora::Converter::outputSlack, '\0');
    for (auto _ : state) benchmark::DoNotOptimize(converter.convert(input, out.data()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// A short text, as one keystroke in a small page converts: the cost of
// preparing the table dominates.
void shortText(benchmark::State& state, Path path) {
    const std::string input = "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0!";
    velmora::detail::usePath(path);
    for (auto _ : state) benchmark::DoNotOptimize(velmora::convertText(input, {}));
}

void registerAll() {
    const std::pair<const char*, Path> paths[] = {
        {"scalar", Path::scalar}, {"ssse3", Path::ssse3}, {"avx2", Path::avx2}};
    const std::pair<const char*, EncodingMode> modes[] = {
        {"nul", EncodingMode::nul}, {"cif", EncodingMode::cif}, {"uni", EncodingMode::uni}};
    const std::pair<const char*, Text> texts[] = {{"russian_prose", russianProse},
                                                  {"ascii_prose", asciiProse},
                                                  {"all_cyrillic", allCyrillic}};
    for (auto [pathName, path] : paths) {
        if (!velmora::detail::pathAvailable(path)) continue;
        benchmark::RegisterBenchmark((std::string("shortText/") + pathName).c_str(), shortText,
                                     path);
        for (auto [textName, text] : texts)
            for (auto [modeName, mode] : modes)
                benchmark::RegisterBenchmark(
                    (std::string("convert/") + textName + "_" + modeName + "/" + pathName).c_str(),
                    convert, text, mode, path);
        for (auto [modeName, mode] : modes) {
            benchmark::RegisterBenchmark(
                (std::string("filterBlocks/russian_prose_") + modeName + "/" + pathName).c_str(),
                filterBlocks, russianProse, mode, path);
            benchmark::RegisterBenchmark(
                (std::string("filterBlocks/russian_prose_in_cache_") + modeName + "/" + pathName)
                    .c_str(),
                filterBlocks, russianProseInCache, mode, path);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
