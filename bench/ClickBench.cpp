// One click of the viewer's window on the 4.2 MB real page, and on a 100 MB page made of it
// repeated: read g2.txt, parse it, render it, fill the text box and let the window repaint, as a
// user waits for it. The large click also reports the process's peak memory over the click.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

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
  double peak = 0;
  for (auto _ : AState) {
    AState.PauseTiming();
    // The previous click's text goes first, as the click itself would empty the box.
    Window->Memo1->Clear();
    ResetPeakMemory();
    AState.ResumeTiming();
    button->click();
    QCoreApplication::processEvents();
    AState.PauseTiming();
    peak = std::max(peak, PeakMemory());
    AState.ResumeTiming();
  }
  const auto file = static_cast<double>(std::filesystem::file_size(LargeFolder / "g2.txt"));
  AState.counters["file_mb"] = file / 1e6;
  AState.counters["peak_mb"] = peak / 1e6;
  AState.counters["peak_per_file"] = peak / file;
  AState.counters["shown"] = static_cast<double>(Window->Memo1->Model().Length());
  AState.SetLabel(AOutline ? "FormatHTML" : "GetHTMLText");
}

BENCHMARK(BM_Click<false>)->Name("BM_Click/GetHTMLText")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Click<true>)->Name("BM_Click/FormatHTML")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeClick<false>)
    ->Name("BM_Click100MB/GetHTMLText")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_LargeClick<true>)
    ->Name("BM_Click100MB/FormatHTML")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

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
  std::filesystem::current_path("/");
  std::filesystem::remove_all(folder, error);
  return 0;
}
