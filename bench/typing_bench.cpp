// A keystroke in the main window, with 100 KB and 1 MB of Russian prose in
// the input pane: from the key event to Ot holding the new output. Beside
// it, in the same run, the floor: Ot alone being given that same output.
// Run with QT_QPA_PLATFORM=offscreen; the prose comes from make-corpus.sh
// (or VELMORA_CORPUS).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "TextBridge.h"
#include "Unit1.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string prose(std::size_t size) {
    const char* path = std::getenv("VELMORA_CORPUS");
    std::ifstream in(path ? path : VELMORA_DEFAULT_CORPUS, std::ios::binary);
    std::string text(size, '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void sendKey(QWidget* to, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(to, &press);
    QApplication::sendEvent(to, &release);
}

void keystroke(benchmark::State& state) {
    const std::string text = prose(static_cast<std::size_t>(state.range(0)));
    if (text.size() < static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("no corpus: run bench/make-corpus.sh or set VELMORA_CORPUS");
        return;
    }
    const auto settings = std::filesystem::temp_directory_path() / "velmora-typing-bench.ini";
    std::filesystem::remove(settings);
    TForm1 form(settings);
    form.show();
    const char* modes[] = {"", "nul", "cif", "uni"};
    form.findChild<QRadioButton*>(QString::fromLatin1(modes[state.range(1)]))->setChecked(true);
    auto* It = form.findChild<QPlainTextEdit*>(QStringLiteral("It"));
    auto* Ot = form.findChild<QPlainTextEdit*>(QStringLiteral("Ot"));
    It->setPlainText(velmora::fromWindows1251(text));
    It->moveCursor(QTextCursor::End);
    QApplication::processEvents();

    double floor = 0;
    bool typeLetter = true;
    for (auto _ : state) {
        auto start = Clock::now();
        if (typeLetter)
            sendKey(It, 0, QStringLiteral("ж"));
        else
            sendKey(It, Qt::Key_Backspace, QString());
        state.SetIterationTime(seconds(start));
        typeLetter = !typeLetter;

        const QString output = Ot->toPlainText();
        start = Clock::now();
        Ot->setPlainText(output);
        floor += seconds(start);
    }
    const double perKey = floor / static_cast<double>(state.iterations());
    state.counters["floor_ms"] = perKey * 1e3;
}

void arguments(benchmark::internal::Benchmark* b) {
    for (int size : {100'000, 1'000'000})
        for (int mode : {1, 2, 3}) b->Args({size, mode});
    b->ArgNames({"bytes", "mode"})->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(keystroke)->Apply(arguments);

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
