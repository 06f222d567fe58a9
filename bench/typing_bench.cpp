// The main window with 100 KB, 1 MB and 8 MB of Russian prose in the input
// pane, in each of the three modes: a keystroke in the middle and at the
// end (at 64 MB too), a paste of the whole text into the empty pane, a switch into the
// mode and "Очистить", each from the user's action to both panes painted.
// Beside each, in the same run, the floor: a bare two-pane program of the
// same size and font whose left pane is the input pane, converting nothing. For a keystroke and a
// paste the floor is its left pane taking the same key (`input_ms`, the input pane's own cost); for
// a switch and "Очистить", its right pane given the new output by setPlainText (`floor_ms`).
// `memory` reads the process's resident size with each text in the window (run it alone,
// `--benchmark_filter=memory/bytes:8000000/mode:1`, for a clean peak), and
// `longLine` types at the end of one line without a break: one word of "Ж",
// or words one letter short of a long word; `longWordKeystroke` is
// `keystroke` at 64 MB with a long word near the text's start, and
// `emojiKeystroke` with one emoji (a surrogate pair) there. Run with QT_QPA_PLATFORM=offscreen;
// the prose comes from make-corpus.sh (or VELMORA_CORPUS).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "DesignFonts.h"
#include "Panes.h"
#include "TextBridge.h"
#include "Unit1.h"
#include "conversion.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kModeNames[] = {"", "nul", "cif", "uni"};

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

// The resident size and its peak so far, in MiB.
std::pair<double, double> residentMiB() {
    std::ifstream status("/proc/self/status");
    double rss = 0, peak = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) rss = std::stod(line.substr(6)) / 1024;
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stod(line.substr(6)) / 1024;
    }
    return {rss, peak};
}

void sendKey(QWidget* to, int key, const QString& text,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(to, &press);
    QApplication::sendEvent(to, &release);
}

// The floor: two text panes side by side, the size of the window's, that
// convert nothing: the left one the window's input pane, the right one a
// plain one.
struct Floor {
    explicit Floor(const QWidget& form) {
        window.resize(form.size());
        auto* row = new QHBoxLayout(&window);
        for (QPlainTextEdit* p : {left, right}) {
            p->setFont(velmora::designFont(velmora::FontFace::courier, 13));
            p->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            row->addWidget(p);
        }
        window.show();
    }
    QWidget window;
    QPlainTextEdit* left = new velmora::InputPane;
    QPlainTextEdit* right = new QPlainTextEdit;
};

// Sends the events and waits until both panes have painted what they led to.
void painted() {
    QApplication::processEvents();
}

// A shown main window in `mode` with `text` in It, and the floor beside it
// with the same text in its left pane.
struct Window {
    Window(int mode, const QString& text)
        : settings(std::filesystem::temp_directory_path() / "velmora-typing-bench.ini") {
        std::filesystem::remove(settings);
        form = std::make_unique<TForm1>(settings);
        form->show();
        radio(mode)->setChecked(true);
        It = form->findChild<QPlainTextEdit*>(QStringLiteral("It"));
        Ot = form->findChild<velmora::OutputPane*>(QStringLiteral("Ot"));
        It->setPlainText(text);
        It->setFocus();
        floorPanes = std::make_unique<Floor>(*form);
        floorPanes->left->setPlainText(text);
        painted();
    }
    ~Window() { std::filesystem::remove(settings); }

    QRadioButton* radio(int mode) const {
        return form->findChild<QRadioButton*>(QString::fromLatin1(kModeNames[mode]));
    }

    // Time of the floor's right pane given by setPlainText what Ot holds.
    double floor() const {
        const QString output = Ot->text();
        const auto start = Clock::now();
        floorPanes->right->setPlainText(output);
        painted();
        return seconds(start);
    }

    std::filesystem::path settings;
    std::unique_ptr<TForm1> form;
    QPlainTextEdit* It = nullptr;
    velmora::OutputPane* Ot = nullptr;
    std::unique_ptr<Floor> floorPanes;
};

