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
  for (auto _ : AState) {
    AState.PauseTiming();
    std::u16string text = source;
    AState.ResumeTiming();
    auto root = THtmlItem::ParseHtml(std::move(text), threads);
    benchmark::DoNotOptimize(root.get());
    AState.PauseTiming();
    root.reset();
    AState.ResumeTiming();
  }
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

void FlatAdversarialInputs(benchmark::internal::Benchmark* ABench) {
  // The outline of a deep tree is quadratic in its depth by definition: left out here.
  for (int input : {kUnnamedClose, kLateClose, kManyNames})
    for (std::int64_t size : {1'000'000, 10'000'000, 50'000'000, 100'000'000})
      ABench->Args({input, size});
}

}  // namespace

BENCHMARK(BM_ParseHtml)->Apply(RealInputs)->Apply(AdversarialInputs)->Unit(benchmark::kMillisecond);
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
