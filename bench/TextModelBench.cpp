// The text box's model on the outline of the real page repeated 40 times (about 151 million code
// units and 4.8 million lines, what a FormatHTML click on a 170 MB page shows): taking the text
// over, streaming it in, Ctrl+A, Ctrl+C as a snapshot and as chunks, a key typed at the start,
// in the middle and at the end, its undo, Ctrl+End, a paste of 10 MB, and the memory the model
// holds per unit and per line; and what streamed or parted texts that mix wide units in take.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "TParallel.h"
#include "TStringList.h"
#include "TTextModel.h"
#include "TUtf8Writer.h"
#include "uHtmlItem.h"

namespace {

constexpr int PageCopies = 40;

// The outline, built once: the page read as the viewer reads g2.txt, parsed and rendered.
const std::u16string& Outline() {
  static const std::u16string outline = [] {
    std::ifstream file(QUILLMARK_CORPUS_DIR "/whatwg-source.html", std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    if (page.empty()) std::fprintf(stderr, "cannot read the corpus page\n");
    std::string bytes;
    bytes.reserve(page.size() * PageCopies);
    for (int i = 0; i < PageCopies; ++i)
      bytes += page;
    TStringList list;
    list.LoadFromBytes(bytes);
    const std::unique_ptr<THtmlItem> root = THtmlItem::ParseHtml(list.TakeText());
    return root->GetFormatedHtmlText();
  }();
  return outline;
}

// A model holding the outline, shared by the benchmarks that leave it as they found it.
TTextModel& Model() {
  static TTextModel model;
  static const bool filled = [] {
    model.SetText(std::u16string(Outline()));
    return true;
  }();
  (void)filled;
  return model;
}

template <class TAction>
double Seconds(TAction&& AAction) {
  const auto start = std::chrono::steady_clock::now();
  AAction();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void SetUnits(benchmark::State& AState, std::size_t AUnits) {
  AState.counters["units"] = static_cast<double>(AUnits);
}

// Taking a rendering over by move: the line index is built, the text is not copied.
void BM_SetText(benchmark::State& AState) {
  for (auto _ : AState) {
    TTextModel model;
    std::u16string text = Outline();
    AState.SetIterationTime(Seconds([&] { model.SetText(std::move(text)); }));
    benchmark::DoNotOptimize(model.LineCount());
  }
  SetUnits(AState, Outline().size());
}
BENCHMARK(BM_SetText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A rendering streamed into the model in the pieces a streamed rendering writes.
void BM_StreamIn(benchmark::State& AState) {
  const std::u16string_view outline = Outline();
  for (auto _ : AState) {
    TTextModel model;
    AState.SetIterationTime(Seconds([&] {
      TTextAppender appender = model.BeginAppend();
      for (std::size_t i = 0; i < outline.size(); i += 32'768) {
        appender.Write(outline.substr(i, 32'768));
      }
      appender.End();
    }));
    AState.counters["bytes/unit"] =
        static_cast<double>(model.MemoryUsage()) / static_cast<double>(model.Length());
  }
  SetUnits(AState, outline.size());
}
BENCHMARK(BM_StreamIn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The outline with wide units mixed in, as AMix says: 0 none; 1 a typographic quote for a blank
// every 3 000 units (an English page); 2 every other unit a CJK ideograph (a CJK page); 3 one
// quote at the very start and none after.
std::u16string MixedOutline(std::int64_t AMix) {
  std::u16string text = Outline();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool ordinary = text[i] != u'\r' && text[i] != u'\n';
    if (AMix == 1 && i % 3'000 == 0 && ordinary) text[i] = u'\u2019';
    if (AMix == 2 && i % 2 == 0 && ordinary) text[i] = static_cast<char16_t>(0x4E00 + i % 5'000);
  }
  if (AMix == 3 && !text.empty()) text[0] = u'\u201C';
  return text;
}

// The mixed outlines streamed in (Arg 1: 0) or made in parts of 256 K units on 8 threads
// (Arg 1: 1): the bytes per unit they take (all-wide storage takes about 2.13 on this text),
// and the pieces they need.
void BM_StreamInMixed(benchmark::State& AState) {
  static const char* const Names[] = {"narrow", "English quotes", "CJK", "one quote first"};
  const std::u16string text = MixedOutline(AState.range(0));
  const std::u16string_view view = text;
  const bool parted = AState.range(1) != 0;
  std::vector<std::u16string_view> parts;
  for (std::size_t i = 0; i < view.size(); i += 262'144)
    parts.push_back(view.substr(i, 262'144));
  for (auto _ : AState) {
    TTextModel model;
    AState.SetIterationTime(Seconds([&] {
      TTextAppender appender = model.BeginAppend();
      if (!parted) {
        for (std::size_t i = 0; i < view.size(); i += 32'768)
          appender.Write(view.substr(i, 32'768));
      } else {
        constexpr std::size_t Slots = 8;
        TPartedSink& sink = appender.Parts();
        sink.Begin(Slots);
        for (std::size_t first = 0; first < parts.size(); first += Slots) {
          const std::size_t count = std::min(Slots, parts.size() - first);
          ParallelFor(Slots, count, [&](std::size_t ASlot) {
            sink.Part(ASlot).Write(parts[first + ASlot]);
            sink.EndPart(ASlot);
          });
          for (std::size_t slot = 0; slot < count; ++slot)
            sink.Commit(slot);
        }
      }
      appender.End();
    }));
    AState.counters["bytes/unit"] =
        static_cast<double>(model.MemoryUsage()) / static_cast<double>(model.Length());
    AState.counters["pieces"] = static_cast<double>(model.PieceCount());
  }
  SetUnits(AState, text.size());
  AState.SetLabel(std::string(Names[AState.range(0)]) + (parted ? ", in parts" : ", streamed"));
}
BENCHMARK(BM_StreamInMixed)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The floor for the above: the same pieces appended to a plain string (fresh memory costs
// most of both).
void BM_StreamIntoAString(benchmark::State& AState) {
  const std::u16string_view outline = Outline();
  for (auto _ : AState) {
    std::u16string text;
    AState.SetIterationTime(Seconds([&] {
      for (std::size_t i = 0; i < outline.size(); i += 32'768)
        text += outline.substr(i, 32'768);
    }));
    benchmark::DoNotOptimize(text.data());
  }
  SetUnits(AState, outline.size());
}
BENCHMARK(BM_StreamIntoAString)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SelectAll(benchmark::State& AState) {
  TTextModel& model = Model();
  for (auto _ : AState) {
    model.SelectAll();
    model.SetCaret(0);
  }
}
BENCHMARK(BM_SelectAll)->Unit(benchmark::kMicrosecond);

// Ctrl+C: the selection handed over as a snapshot, produced only when a paster asks.
void BM_CopySnapshot(benchmark::State& AState) {
  TTextModel& model = Model();
  model.SelectAll();
  for (auto _ : AState)
    benchmark::DoNotOptimize(model.SelectionSnapshot().Length());
  model.SetCaret(0);
}
BENCHMARK(BM_CopySnapshot)->Unit(benchmark::kMicrosecond);

// The selection read as chunks without copying (what painting, the clipboard and accessibility
// walk), and the paster's side: the whole copy produced as one string.
void BM_CopyAsChunks(benchmark::State& AState) {
  TTextModel& model = Model();
  for (auto _ : AState) {
    std::size_t units = 0;
    model.ForEachChunk(0, model.Length(), [&units](std::u16string_view APiece) {
      units += APiece.size();
      return true;
    });
    benchmark::DoNotOptimize(units);
  }
}
BENCHMARK(BM_CopyAsChunks)->Unit(benchmark::kMicrosecond);

void BM_PasterReadsTheCopy(benchmark::State& AState) {
  const TTextSnapshot copy = Model().Snapshot(0, Model().Length());
  for (auto _ : AState)
    benchmark::DoNotOptimize(copy.ToString().size());
}
BENCHMARK(BM_PasterReadsTheCopy)->Unit(benchmark::kMillisecond);

// Swallows what it is given, for timing what writes into it.
class TDiscard final : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize ACount) override { return ACount; }
  int_type overflow(int_type AByte) override { return traits_type::not_eof(AByte); }
};

// The bytes a paster in another program asks for: the whole copy as UTF-8, CR LF as LF, from
// the text taken over by move (Arg 0: two bytes a unit) or streamed in (Arg 1: one byte a unit).
void BM_Utf8OfTheCopy(benchmark::State& AState) {
  static TTextModel streamed;
  if (AState.range(0) == 1 && streamed.Empty()) streamed.Append(Outline());
  const TTextModel& model = AState.range(0) == 1 ? streamed : Model();
  const TTextSnapshot copy = model.Snapshot(0, model.Length());
  for (auto _ : AState) {
    TDiscard discard;
    std::ostream out(&discard);
    TUtf8Writer writer(out, false);
    copy.Write(writer);
    writer.Finish();
  }
  AState.SetLabel(AState.range(0) == 1 ? "narrow" : "wide");
}
BENCHMARK(BM_Utf8OfTheCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

std::size_t Place(const TTextModel& AModel, int AWhere) {
  return AWhere == 0 ? 0 : AWhere == 1 ? AModel.Length() / 2 : AModel.Length();
}

const char* PlaceName(int AWhere) {
  return AWhere == 0 ? "start" : AWhere == 1 ? "middle" : "end";
}

// A key typed after a click (a new undo step, a new piece), then undone outside the timing.
void BM_TypeKey(benchmark::State& AState) {
  TTextModel& model = Model();
  const std::size_t offset = Place(model, static_cast<int>(AState.range(0)));
  for (auto _ : AState) {
    model.SetCaret(offset);
    AState.SetIterationTime(Seconds([&] { model.TypeText(u"x"); }));
    model.Undo();
  }
  AState.SetLabel(PlaceName(static_cast<int>(AState.range(0))));
}
BENCHMARK(BM_TypeKey)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_UndoKey(benchmark::State& AState) {
  TTextModel& model = Model();
  const std::size_t offset = Place(model, static_cast<int>(AState.range(0)));
  for (auto _ : AState) {
    model.SetCaret(offset);
    model.TypeText(u"x");
    AState.SetIterationTime(Seconds([&] { model.Undo(); }));
  }
  AState.SetLabel(PlaceName(static_cast<int>(AState.range(0))));
}
BENCHMARK(BM_UndoKey)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Ctrl+End, and the line the caret lands on (which the view scrolls to).
void BM_CtrlEnd(benchmark::State& AState) {
  TTextModel& model = Model();
  for (auto _ : AState) {
    model.SetCaret(0);
    model.MoveCaret(TCaretMove::DocumentEnd);
    benchmark::DoNotOptimize(model.LineOfOffset(model.Caret()));
  }
}
BENCHMARK(BM_CtrlEnd)->Unit(benchmark::kMicrosecond);

// The lines a screen shows, looked up at random places (the paint path).
void BM_ScreenOfLines(benchmark::State& AState) {
  TTextModel& model = Model();
  std::size_t line = 12'345;
  for (auto _ : AState) {
    line = (line * 2'654'435'761u + 1) % model.LineCount();
    std::size_t units = 0;
    for (std::size_t i = line; i < line + 60 && i < model.LineCount(); ++i) {
      units += model.LineEnd(i) - model.LineStart(i);
    }
    benchmark::DoNotOptimize(units);
  }
}
BENCHMARK(BM_ScreenOfLines)->Unit(benchmark::kMicrosecond);

// A paste of 10 MB (5 million units, 160 000 lines) in the middle, undone outside the timing.
void BM_Paste10MB(benchmark::State& AState) {
  TTextModel& model = Model();
  const std::u16string clip = Outline().substr(0, 5'000'000);
  for (auto _ : AState) {
    model.SetCaret(model.Length() / 2);
    AState.SetIterationTime(Seconds([&] { model.Paste(clip); }));
    model.Undo();
    // Drop the redo step and its pieces before the next round.
    model.ClearUndo();
  }
}
BENCHMARK(BM_Paste10MB)->UseManualTime()->Unit(benchmark::kMillisecond);

// What the unedited model holds, per unit and per line beyond the two bytes of each unit.
void BM_Memory(benchmark::State& AState) {
  TTextModel model;
  model.SetText(std::u16string(Outline()));
  for (auto _ : AState)
    benchmark::DoNotOptimize(model.MemoryUsage());
  const double bytes = static_cast<double>(model.MemoryUsage());
  const double units = static_cast<double>(model.Length());
  const double lines = static_cast<double>(model.LineCount());
  AState.counters["units"] = units;
  AState.counters["lines"] = lines;
  AState.counters["bytes/unit"] = bytes / units;
  AState.counters["extra bytes/line"] = (bytes - 2 * units) / lines;
}
BENCHMARK(BM_Memory)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
