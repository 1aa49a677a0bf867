// One click of the viewer's window on the 4.2 MB real page: read g2.txt, parse it, render it,
// fill the text box and let the window repaint, as a user waits for it.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "TApplication.h"
#include "Unit1.h"

namespace {

TForm1* Window = nullptr;

template <bool AOutline>
void BM_Click(benchmark::State& AState) {
  TButton* button = AOutline ? Window->Button2 : Window->Button1;
  for (auto _ : AState) {
    button->click();
    QCoreApplication::processEvents();
  }
  const auto shown = static_cast<double>(Window->Memo1->Text().size());
  AState.counters["shown"] = shown;
  AState.SetLabel(AOutline ? "FormatHTML" : "GetHTMLText");
}

BENCHMARK(BM_Click<false>)->Name("BM_Click/GetHTMLText")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Click<true>)->Name("BM_Click/FormatHTML")->Unit(benchmark::kMillisecond);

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
  std::filesystem::copy_file(QUILLMARK_CORPUS_DIR "/whatwg-source.html",
                             std::filesystem::path(folder) / "g2.txt", error);
  if (error) {
    std::fprintf(stderr, "cannot copy the corpus page: %s\n", error.message().c_str());
    return 1;
  }
  std::filesystem::current_path(folder);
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
