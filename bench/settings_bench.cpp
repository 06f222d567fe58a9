// Loading and saving a settings file of nearly 1 MiB, the most a settings
// file may hold (a bigger one is neither loaded nor rewritten): [Main] with its seven
// keys first or last, and around it a section of short lines that a load
// and a save must step over. Each save reads the file once and replaces it
// once; peak_rss_MiB is the process's high-water mark, to be read against
// the file's own size (file_MiB).
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "settings.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileSize = (1 << 20) - 1024;  // with [Main] at the end, under 1 MiB

// Written a line at a time, so that making the file adds nothing to the
// peak that the load or save shows.
fs::path makeFile(bool mainFirst) {
    const std::string main =
        "[Main]\r\nmode=1\r\nlat=1\r\namp=0\r\nquo=1\r\napo=0\r\ndol=1\r\nbm=0\r\n";
    const fs::path file = fs::temp_directory_path() /
                          (mainFirst ? "velmora-bench-first.ini" : "velmora-bench-last.ini");
    std::ofstream out(file, std::ios::binary);
    if (mainFirst) out << main;
    out << "[Other]\r\n";
    for (std::size_t i = 0; static_cast<std::size_t>(out.tellp()) < kFileSize; ++i)
        out << "key" << i << "=a value of some length\r\n";
    if (!mainFirst) out << main;
    return file;
}

void report(benchmark::State& state, const fs::path& file) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
    state.counters["file_MiB"] = static_cast<double>(fs::file_size(file)) / (1 << 20);
}

void BM_LoadBigFile(benchmark::State& state) {
    const fs::path file = makeFile(state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(velmora::loadSettings(file));
    report(state, file);
    fs::remove(file);
}

void BM_SaveBigFile(benchmark::State& state) {
    const fs::path file = makeFile(state.range(0) != 0);
    velmora::ControlStates states;
    for (auto _ : state) {
        states.lat = !states.lat;  // a real change each time
        velmora::saveSettings(file, states);
    }
    report(state, file);
    fs::remove(file);
}

}  // namespace

BENCHMARK(BM_LoadBigFile)->ArgName("main_first")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBigFile)->ArgName("main_first")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
