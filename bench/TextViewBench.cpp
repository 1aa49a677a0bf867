// The text box on a huge text: the outline of the 4.2 MB real page repeated 40 times (about
// 151 M code units in 4.75 M lines), put in, selected, copied, typed into, undone, scrolled and
// pasted into, each step with the repaint that shows it, offscreen; and the same units as one
// line, typed into and scrolled through with the scroll bar.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "TApplication.h"
#include "TMemo.h"
#include "TStringList.h"
#include "uHtmlItem.h"

namespace {

TMemo* View = nullptr;
std::u16string Outline;  // the huge text

void Key(Qt::Key AKey, Qt::KeyboardModifiers AModifiers = Qt::NoModifier,
         const QString& AText = {}) {
  QKeyEvent press(QEvent::KeyPress, AKey, AModifiers, AText);
  QCoreApplication::sendEvent(View, &press);
  QKeyEvent release(QEvent::KeyRelease, AKey, AModifiers, AText);
  QCoreApplication::sendEvent(View, &release);
}

// The repaint that shows a step, after the queued calls that an event loop would have run
// (the scroll area shows or hides its bars through them), so that they do not pile up.
void Paint() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  View->viewport()->repaint();
}

// Puts the huge text into the box, unless it holds it already.
void EnsureHugeText() {
  if (View->Model().Length() == Outline.size() && !View->CanUndo()) return;
  View->SetText(std::u16string(Outline));
  Paint();
}

void BM_SetTextAndPaint(benchmark::State& AState) {
  for (auto _ : AState) {
    AState.PauseTiming();
    View->ClearText();
    std::u16string text = Outline;
    AState.ResumeTiming();
    View->SetText(std::move(text));
    Paint();
  }
  AState.counters["units"] = static_cast<double>(View->Model().Length());
  AState.counters["lines"] = static_cast<double>(View->Model().LineCount());
  AState.counters["model_bytes"] = static_cast<double>(View->Model().MemoryUsage());
}

void BM_SelectAll(benchmark::State& AState) {
  EnsureHugeText();
  for (auto _ : AState) {
    AState.PauseTiming();
    View->Select(0, 0);
    Paint();
    AState.ResumeTiming();
    Key(Qt::Key_A, Qt::ControlModifier);
    Paint();
  }
}

void BM_Copy(benchmark::State& AState) {
  EnsureHugeText();
  View->SelectAll();
  for (auto _ : AState) {
    Key(Qt::Key_C, Qt::ControlModifier);
    Paint();
  }
  QGuiApplication::clipboard()->clear();
}

// What a paster waits for after Ctrl+A, Ctrl+C: the whole text produced as UTF-8, as another
// program asks for it.
void BM_PasterReceives(benchmark::State& AState) {
  EnsureHugeText();
  View->SelectAll();
  Key(Qt::Key_C, Qt::ControlModifier);
  std::size_t bytes = 0;
  for (auto _ : AState) {
    bytes = QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain")).size();
  }
  AState.counters["bytes"] = static_cast<double>(bytes);
  QGuiApplication::clipboard()->clear();
}

