// One click of the viewer's window on the 4.2 MB real page, and on a 100 MB page made of it
// repeated: read g2.txt, parse it, render it, fill the text box and let the window repaint, as a
// user waits for it. The large click also reports the process's peak memory over the click, and
// over the click followed by Ctrl+A, Ctrl+C and a paste of the whole text into another program
// (first_peak_mb: over the first such round in the process; peak_mb: the largest of the rounds).
// quillmark-render runs on the same large file in the same run, and the medians of the click
// against those of the renderer close the report.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TApplication.h"
#include "Unit1.h"

namespace {

TForm1* Window = nullptr;
// The folders holding the real page and the large page as g2.txt.
std::filesystem::path PageFolder;
std::filesystem::path LargeFolder;
constexpr int LargeRepeats = 24;

// Forgets the process's peak resident size, so that the next reading is the peak from now on.
void ResetPeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The process's peak resident size since the last reset, in bytes.
double PeakMemory() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmHWM:") {
      double kilobytes = 0;
      status >> kilobytes;
      return kilobytes * 1024;
    }
  }
  return 0;
}

// The wall time of every large click and renderer run, by label, for the closing comparison.
std::map<std::string, std::vector<double>> Seconds;

double Median(std::vector<double> AValues) {
  if (AValues.empty()) return 0;
  std::sort(AValues.begin(), AValues.end());
  const std::size_t middle = AValues.size() / 2;
  return AValues.size() % 2 ? AValues[middle] : (AValues[middle - 1] + AValues[middle]) / 2;
}

double SecondsSince(std::chrono::steady_clock::time_point AStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - AStart).count();
}

void PressKey(QWidget* AWidget, Qt::Key AKey, Qt::KeyboardModifiers AModifiers) {
  QKeyEvent press(QEvent::KeyPress, AKey, AModifiers);
  QCoreApplication::sendEvent(AWidget, &press);
  QKeyEvent release(QEvent::KeyRelease, AKey, AModifiers);
  QCoreApplication::sendEvent(AWidget, &release);
}

template <bool AOutline>
void BM_Click(benchmark::State& AState) {
  std::filesystem::current_path(PageFolder);
  TButton* button = AOutline ? Window->Button2 : Window->Button1;
  for (auto _ : AState) {
    button->click();
    QCoreApplication::processEvents();
  }
  const auto shown = static_cast<double>(Window->Memo1->Text().size());
  AState.counters["shown"] = shown;
  AState.SetLabel(AOutline ? "FormatHTML" : "GetHTMLText");
}

template <bool AOutline>
void BM_LargeClick(benchmark::State& AState) {
  std::filesystem::current_path(LargeFolder);
  TButton* button = AOutline ? Window->Button2 : Window->Button1;
  const char* label = AOutline ? "FormatHTML" : "GetHTMLText";
  double clickPeak = 0;
  double peak = 0;
  double pasted = 0;
  // The peak over the first round that this benchmark runs in the process.
  static double firstPeak = 0;
  for (auto _ : AState) {
    AState.PauseTiming();
    // The previous click's text goes first, as the click itself would empty the box.
    Window->Memo1->Clear();
    ResetPeakMemory();
    AState.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    button->click();
    QCoreApplication::processEvents();
    Seconds[label].push_back(SecondsSince(start));
    AState.PauseTiming();
    clickPeak = std::max(clickPeak, PeakMemory());
    // Ctrl+A, Ctrl+C, and a paste elsewhere: the system's clipboard asks the copied data for its
    // bytes on behalf of the other program.
    PressKey(Window->Memo1, Qt::Key_A, Qt::ControlModifier);
    PressKey(Window->Memo1, Qt::Key_C, Qt::ControlModifier);
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    pasted = copied != nullptr
                 ? static_cast<double>(copied->data(QStringLiteral("text/plain")).size())
                 : 0;
    peak = std::max(peak, PeakMemory());
    if (firstPeak == 0) firstPeak = peak;
    // The copies share the text's buffers; the next round starts without them. (A platform
    // without a primary selection deletes what Ctrl+A offers it later, as an event loop would.)
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    QGuiApplication::clipboard()->clear(QClipboard::Selection);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    AState.ResumeTiming();
  }
  const auto file = static_cast<double>(std::filesystem::file_size(LargeFolder / "g2.txt"));
  AState.counters["file_mb"] = file / 1e6;
  AState.counters["click_peak_mb"] = clickPeak / 1e6;
  AState.counters["peak_mb"] = peak / 1e6;
  AState.counters["peak_per_file"] = peak / file;
  AState.counters["first_peak_mb"] = firstPeak / 1e6;
  AState.counters["first_peak_per_file"] = firstPeak / file;
  AState.counters["pasted_mb"] = pasted / 1e6;
  AState.counters["shown"] = static_cast<double>(Window->Memo1->Model().Length());
  AState.SetLabel(label);
}

