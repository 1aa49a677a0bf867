// uRender::Run in-process when memory runs out: the N-th allocation of a run fails, once or from
// there on, for every N of a short run and a sample of a long one, while the arguments are
// read, the text is read and parsed, and the output is written. Each run either ends as it does
// with memory to spare or says "Out of memory." with status 1, having written nothing to
// standard output when it failed before writing began and only a beginning of the output when
// it failed while writing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <istream>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "AllocationFaults.h"
#include "TScratchFolder.h"
#include "uRender.h"

namespace {

// A stream buffer over room taken beforehand, so that writing to it allocates nothing and
// cannot fail for want of memory; it refuses what does not fit.
class TFixedRoom final : public std::streambuf {
 public:
  explicit TFixedRoom(std::size_t ABytes) : FRoom(ABytes) { Clear(); }
  void Clear() { setp(FRoom.data(), FRoom.data() + FRoom.size()); }
  std::string Text() const { return std::string(pbase(), pptr()); }

 private:
  std::vector<char> FRoom;
};

// The N after AAt in a sweep of ACount allocations: AStride on (odd, so that both parities of N
// are met), and the last few one by one.
std::int64_t NextAttempt(std::int64_t AAt, std::int64_t ACount, std::int64_t AStride) {
  const std::int64_t tail = ACount - 3;
  if (AAt >= tail) return AAt + 1;
  return std::min(AAt + (AStride | 1), tail);
}

struct TResult {
  int status;
  std::string out;
  std::string err;
};

TEST(RunOutOfMemory, SaysSoWhereverMemoryRunsOut) {
  const std::string kOutOfMemory = "quillmark-render: Out of memory.\n";
  std::string small;
  for (int i = 0; i < 40; ++i)
    small += "<div id=" + std::to_string(i) + "><p>caf\xC3\xA9</p><br><li>x<li>y</div>\r\n";
  // Large enough for the parse and the renderings on several threads, and for an output that
  // goes out in several blocks.
  std::string large;
  while (large.size() < (std::size_t{9} << 17))
    large += "<ul><li>one<li>two</ul><p>three</p>\r\n";
  struct TRow {
    const char* name;
    std::vector<std::string> args;
    const std::string* input;
    std::int64_t maxRuns;
  };
  const std::string none;
  const TScratchFolder folder("quillmark-render-faults-");
  folder.Write("large.html", large);
  std::string large16 = "\xFF\xFE";
  for (const char c : large) {
    large16 += c;
    large16 += '\0';
  }
  folder.Write("large16.html", large16);
  const std::vector<TRow> rows = {
      {"Help", {"--help"}, &none, 1000},
      {"UsageError", {"--threads", "0x10", "-"}, &small, 1000},
      {"OptionParserError", {"--text", "--tree", "-"}, &small, 1000},
      {"UnknownOption", {"--bogus", "-"}, &small, 1000},
      {"MissingFile", {"--text", "no such file.html"}, &none, 1000},
      {"Outline", {"--threads", "4", "-"}, &small, 1000},
      {"Text", {"--text", "--crlf", "-"}, &small, 1000},
      {"Tree", {"--tree", "-"}, &small, 1000},
      {"LargeOutlineOnThreads", {"--threads", "4", "-"}, &large, 40},
      {"LargeTextOnThreads", {"--threads=4", "--text", "-"}, &large, 30},
      // A file of that size is also read and decoded on several threads.
      {"LargeFileOnThreads", {"--threads", "4", "large.html"}, &none, 40},
      {"LargeUtf16FileOnThreads", {"--threads", "4", "--text", "large16.html"}, &none, 30},
  };
  TFixedRoom outRoom(std::size_t{16} << 20);
  TFixedRoom errRoom(std::size_t{1} << 16);
  std::ostream out(&outRoom);
  std::ostream err(&errRoom);
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::istringstream in(*row.input);
    const auto run = [&] {
      outRoom.Clear();
      errRoom.Clear();
      out.clear();
      err.clear();
      in.clear();
      in.seekg(0);
      return uRender::Run(row.args, in, out, err);
    };
    // Twice, so that what is made once per program is not counted.
    run();
    const std::int64_t before = AllocationFaults::Made();
    const TResult clean{run(), outRoom.Text(), errRoom.Text()};
    const std::int64_t count = AllocationFaults::Made() - before;
    ASSERT_GT(count, 0);
    ASSERT_NE(clean.err, kOutOfMemory);
    const std::int64_t stride = std::max<std::int64_t>(1, count / row.maxRuns);
    std::int64_t said = 0;
    for (bool persistent : {false, true}) {
      for (std::int64_t at = 1; at <= count + 2; at = NextAttempt(at, count, stride)) {
        AllocationFaults::FailAt(at, persistent);
        const int status = run();
        AllocationFaults::Disarm();
        const TResult result{status, outRoom.Text(), errRoom.Text()};
        SCOPED_TRACE(testing::Message() << "allocation " << at << " of " << count
                                        << (persistent ? " and all after it" : "") << " fails");
        if (result.err != kOutOfMemory) {
          EXPECT_EQ(result.status, clean.status);
          EXPECT_TRUE(result.out == clean.out) << "a wrong output";
          EXPECT_EQ(result.err, clean.err);
        } else {
          ++said;
          EXPECT_EQ(result.status, 1);
          EXPECT_TRUE(clean.out.compare(0, result.out.size(), result.out) == 0)
              << "not a beginning of the output";
          // Below one block of output nothing goes out before the end.
          if (clean.out.size() < (std::size_t{1} << 16)) {
            EXPECT_EQ(result.out, "");
          }
        }
        if (testing::Test::HasFailure()) return;
      }
    }
    EXPECT_GT(said, 0);
  }
}

}  // namespace