// Times a key typed at AOffset with the repaint, each one (untimed) taken back.
void TypeKeyAt(benchmark::State& AState, std::size_t AOffset) {
  for (auto _ : AState) {
    AState.PauseTiming();
    View->Select(AOffset, AOffset);
    Paint();
    AState.ResumeTiming();
    Key(Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    Paint();
    AState.PauseTiming();
    View->Undo();
    AState.ResumeTiming();
  }
}

// A key typed at the start, in the middle or at the end, then (untimed) taken back.
void BM_TypeKey(benchmark::State& AState) {
  EnsureHugeText();
  const std::size_t at = static_cast<std::size_t>(AState.range(0)) * Outline.size() / 2;
  TypeKeyAt(AState, at);
}

void BM_Undo(benchmark::State& AState) {
  EnsureHugeText();
  const std::size_t at = Outline.size() / 2;
  for (auto _ : AState) {
    AState.PauseTiming();
    View->Select(at, at);
    Key(Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    Paint();
    AState.ResumeTiming();
    Key(Qt::Key_Z, Qt::ControlModifier);
    Paint();
  }
}

void BM_CtrlEnd(benchmark::State& AState) {
  EnsureHugeText();
  int width = 604;
  for (auto _ : AState) {
    AState.PauseTiming();
    // A new width drops every layout, so that the end is laid out anew each time.
    width = width == 604 ? 605 : 604;
    View->resize(width, 361);
    Key(Qt::Key_Home, Qt::ControlModifier);
    Paint();
    AState.ResumeTiming();
    Key(Qt::Key_End, Qt::ControlModifier);
    Paint();
  }
}

// A paste of 10 MB (5 M units of text from elsewhere, with LF line ends) into the middle.
void BM_Paste10MB(benchmark::State& AState) {
  EnsureHugeText();
  const QString pasted = QString::fromStdU16String(Outline.substr(0, 5'000'000))
                             .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QGuiApplication::clipboard()->setText(pasted);
  const std::size_t at = Outline.size() / 2;
  for (auto _ : AState) {
    AState.PauseTiming();
    View->Select(at, at);
    Paint();
    AState.ResumeTiming();
    Key(Qt::Key_V, Qt::ControlModifier);
    Paint();
    AState.PauseTiming();
    View->Undo();
    AState.ResumeTiming();
  }
  QGuiApplication::clipboard()->clear();
}

// The same units with every CR LF turned into two blanks: one line of 151 M units, which the
// view lays out a segment at a time. Set and paint, then Ctrl+End and a key at the end.
void BM_OneHugeLine(benchmark::State& AState) {
  std::u16string line = Outline;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] == u'\r' && line[i + 1] == u'\n') line[i] = line[i + 1] = u' ';
  }
  for (auto _ : AState) {
    AState.PauseTiming();
    View->ClearText();
    std::u16string text = line;
    AState.ResumeTiming();
    View->SetText(std::move(text));
    Paint();
    Key(Qt::Key_End, Qt::ControlModifier);
    Paint();
    Key(Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    Paint();
  }
  AState.counters["lines"] = static_cast<double>(View->Model().LineCount());
  View->ClearText();
}

// The one huge line of BM_OneHugeLine, put in unless it is there.
void EnsureHugeLine() {
  if (View->Model().LineCount() == 1 && View->Model().Length() >= Outline.size()) return;
  std::u16string line = Outline;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] == u'\r' && line[i + 1] == u'\n') line[i] = line[i + 1] = u' ';
  }
  View->SetText(std::move(line));
  Paint();
}

// A key typed in the middle of the huge line, with the repaint, then (untimed) taken back.
void BM_HugeLineTypeKey(benchmark::State& AState) {
  EnsureHugeLine();
  const std::size_t at = View->Model().Length() / 2;
  TypeKeyAt(AState, at);
}

// The scroll bar's thumb dragged from the top to the middle of the huge line, with the repaint.
void BM_HugeLineThumbToMiddle(benchmark::State& AState) {
  EnsureHugeLine();
  QScrollBar& bar = *View->verticalScrollBar();
  int width = 604;
  for (auto _ : AState) {
    AState.PauseTiming();
    // A new width drops every row, so that the middle is laid out anew each time.
    width = width == 604 ? 605 : 604;
    View->resize(width, 361);
    bar.setValue(0);
    Paint();
    AState.ResumeTiming();
    bar.setSliderDown(true);
    bar.setSliderPosition(bar.maximum() / 2);
    bar.setSliderDown(false);
    Paint();
  }
  AState.counters["rows"] = bar.maximum();
  View->ClearText();
}

BENCHMARK(BM_SetTextAndPaint)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SelectAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PasterReceives)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TypeKey)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("start_middle_end")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Undo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CtrlEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paste10MB)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OneHugeLine)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HugeLineTypeKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeLineThumbToMiddle)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  {
    // The page repeated as a file of its own would hold it, read as the viewer reads g2.txt.
    std::ifstream file(QUILLMARK_CORPUS_DIR "/whatwg-source.html", std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    std::string bytes;
    bytes.reserve(page.size() * 40);
    for (int i = 0; i < 40; ++i)
      bytes += page;
    TStringList list;
    list.LoadFromBytes(bytes);
    const std::unique_ptr<THtmlItem> root = THtmlItem::ParseHtml(list.TakeText());
    Outline = root->GetFormatedHtmlText() + u"\r\n";
  }
  TApplication application;
  Application->Initialize();
  TMemo memo;
  View = &memo;
  memo.resize(604, 361);
  memo.show();
  memo.setFocus();
  QCoreApplication::processEvents();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