// quillmark-render on the large page, its output thrown away, as bench/compare.sh runs it.
void BM_Render(benchmark::State& AState, const char* AOption, const char* ALabel) {
  const std::string file = (LargeFolder / "g2.txt").string();
  char* const arguments[] = {const_cast<char*>(QUILLMARK_RENDER_PROGRAM),
                             const_cast<char*>(AOption), const_cast<char*>("--crlf"),
                             const_cast<char*>(file.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : AState) {
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    int status = 0;
    if (posix_spawn(&child, arguments[0], &actions, nullptr, arguments, environ) != 0 ||
        waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      AState.SkipWithError("quillmark-render failed");
      break;
    }
    Seconds[ALabel].push_back(SecondsSince(start));
  }
  posix_spawn_file_actions_destroy(&actions);
  AState.SetLabel(ALabel);
}

BENCHMARK(BM_Click<false>)->Name("BM_Click/GetHTMLText")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Click<true>)->Name("BM_Click/FormatHTML")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeClick<true>)
    ->Name("BM_Click100MB/FormatHTML")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_LargeClick<false>)
    ->Name("BM_Click100MB/GetHTMLText")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Render, Outline, "--outline", "render --outline --crlf")
    ->Name("BM_Render100MB/outline")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Render, Text, "--text", "render --text --crlf")
    ->Name("BM_Render100MB/text")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The window reads g2.txt from the working directory: the corpus page's folder has one only
  // under another name, so a private folder gets a copy.
  char folder[] = "/tmp/quillmark-clickbench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  std::error_code error;
  PageFolder = std::filesystem::path(folder) / "page";
  LargeFolder = std::filesystem::path(folder) / "large";
  std::filesystem::create_directories(PageFolder);
  std::filesystem::create_directories(LargeFolder);
  std::filesystem::copy_file(QUILLMARK_CORPUS_DIR "/whatwg-source.html", PageFolder / "g2.txt",
                             error);
  if (error) {
    std::fprintf(stderr, "cannot copy the corpus page: %s\n", error.message().c_str());
    return 1;
  }
  {
    std::ifstream in(PageFolder / "g2.txt", std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(LargeFolder / "g2.txt", std::ios::binary);
    for (int i = 0; i < LargeRepeats; ++i)
      out << page;
  }
  std::filesystem::current_path(PageFolder);
  {
    TApplication application;
    Application->Initialize();
    Application->CreateForm(Window);
    Window->show();
    QCoreApplication::processEvents();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  for (const auto& [click, render] : {std::pair{"FormatHTML", "render --outline --crlf"},
                                      {"GetHTMLText", "render --text --crlf"}}) {
    if (Seconds[click].empty() || Seconds[render].empty()) continue;
    const double clickMedian = Median(Seconds[click]);
    const double renderMedian = Median(Seconds[render]);
    std::printf(
        "100 MB %s click: median %.3f s over %zu, %s: %.3f s over %zu, %.2fx (target <= 3x)\n",
        click, clickMedian, Seconds[click].size(), render, renderMedian, Seconds[render].size(),
        clickMedian / renderMedian);
  }
  std::filesystem::current_path("/");
  std::filesystem::remove_all(folder, error);
  return 0;
}