// The floor is measured on the first iterations only: at 8 MB each costs
// most of a second.
constexpr int kFloorSamples = 3;

void reportFloor(benchmark::State& state, double total, int samples,
                 const char* name = "floor_ms") {
    if (samples > 0) state.counters[name] = total / samples * 1e3;
}

bool loadProse(benchmark::State& state, QString& text) {
    const std::string bytes = prose(static_cast<std::size_t>(state.range(0)));
    if (bytes.size() < static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("no corpus: run bench/make-corpus.sh or set VELMORA_CORPUS");
        return false;
    }
    text = velmora::fromWindows1251(bytes);
    return true;
}

// A letter (or a line break) typed at the cursor of `pane` and then erased,
// in turn, so the text keeps its size.
void typeOrErase(QWidget* pane, bool typeLetter, bool lineBreak) {
    if (typeLetter && lineBreak)
        sendKey(pane, Qt::Key_Return, QStringLiteral("\r"));
    else if (typeLetter)
        sendKey(pane, 0, QStringLiteral("ж"));
    else
        sendKey(pane, Qt::Key_Backspace, QString());
    painted();
}

// Each keystroke is one iteration; the floor's left pane takes the same
// keys at the same place on the first ones. `max_ms` is the longest
// keystroke.
void typeAndErase(benchmark::State& state, const Window& w, bool lineBreak = false) {
    QPlainTextEdit* floorPane = w.floorPanes->left;
    QTextCursor cursor = floorPane->textCursor();
    cursor.setPosition(w.It->textCursor().position());
    floorPane->setTextCursor(cursor);
    double floor = 0, longest = 0;
    int samples = 0;
    bool typeLetter = true;
    for (auto _ : state) {
        const auto start = Clock::now();
        typeOrErase(w.It, typeLetter, lineBreak);
        const double took = seconds(start);
        state.SetIterationTime(took);
        longest = std::max(longest, took);
        if (samples < 2 * kFloorSamples) {
            const auto floorStart = Clock::now();
            typeOrErase(floorPane, typeLetter, lineBreak);
            floor += seconds(floorStart);
            ++samples;
        }
        typeLetter = !typeLetter;
    }
    reportFloor(state, floor, samples, "input_ms");
    state.counters["max_ms"] = longest * 1e3;
}

// Keys typed at the end of the text or in its middle; the text holds
// `nearStart` after its first word (a word of 2000 "Ж" makes both panes
// break their lines anywhere).
void typeAt(benchmark::State& state, bool end, bool lineBreak, const QString& nearStart = {}) {
    QString text;
    if (!loadProse(state, text)) return;
    text.insert(text.indexOf(u' ') + 1, nearStart);
    Window w(static_cast<int>(state.range(1)), text);
    QTextCursor cursor = w.It->textCursor();
    if (end)
        cursor.movePosition(QTextCursor::End);
    else
        cursor.setPosition(w.It->document()->characterCount() / 2);
    w.It->setTextCursor(cursor);
    // The hand goes from the mouse to the keys.
    for (const auto placed = Clock::now(); seconds(placed) < 0.3;) QApplication::processEvents();

    typeAndErase(state, w, lineBreak);
    state.counters["rss_mib"] = residentMiB().first;
}

// A letter typed and then erased, in turn, so the text keeps its size. The
// cursor stands in the middle of the text (range(2) == 0) or at its end.
void keystroke(benchmark::State& state) {
    typeAt(state, state.range(2) != 0, false);
}

// The same in a text that holds a long word.
void longWordKeystroke(benchmark::State& state) {
    typeAt(state, state.range(2) != 0, false, QString(2000, u'Ж') + u' ');
}

// The same in a text that holds one character beyond the Basic
// Multilingual Plane.
void emojiKeystroke(benchmark::State& state) {
    typeAt(state, state.range(2) != 0, false, QStringLiteral("\U0001F600 "));
}

