// Throughput of TStringList::LoadFromFile on files written once into a temporary folder: the real
// page repeated to ~100 MB without a mark and with the UTF-8 mark, plain ASCII, text that is
// mostly non-ASCII, bytes that fall back to Windows-1252, and UTF-16. Bytes/s counts the file's
// bytes. TUtf8Writer is timed alone on texts already in memory, and a last case reads the page
// and writes it out again as UTF-8, the baseline that the renderer's speed is held against.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "TStringList.h"
#include "TUtf8Writer.h"
#include "TextCodec.h"

namespace {

namespace fs = std::filesystem;

enum TInput : int {
  kRealRepeated,      // the page repeated to ~100 MB, no mark (taken as UTF-8)
  kRealRepeatedMark,  // the same after a UTF-8 mark
  kAscii,             // 100 MB of 80-column ASCII lines
  kMostlyNonAscii,    // 100 MB of Cyrillic and CJK text in UTF-8
  kAnsi,              // the page repeated, with one byte at the end that is not UTF-8
  kUtf16,             // the page repeated, as UTF-16 LE with its mark
};

const char* InputName(int AInput) {
  switch (AInput) {
    case kRealRepeated:
      return "real-page-x24";
    case kRealRepeatedMark:
      return "real-page-x24-utf8-mark";
    case kAscii:
      return "ascii-lines";
    case kMostlyNonAscii:
      return "mostly-non-ascii";
    case kAnsi:
      return "real-page-x24-cp1252";
    case kUtf16:
      return "real-page-x24-utf16le";
  }
  return "?";
}

std::string RealPage() {
  std::ifstream file(QUILLMARK_CORPUS_DIR "/whatwg-source.html", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.empty()) {
    // Timing an empty page would report figures that mean nothing.
    std::fprintf(stderr, "reader_bench: cannot read %s/whatwg-source.html\n", QUILLMARK_CORPUS_DIR);
    std::exit(EXIT_FAILURE);
  }
  return bytes;
}

std::string Repeated(const std::string& AUnit, std::size_t ASize) {
  std::string out;
  out.reserve(ASize + AUnit.size());
  while (out.size() < ASize)
    out += AUnit;
  return out;
}

std::string Build(int AInput) {
  constexpr std::size_t kSize = 100'000'000;
  switch (AInput) {
    case kRealRepeated:
      return Repeated(RealPage(), kSize);
    case kRealRepeatedMark:
      return "\xEF\xBB\xBF" + Repeated(RealPage(), kSize);
    case kAscii:
      return Repeated(std::string(78, 'x') + "\r\n", kSize);
    case kMostlyNonAscii:
      return Repeated("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE4\xB8\x96\xE7\x95\x8C\n",
                      kSize);
    case kAnsi:
      return Repeated(RealPage(), kSize) + "\xFF";
    case kUtf16: {
      const std::u16string text = Utf8ToUtf16(Repeated(RealPage(), kSize / 2));
      std::string out = "\xFF\xFE";
      out.reserve(2 + 2 * text.size());
      for (const char16_t unit : text) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
      }
      return out;
    }
  }
  return {};
}

// The file for AInput, written on first use; one at a time so the folder stays small.
const fs::path& InputFile(int AInput, std::uintmax_t& ASize) {
  static int current = -1;
  static const fs::path file = fs::temp_directory_path() / "quillmark-reader-bench.txt";
  if (current != AInput) {
    const std::string bytes = Build(AInput);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    current = AInput;
  }
  ASize = fs::file_size(file);
  return file;
}

void BM_LoadFromFile(benchmark::State& AState) {
  std::uintmax_t size = 0;
  const fs::path& file = InputFile(static_cast<int>(AState.range(0)), size);
  std::size_t units = 0;
  for (auto _ : AState) {
    TStringList list;
    list.SetThreads(1);
    list.LoadFromPath(file);
    const std::u16string text = list.TakeText();
    units = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  AState.SetLabel(InputName(static_cast<int>(AState.range(0))));
  AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations() * size));
  AState.counters["units"] = static_cast<double>(units);
}

// Writing a text already read to /dev/null as UTF-8, LF line ends: the writer alone. Bytes/s
// counts the file's bytes, as above.
void BM_WriteUtf8(benchmark::State& AState) {
  std::uintmax_t size = 0;
  const fs::path& file = InputFile(static_cast<int>(AState.range(0)), size);
  TStringList list;
  list.LoadFromPath(file);
  const std::u16string text = list.TakeText();
  std::ofstream sink("/dev/null", std::ios::binary);
  for (auto _ : AState) {
    TUtf8Writer writer(sink, false);
    writer.Write(text);
    writer.Finish();
  }
  AState.SetLabel(InputName(static_cast<int>(AState.range(0))));
  AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations() * size));
}

// Reading the file and writing its text to /dev/null as UTF-8, LF line ends: the work of the
// renderer without parsing and rendering.
void BM_DecodeAndWrite(benchmark::State& AState) {
  std::uintmax_t size = 0;
  const fs::path& file = InputFile(kRealRepeated, size);
  std::ofstream sink("/dev/null", std::ios::binary);
  for (auto _ : AState) {
    TStringList list;
    list.SetThreads(1);
    list.LoadFromPath(file);
    const std::u16string text = list.TakeText();
    TUtf8Writer writer(sink, false);
    writer.Write(text);
    writer.Finish();
  }
  AState.SetLabel(InputName(kRealRepeated));
  AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations() * size));
}

// The reader on the real page x24 with range(0) threads (BM_LoadFromFile keeps to one).
void BM_LoadFromFileOnThreads(benchmark::State& AState) {
  std::uintmax_t size = 0;
  const fs::path& file = InputFile(kRealRepeated, size);
  for (auto _ : AState) {
    TStringList list;
    list.SetThreads(static_cast<std::size_t>(AState.range(0)));
    list.LoadFromPath(file);
    const std::u16string text = list.TakeText();
    benchmark::DoNotOptimize(text.data());
  }
  AState.SetLabel(InputName(kRealRepeated));
  AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations() * size));
}

}  // namespace

BENCHMARK(BM_LoadFromFileOnThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LoadFromFile)
    ->DenseRange(kRealRepeated, kUtf16)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteUtf8)
    ->Arg(kRealRepeated)
    ->Arg(kMostlyNonAscii)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DecodeAndWrite)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
