// Throughput of the parser and the two renderings on the real page, on ~100 MB made of it, and
// on inputs built to hit the quadratic traps of a naive tag tree, at 1, 10 and 100 million
// code units (with 50 million, so that one step is a doubling) so that the growth shows; plus
// the memory a tree costs per item.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "TextCodec.h"
#include "uHtmlItem.h"

namespace {

enum TInput : int {
  kRealPage,      // the 4.2 MB page as it is
  kRealRepeated,  // the page repeated to ~100 MB
  kUnnamedClose,  // <a href=x>y</a>: the closing tag's empty name matches nothing
  kLateClose,     // <body>, then only void elements, then </body>: one tag moves everything
  kDeep,          // <div> n times, then </div> n times
  kManyNames,     // a new tag name for every tag
  // Shapes that put what the pieces of a parse on several threads leave unsettled in front of
  // every piece: range(1) is the count n of the repeated unit.
  kDeepText,     // <div> n times, x, </div> n times
  kUnmatched,    // <br> n times, then </x1> n times: closing tags that close nothing
  kOpenList,     // <ul>, then <li><p>x n times, then </ul>: one closing tag moves everything
  kLatePairs,    // <x>, <b>y</b> n times, then </x> 50,000 times
  kDeepRepeats,  // (<div> 4000 times, x, </div> 4000 times) n times
  kFlat,         // <div><p>hello world</p></div> CR LF, n times
};

const char* InputName(int AInput) {
  switch (AInput) {
    case kRealPage:
      return "real-page";
    case kRealRepeated:
      return "real-page-x24";
    case kUnnamedClose:
      return "unnamed-close";
    case kLateClose:
      return "late-close";
    case kDeep:
      return "deep";
    case kManyNames:
      return "many-names";
    case kDeepText:
      return "deep-text";
    case kUnmatched:
      return "unmatched";
    case kOpenList:
      return "open-list";
    case kLatePairs:
      return "late-pairs";
    case kDeepRepeats:
      return "deep-repeats";
    case kFlat:
      return "flat";
  }
  return "?";
}

std::u16string RealPage() {
  static const std::u16string page = [] {
    std::ifstream file(QUILLMARK_CORPUS_DIR "/whatwg-source.html", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
      // Timing an empty page would report figures that mean nothing.
      std::fprintf(stderr, "tagtree_bench: cannot read %s/whatwg-source.html\n",
                   QUILLMARK_CORPUS_DIR);
      std::exit(EXIT_FAILURE);
    }
    return Utf8ToUtf16(bytes);
  }();
  return page;
}

std::u16string Repeat(std::u16string_view AUnit, std::size_t ASize) {
  std::u16string out;
  out.reserve(ASize + AUnit.size());
  while (out.size() + AUnit.size() <= ASize)
    out += AUnit;
  return out;
}

// AHead, ABody ACount times, ATail.
std::u16string Times(std::u16string_view AHead, std::u16string_view ABody, std::size_t ACount,
                     std::u16string_view ATail) {
  std::u16string out;
  out.reserve(AHead.size() + ABody.size() * ACount + ATail.size());
  out += AHead;
  for (std::size_t i = 0; i < ACount; ++i)
    out += ABody;
  out += ATail;
  return out;
}

std::u16string Build(int AInput, std::size_t ASize) {
  switch (AInput) {
    case kRealPage:
      return RealPage();
    case kRealRepeated: {
      const std::u16string page = RealPage();
      std::u16string out;
      out.reserve(page.size() * 24);
      for (int i = 0; i < 24; ++i)
        out += page;
      return out;
    }
    case kUnnamedClose:
      return Repeat(u"<a href=x>y</a>\r\n", ASize);
    case kLateClose:
      return u"<body>" + Repeat(u"<br><img src=x>", ASize) + u"</body>";
    case kDeep: {
      const std::size_t depth = ASize / 11;
      std::u16string out;
      out.reserve(depth * 11 + 1);
      for (std::size_t i = 0; i < depth; ++i)
        out += u"<div>";
      out += u"x";
      for (std::size_t i = 0; i < depth; ++i)
        out += u"</div>";
      return out;
    }
    case kManyNames: {
      std::u16string out;
      out.reserve(ASize + 32);
      for (std::size_t i = 0; out.size() < ASize; ++i) {
        const std::string digits = std::to_string(i);
        const std::u16string name(digits.begin(), digits.end());
        out.append(u"<n").append(name).append(u">x</n").append(name).append(u">");
      }
      return out;
    }
    case kDeepText:
      return Times(u"", u"<div>", ASize, u"x") + Times(u"", u"</div>", ASize, u"");
    case kUnmatched:
      return Times(u"", u"<br>", ASize, u"") + Times(u"", u"</x1>", ASize, u"");
    case kOpenList:
      return Times(u"<ul>", u"<li><p>x", ASize, u"</ul>");
    case kLatePairs:
      return Times(u"<x>", u"<b>y</b>", ASize, u"") + Times(u"", u"</x>", 50'000, u"");
    case kDeepRepeats: {
      const std::u16string unit =
          Times(u"", u"<div>", 4000, u"x") + Times(u"", u"</div>", 4000, u"");
      return Times(u"", unit, ASize, u"");
    }
    case kFlat:
      return Times(u"", u"<div><p>hello world</p></div>\r\n", ASize, u"");
  }
  return {};
}

// One input at a time: the 100-million-unit inputs are too large to keep them all.
const std::u16string& Input(int AInput, std::size_t ASize) {
  static std::pair<int, std::size_t> key{-1, 0};
  static std::u16string cached;
  if (key != std::make_pair(AInput, ASize)) {
    cached.clear();
    cached.shrink_to_fit();
    cached = Build(AInput, ASize);
    key = {AInput, ASize};
  }
  return cached;
}

std::size_t CountItems(const THtmlItem& ARoot) {
  std::size_t count = 0;
  uHtmlItem::WalkPreOrder(ARoot, [&](const THtmlItem&, std::int32_t) { ++count; });
  return count - 1;  // the root is no item of the page
}

void SetLabel(benchmark::State& AState) {
  AState.SetLabel(std::string(InputName(static_cast<int>(AState.range(0)))) + "/" +
                  std::to_string(AState.range(1) / 1'000'000) + "M");
}

// Times ParseHtml of ASource on AThreads threads; the copy handed over and the freeing are not
// timed.
void TimeParse(benchmark::State& AState, const std::u16string& ASource, std::size_t AThreads) {
  for (auto _ : AState) {
    AState.PauseTiming();
    std::u16string text = ASource;
    AState.ResumeTiming();
    auto root = THtmlItem::ParseHtml(std::move(text), AThreads);
    benchmark::DoNotOptimize(root.get());
    AState.PauseTiming();
    root.reset();
    AState.ResumeTiming();
  }
}

void BM_ParseHtml(benchmark::State& AState) {
  const std::u16string& source = Input(static_cast<int>(AState.range(0)), AState.range(1));
  std::size_t items = 0;
  for (auto _ : AState) {
    // The viewer and the renderer hand their text over; copying it is not the parser's work.
    AState.PauseTiming();
    std::u16string text = source;
    AState.ResumeTiming();
    auto root = THtmlItem::ParseHtml(std::move(text));
    benchmark::DoNotOptimize(root.get());
    AState.PauseTiming();
    if (items == 0) items = CountItems(*root);
    root.reset();  // freeing is timed separately
    AState.ResumeTiming();
  }
  SetLabel(AState);
  AState.counters["Munits/s"] = benchmark::Counter(static_cast<double>(source.size()) / 1e6,
                                                   benchmark::Counter::kIsIterationInvariantRate);
  AState.counters["items"] = static_cast<double>(items);
}

// ParseHtml and the outline streamed in parts to nowhere, on the real page x24 with range(0)
// threads.
void BM_ParseHtmlOnThreads(benchmark::State& AState) {
  const std::u16string& source = Input(kRealRepeated, 100'000'000);
  const auto threads = static_cast<std::size_t>(AState.range(0));
  TimeParse(AState, source, threads);
  AState.SetLabel("real page x24/100M");
}

void BM_OutlineOnThreads(benchmark::State& AState) {
  struct TDrop final : TTextSink {
    void Write(std::u16string_view APiece) override { benchmark::DoNotOptimize(APiece.data()); }
  };
  const std::u16string& source = Input(kRealRepeated, 100'000'000);
  auto root = THtmlItem::ParseHtml(source);
  const auto threads = static_cast<std::size_t>(AState.range(0));
  for (auto _ : AState) {
    TDrop drop;
    TTextParts parts(drop);
    root->WriteFormatedHtmlText(parts, threads);
  }
  AState.SetLabel("real page x24/100M");
}

// ParseHtml of a hostile family (range(0)) of range(1) units, on range(2) threads (0: the
// default, every core), beside the real page.
void BM_ParseHostile(benchmark::State& AState) {
  const std::u16string& source = Input(static_cast<int>(AState.range(0)), AState.range(1));
  const auto threads = static_cast<std::size_t>(AState.range(2));
  TimeParse(AState, source, threads);
  const std::int64_t count = AState.range(1);
  const std::string times = count == 0           ? std::string()
                            : count >= 1'000'000 ? "x" + std::to_string(count / 1'000'000) + "M"
                            : count >= 1000      ? "x" + std::to_string(count / 1000) + "k"
                                                 : "x" + std::to_string(count);
  AState.SetLabel(std::string(InputName(static_cast<int>(AState.range(0)))) + times + " " +
                  std::to_string(source.size() / 1'000'000) + "MB " +
                  (threads == 0 ? std::string("default") : std::to_string(threads) + "t"));
}

void BM_FreeTree(benchmark::State& AState) {
  const std::u16string& source = Input(static_cast<int>(AState.range(0)), AState.range(1));
  for (auto _ : AState) {
    AState.PauseTiming();
    auto root = THtmlItem::ParseHtml(source);
    AState.ResumeTiming();
    root.reset();
  }
  SetLabel(AState);
  AState.counters["Munits/s"] = benchmark::Counter(static_cast<double>(source.size()) / 1e6,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

template <bool AOutline>
void BM_Render(benchmark::State& AState) {
  const std::u16string& source = Input(static_cast<int>(AState.range(0)), AState.range(1));
  auto root = THtmlItem::ParseHtml(source);
  std::size_t output = 0;
  for (auto _ : AState) {
    std::u16string text = AOutline ? root->GetFormatedHtmlText() : root->GetHtmlText();
    output = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  SetLabel(AState);
  AState.counters["Munits/s"] = benchmark::Counter(static_cast<double>(output) / 1e6,
                                                   benchmark::Counter::kIsIterationInvariantRate);
  AState.counters["output"] = static_cast<double>(output);
}

// Heap bytes per item of a whole tree, the source text not counted (it is moved into the root).
void BM_MemoryPerItem(benchmark::State& AState) {
  const std::u16string& source = Input(static_cast<int>(AState.range(0)), AState.range(1));
  double perItem = 0;
  for (auto _ : AState) {
    std::u16string copy = source;
    malloc_trim(0);
    const auto heap = [] {
      const struct mallinfo2 info = mallinfo2();
      return info.uordblks + info.hblkhd;  // small blocks and mapped blocks alike
    };
    const std::size_t before = heap();
    auto root = THtmlItem::ParseHtml(std::move(copy));
    const std::size_t after = heap();
    const std::size_t items = CountItems(*root);
    perItem = static_cast<double>(after - before) / static_cast<double>(items);
  }
  SetLabel(AState);
  AState.counters["bytes/item"] = perItem;
}

void RealInputs(benchmark::internal::Benchmark* ABench) {
  ABench->Args({kRealPage, 4'000'000})->Args({kRealRepeated, 100'000'000});
}

void AdversarialInputs(benchmark::internal::Benchmark* ABench) {
  for (int input : {kUnnamedClose, kLateClose, kDeep, kManyNames})
    for (std::int64_t size : {1'000'000, 10'000'000, 50'000'000, 100'000'000})
      ABench->Args({input, size});
}

// Each hostile family at two sizes, the second twice the first, on one thread, on the default
// count and on 4096 threads; the real pages beside them.
void HostileInputs(benchmark::internal::Benchmark* ABench) {
  const std::pair<int, std::int64_t> families[] = {
      {kDeepText, 2'000'000},  {kUnmatched, 2'000'000}, {kOpenList, 1'000'000},
      {kLatePairs, 2'000'000}, {kDeepRepeats, 20},      {kFlat, 4'000'000},
  };
  for (const auto& [input, count] : families)
    for (std::int64_t size : {count, count * 2})
      for (std::int64_t threads : {1, 0})
        ABench->Args({input, size, threads});
  for (std::int64_t threads : {1, 0, 4096})
    ABench->Args({kRealPage, 0, threads})->Args({kRealRepeated, 0, threads});
  ABench->Args({kFlat, 8'660'000, 1})->Args({kFlat, 8'660'000, 0});  // 256 MiB
  ABench->Args({kFlat, 2'000'000, 4096});                            // 60 MB
}

void FlatAdversarialInputs(benchmark::internal::Benchmark* ABench) {
  // The outline of a deep tree is quadratic in its depth by definition: left out here.
  for (int input : {kUnnamedClose, kLateClose, kManyNames})
    for (std::int64_t size : {1'000'000, 10'000'000, 50'000'000, 100'000'000})
      ABench->Args({input, size});
}

}  // namespace

BENCHMARK(BM_ParseHtml)->Apply(RealInputs)->Apply(AdversarialInputs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseHostile)->Apply(HostileInputs)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeTree)->Apply(RealInputs)->Apply(AdversarialInputs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render<false>)
    ->Name("BM_GetHtmlText")
    ->Apply(RealInputs)
    ->Apply(AdversarialInputs)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render<true>)
    ->Name("BM_GetFormatedHtmlText")
    ->Apply(RealInputs)
    ->Apply(FlatAdversarialInputs)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseHtmlOnThreads)->DenseRange(1, 4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutlineOnThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryPerItem)->Apply(RealInputs)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