// A line break typed in the middle of the text and erased, in turn: the
// lines after it change their numbers.
void lineBreak(benchmark::State& state) {
    typeAt(state, false, true);
}

// Ctrl+V of the whole text into the emptied input pane.
void paste(benchmark::State& state) {
    QString text;
    if (!loadProse(state, text)) return;
    Window w(static_cast<int>(state.range(1)), QString());
    QApplication::clipboard()->setText(text);
    double floor = 0;
    int samples = 0;
    for (auto _ : state) {
        w.It->clear();
        painted();
        const auto start = Clock::now();
        sendKey(w.It, Qt::Key_V, QString(), Qt::ControlModifier);
        painted();
        state.SetIterationTime(seconds(start));
        if (samples < kFloorSamples) {
            QPlainTextEdit* floorPane = w.floorPanes->left;
            floorPane->clear();
            painted();
            const auto floorStart = Clock::now();
            sendKey(floorPane, Qt::Key_V, QString(), Qt::ControlModifier);
            painted();
            floor += seconds(floorStart);
            ++samples;
        }
    }
    reportFloor(state, floor, samples, "input_ms");
}

// A click on the radio button of range(1), from the next mode round.
void modeSwitch(benchmark::State& state) {
    QString text;
    if (!loadProse(state, text)) return;
    const int mode = static_cast<int>(state.range(1));
    Window w(mode % 3 + 1, text);
    double floor = 0;
    int samples = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        w.radio(mode)->setChecked(true);
        painted();
        state.SetIterationTime(seconds(start));
        if (samples < kFloorSamples) {
            floor += w.floor();
            ++samples;
        }
        w.radio(mode % 3 + 1)->setChecked(true);
    }
    reportFloor(state, floor, samples);
}

// "Очистить" with the text in It: Ot emptied, beside Ot->clear().
void clearButton(benchmark::State& state) {
    QString text;
    if (!loadProse(state, text)) return;
    Window w(static_cast<int>(state.range(1)), QString());
    auto* button = w.form->findChild<QPushButton*>(QStringLiteral("Button1"));
    double floor = 0;
    int samples = 0;
    for (auto _ : state) {
        w.It->setPlainText(text);
        const auto start = Clock::now();
        button->click();
        painted();
        state.SetIterationTime(seconds(start));
        if (samples < kFloorSamples) {
            w.It->setPlainText(text);
            w.floorPanes->right->setPlainText(w.Ot->text());
            painted();
            const auto floorStart = Clock::now();
            w.floorPanes->right->clear();
            painted();
            floor += seconds(floorStart);
            ++samples;
            w.It->clear();
        }
    }
    reportFloor(state, floor, samples);
}

// The process's resident size, and its peak so far, with the text in the
// window: the text pasted in, then one keystroke at its end.
void memory(benchmark::State& state) {
    QString text;
    if (!loadProse(state, text)) return;
    for (auto _ : state) {
        Window w(static_cast<int>(state.range(1)), QString());
        QApplication::clipboard()->setText(text);
        sendKey(w.It, Qt::Key_V, QString(), Qt::ControlModifier);
        QApplication::clipboard()->clear();
        text.clear();
        sendKey(w.It, 0, QStringLiteral("ж"));
        QApplication::processEvents();
        const auto [rss, peak] = residentMiB();
        state.counters["rss_mib"] = rss;
        state.counters["peak_mib"] = peak;
    }
}

// The same for the floor alone: the text pasted into the input pane of two
// bare panes that convert nothing. Run it alone too.
void memoryFloor(benchmark::State& state) {
    QString text;
    if (!loadProse(state, text)) return;
    for (auto _ : state) {
        QWidget owner;
        owner.resize(492, 323);
        Floor floor(static_cast<const QWidget&>(owner));
        QApplication::clipboard()->setText(text);
        sendKey(floor.left, Qt::Key_V, QString(), Qt::ControlModifier);
        QApplication::clipboard()->clear();
        text.clear();
        sendKey(floor.left, 0, QStringLiteral("ж"));
        QApplication::processEvents();
        const auto [rss, peak] = residentMiB();
        state.counters["rss_mib"] = rss;
        state.counters["peak_mib"] = peak;
    }
}

