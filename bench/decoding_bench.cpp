// Utf8Decoder::decode throughput, in bytes per second of UTF-8 input, for
// each loop this processor has (scalar, ssse3, avx2), beside the
// conversion's own figure on the same text in Windows-1251 in the same
// run; `text` counts the Windows-1251 bytes of both, so the two compare
// on the same text. Russian prose comes from the corpus that make-corpus.sh builds
// (set VELMORA_CORPUS to use another Windows-1251 file), made UTF-8 by the
// conversion's uni mode.
#include <benchmark/benchmark.h>

#include <string>

#include "bench.h"
#include "conversion.h"
#include "paths.h"
#include "utf8_decoder.h"

namespace {

using bench::fileText;
using bench::kSize;
using bench::prepare;
using bench::russianProse;

const std::string& russianProseUtf8() {
    static const std::string text =
        velmora::convertText(russianProse(), {.mode = velmora::EncodingMode::uni});
    return text;
}

const std::string& asciiProseUtf8() {
    static const std::string text = [] {
        std::string once = fileText("/usr/share/common-licenses/GPL-3", kSize), t;
        while (!once.empty() && t.size() < kSize) t += once;
        return t;
    }();
    return text;
}

// 64 KiB of the prose, as the filter's blocks: the output stays in the
// processor's cache, so the figure is the loop's own speed.
const std::string& russianProseUtf8InCache() {
    static const std::string text = russianProseUtf8().substr(0, 64 * 1024);
    return text;
}

using Text = const std::string& (*)();
using velmora::detail::Path;

void decode(benchmark::State& state, Text text, Path path) {
    const std::string& input = text();
    if (!prepare(state, input, path)) return;
    std::string out(input.size(), '\0');
    std::size_t written = 0;
    for (auto _ : state) {
        velmora::Utf8Decoder decoder;
        written = decoder.decode(input, true, out.data()).written;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.counters["text"] =
        benchmark::Counter(static_cast<double>(state.iterations() * written),
                           benchmark::Counter::kIsRate, benchmark::Counter::OneK::kIs1024);
}

// The conversion of the same prose from Windows-1251 to UTF-8, as the
// filter converts a block: the figure the decoder is held beside.
void convert(benchmark::State& state, Path path) {
    const std::string& input = russianProse();
    if (!prepare(state, input, path)) return;
    velmora::Converter converter({.mode = velmora::EncodingMode::uni});
    std::string out(
        input.size() * velmora::Converter::maxExpansion + velmora::Converter::outputSlack, '\0');
    for (auto _ : state) benchmark::DoNotOptimize(converter.convert(input, out.data()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.counters["text"] =
        benchmark::Counter(static_cast<double>(state.iterations() * input.size()),
                           benchmark::Counter::kIsRate, benchmark::Counter::OneK::kIs1024);
}

void registerAll() {
    const std::pair<const char*, Path> paths[] = {
        {"scalar", Path::scalar}, {"ssse3", Path::ssse3}, {"avx2", Path::avx2}};
    const std::pair<const char*, Text> texts[] = {
        {"russian_prose", russianProseUtf8},
        {"russian_prose_in_cache", russianProseUtf8InCache},
        {"ascii_prose", asciiProseUtf8}};
    for (auto [pathName, path] : paths) {
        if (!velmora::detail::pathAvailable(path)) continue;
        for (auto [textName, text] : texts)
            benchmark::RegisterBenchmark(
                (std::string("decode/") + textName + "/" + pathName).c_str(), decode, text, path);
        benchmark::RegisterBenchmark((std::string("convert/russian_prose_uni/") + pathName).c_str(),
                                     convert, path);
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