// One line of range(0) characters: all "Ж" (range(2) == 0), or words of
// range(2) letters between spaces. A letter typed at its end and erased,
// in turn.
void longLine(benchmark::State& state) {
    QString line(static_cast<qsizetype>(state.range(0)), u'Ж');
    if (const auto word = static_cast<qsizetype>(state.range(2)); word > 0)
        for (qsizetype at = word; at < line.size(); at += word + 1) line[at] = u' ';
    Window w(static_cast<int>(state.range(1)), line);
    w.It->moveCursor(QTextCursor::End);
    typeAndErase(state, w);
}

// Each window is set up once per benchmark, and at 8 MB that alone takes
// seconds: so fixed iteration counts, fewer for the larger texts.
void registerSized(const char* name, void (*run)(benchmark::State&), bool where,
                   std::vector<int> iterations) {
    const int sizes[] = {100'000, 1'000'000, 8'000'000, 64'000'000};
    for (std::size_t i = 0; i < iterations.size(); ++i) {
        auto* b = benchmark::RegisterBenchmark(name, run);
        for (int mode : {1, 2, 3}) {
            if (where)
                for (int end : {0, 1}) b->Args({sizes[i], mode, end});
            else
                b->Args({sizes[i], mode});
        }
        if (where)
            b->ArgNames({"bytes", "mode", "end"});
        else
            b->ArgNames({"bytes", "mode"});
        b->Iterations(iterations[i])->UseManualTime()->Unit(benchmark::kMillisecond);
    }
}

void registerAll() {
    for (int size : {100'000, 1'000'000, 8'000'000})
        for (int mode : {1, 2, 3})
            benchmark::RegisterBenchmark("memory", memory)
                ->Args({size, mode})
                ->ArgNames({"bytes", "mode"})
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    for (int size : {100'000, 1'000'000, 8'000'000})
        benchmark::RegisterBenchmark("memoryFloor", memoryFloor)
            ->Args({size})
            ->ArgNames({"bytes"})
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    registerSized("keystroke", keystroke, true, {200, 40, 10, 10});
    using Run = void (*)(benchmark::State&);
    for (const auto& [name, run] :
         {std::pair<const char*, Run>{"longWordKeystroke", longWordKeystroke},
          {"emojiKeystroke", emojiKeystroke}}) {
        auto* b = benchmark::RegisterBenchmark(name, run);
        for (int mode : {1, 2, 3})
            for (int end : {0, 1}) b->Args({64'000'000, mode, end});
        b->ArgNames({"bytes", "mode", "end"})
            ->Iterations(10)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (int size : {8'000'000, 64'000'000})
        benchmark::RegisterBenchmark("lineBreak", lineBreak)
            ->Args({size, 1})
            ->Args({size, 2})
            ->Args({size, 3})
            ->ArgNames({"bytes", "mode"})
            ->Iterations(10)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    registerSized("paste", paste, false, {20, 6, 3});
    registerSized("modeSwitch", modeSwitch, false, {20, 6, 3});
    registerSized("clearButton", clearButton, false, {20, 6, 3});
    for (const auto& [length, word] : {std::pair{25'000, 0},
                                       {1'000'000, 0},
                                       {1'000'000, static_cast<int>(velmora::kLongWord) - 1}})
        benchmark::RegisterBenchmark("longLine", longLine)
            ->Args({length, 1, word})
            ->Args({length, 2, word})
            ->Args({length, 3, word})
            ->ArgNames({"chars", "mode", "word"})
            ->Iterations(6)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
