// The tag tree when memory runs out: the N-th allocation from the start of a parse or a
// rendering fails, for every N the step makes (or a sample of them, with a stride, on the long
// runs), once or from there on. Each attempt must raise std::bad_alloc or succeed with the
// right result, and must leave nothing behind: no block allocated and not freed, no item
// destroyed twice. Under the sanitizer build a double free or a use of a destroyed item is
// reported where it happens.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AllocationFaults.h"
#include "RandomHtml.h"
#include "TUtf8Parts.h"
#include "TUtf8Writer.h"
#include "TagTreeInternals.h"
#include "TextCodec.h"
#include "TreeText.h"
#include "uHtmlItem.h"

namespace {

// Records every item destroyed while it lives, into room taken beforehand, so that recording
// allocates nothing and cannot fail; any thread may destroy items.
class TDestroyLog {
 public:
  TDestroyLog() : FItems(kCapacity) {
    Current() = this;
    THtmlItem::SetDestroyHook(&TDestroyLog::Hook);
  }
  ~TDestroyLog() {
    THtmlItem::SetDestroyHook(nullptr);
    Current() = nullptr;
  }
  TDestroyLog(const TDestroyLog&) = delete;
  TDestroyLog& operator=(const TDestroyLog&) = delete;

  void Clear() noexcept { FCount.store(0); }
  std::size_t Count() const noexcept { return FCount.load(); }
  bool Overflowed() const noexcept { return Count() > kCapacity; }
  // The number of destructions of an item that had been destroyed before.
  std::size_t Repeated() const {
    std::vector<const THtmlItem*> items(FItems.begin(),
                                        FItems.begin() + std::min(Count(), kCapacity));
    std::sort(items.begin(), items.end());
    return static_cast<std::size_t>(items.end() - std::unique(items.begin(), items.end()));
  }

 private:
  static constexpr std::size_t kCapacity = std::size_t{1} << 20;
  static TDestroyLog*& Current() {
    static TDestroyLog* current = nullptr;
    return current;
  }
  static void Hook(const THtmlItem& AItem) {
    TDestroyLog* self = Current();
    const std::size_t at = self->FCount.fetch_add(1);
    if (at < kCapacity) self->FItems[at] = &AItem;
  }

  std::vector<const THtmlItem*> FItems;
  std::atomic<std::size_t> FCount{0};
};

// The N after AAt in a sweep of ACount allocations: AStride on (odd, so that both parities of N
// are met), and the last few one by one.
std::int64_t NextAttempt(std::int64_t AAt, std::int64_t ACount, std::int64_t AStride) {
  const std::int64_t tail = ACount - 3;
  if (AAt >= tail) return AAt + 1;
  return std::min(AAt + (AStride | 1), tail);
}

// What one attempt came to.
struct TOutcome {
  bool Raised = false;       // std::bad_alloc reached the caller
  bool Other = false;        // some other exception did
  char OtherText[160] = {};  // and said this (kept where keeping it allocates nothing)
  bool Injected = false;     // the armed allocation was reached
  bool Right = false;        // the step succeeded with the expected result
  std::int64_t Leaked = 0;
  std::size_t Repeated = 0;
};

// Runs AStep with the AAt-th allocation failing (0: none), and the clean-up after it. AStep
// answers its result as a string, which is compared with AExpected; AStep frees whatever it
// makes.
template <class TStep>
TOutcome Attempt(TDestroyLog& ALog, std::int64_t AAt, bool APersistent,
                 const std::string& AExpected, TStep&& AStep) {
  TOutcome outcome;
  ALog.Clear();
  const std::int64_t live = AllocationFaults::Live();
  {
    std::string result;
    AllocationFaults::FailAt(AAt, APersistent);
    try {
      result = AStep();
      outcome.Injected = AllocationFaults::Disarm();
    } catch (const std::bad_alloc&) {
      outcome.Injected = AllocationFaults::Disarm();
      outcome.Raised = true;
    } catch (const std::exception& e) {
      outcome.Injected = AllocationFaults::Disarm();
      outcome.Other = true;
      std::strncpy(outcome.OtherText, e.what(), sizeof outcome.OtherText - 1);
    } catch (...) {
      outcome.Injected = AllocationFaults::Disarm();
      outcome.Other = true;
    }
    outcome.Right = !outcome.Raised && !outcome.Other && result == AExpected;
  }
  outcome.Leaked = AllocationFaults::Live() - live;
  outcome.Repeated = ALog.Repeated();
  return outcome;
}

// The allocations AStep makes when none fails, counted on a run after a first one, so that
// what is made once per program (a thread's first allocation, say) is not in it.
template <class TStep>
std::int64_t AllocationsOf(TStep&& AStep) {
  AStep();
  const std::int64_t before = AllocationFaults::Made();
  AStep();
  return AllocationFaults::Made() - before;
}

// Runs AStep failing at every N up to its allocation count and a little past it, or at a
// sample of at most about AMaxRuns of them, once and from N on, and checks each outcome
// against AExpected.
template <class TStep>
void Sweep(std::int64_t AMaxRuns, const std::string& AExpected, TStep&& AStep) {
  TDestroyLog log;
  const std::int64_t count = AllocationsOf(AStep);
  ASSERT_GT(count, 0);
  const std::int64_t stride = std::max<std::int64_t>(1, count / AMaxRuns);
  std::int64_t raised = 0;
  for (bool persistent : {false, true}) {
    for (std::int64_t at = 1; at <= count + 4; at = NextAttempt(at, count, stride)) {
      const TOutcome outcome = Attempt(log, at, persistent, AExpected, AStep);
      SCOPED_TRACE(testing::Message() << "allocation " << at << " of " << count
                                      << (persistent ? " and all after it" : "") << " fails");
      ASSERT_FALSE(log.Overflowed());
      EXPECT_FALSE(outcome.Other) << "an exception other than std::bad_alloc: "
                                  << outcome.OtherText;
      EXPECT_EQ(outcome.Leaked, 0);
      EXPECT_EQ(outcome.Repeated, 0u) << "items destroyed twice";
      if (!outcome.Raised && !outcome.Other) {
        EXPECT_TRUE(outcome.Right) << "a wrong result";
      }
      // On one thread the count is exact: up to it each N fails the step, beyond it none does.
      if (!outcome.Injected) {
        EXPECT_FALSE(outcome.Raised);
      }
      raised += outcome.Raised;
      if (testing::Test::HasFailure()) return;  // one attempt's report is enough
    }
  }
  EXPECT_GT(raised, 0) << "no attempt failed: the allocations are not those of the step";
}

// Sources with every shape the builders of the pieces meet: closing tags that move open items,
// that close items of earlier pieces, that are dropped; tags across pieces; many names, so
// that the tables of names grow while items move. (A name of one character is lost, so the
// names here have two or more.)
const std::vector<std::u16string>& Sources() {
  static const std::vector<std::u16string> sources = [] {
    std::vector<std::u16string> list = {
        u"<aa><bb><cc><dd>x</aa><p>one</p><p>two<",
        u"<li>x<ol>y</li>z</ol>w</li><p>q</p><div><ol><li>a<div>b</ol>c</div>d</li></div>",
        u"<ul><li>a<li>b</ul></li><x/><!-- a comment with <tags> --><a\r\nhref=x>y</a\t></nope>",
    };
    // Groups of new names whose first item is closed with the others open, within a piece.
    std::u16string groups;
    for (int i = 0; i < 60; ++i) {
      const std::u16string n = Utf8ToUtf16(std::to_string(i));
      groups += u"<g" + n + u"><h" + n + u"><k" + n + u">x</g" + n + u">";
    }
    list.push_back(groups);
    // Many names open at once, closed across pieces.
    std::u16string names;
    for (int i = 0; i < 80; ++i)
      names += u"<n" + Utf8ToUtf16(std::to_string(i)) + u">";
    names += u"</n0>";
    for (int i = 0; i < 80; ++i)
      names += u"<m" + Utf8ToUtf16(std::to_string(i)) + u">t";
    names += u"</m3></m1><b></b>";
    list.push_back(names);
    ReferenceModel::TRandomHtml random(1919);
    std::u16string mixed;
    while (mixed.size() < 3000)
      mixed += random.Next();
    list.push_back(mixed);
    return list;
  }();
  return sources;
}

// The counting itself: a parse and its clean-up leave the count of live blocks as it was, once
// what is made once per program is made; an armed count fails the allocation it names.
TEST(AllocationFaults, CountedAllocationsFreeExactly) {
  THtmlItem::ParseHtml(Sources().front());
  const std::int64_t live = AllocationFaults::Live();
  const std::int64_t made = AllocationFaults::Made();
  {
    std::unique_ptr<THtmlItem> root = THtmlItem::ParseHtml(Sources().front());
    EXPECT_GT(AllocationFaults::Live(), live);
  }
  EXPECT_EQ(AllocationFaults::Live(), live);
  EXPECT_GT(AllocationFaults::Made(), made);
  for (bool persistent : {false, true}) {
    SCOPED_TRACE(persistent ? "from the second on" : "the second");
    std::unique_ptr<int> first;
    bool raised = false;
    AllocationFaults::FailAt(2, persistent);
    try {
      first = std::make_unique<int>(1);
      std::vector<int> second(1);
    } catch (const std::bad_alloc&) {
      raised = true;
    }
    void* third = std::malloc(1);
    const bool injected = AllocationFaults::Disarm();
    std::free(third);
    EXPECT_TRUE(first && raised && injected);
    EXPECT_EQ(third == nullptr, persistent);
  }
}

// The parse on one thread and on several, in small pieces so that every shape falls on a
// piece's edge somewhere.
TEST(AllocationFaults, ParseFreesEverythingWhereverMemoryRunsOut) {
  struct TRow {
    const char* name;
    std::size_t threads;
    std::size_t chunk;
    std::int64_t maxRuns;
  };
  const TRow rows[] = {
      {"OneThread", 1, 1 << 15, 4000},           {"TwoThreadsPiecesOf7", 2, 7, 1500},
      {"FourThreadsPiecesOf24", 4, 24, 1500},    {"FourThreadsPiecesOf64", 4, 64, 1500},
      {"EightThreadsPiecesOf256", 8, 256, 1000},
  };
  for (const TRow& row : rows) {
    for (const std::u16string& source : Sources()) {
      SCOPED_TRACE(testing::Message() << row.name << ", source of " << source.size() << " units");
      const std::string expected = DescribeChildren(*THtmlItem::ParseHtml(source));
      Sweep(row.maxRuns, expected, [&] {
        std::u16string text = source;
        const std::unique_ptr<THtmlItem> root =
            TTagTreeInternals::ParseInPieces(std::move(text), row.threads, row.chunk);
        return DescribeChildren(*root);
      });
      if (testing::Test::HasFailure()) return;
    }
  }
}

// The renderings on several threads, in parts of a few items, as strings and as UTF-8 written
// through parts encoded apart.
TEST(AllocationFaults, PartedRenderingsFreeEverythingWhereverMemoryRunsOut) {
  struct TRow {
    const char* name;
    bool outline;
    bool written;  // through TUtf8Parts, else as a string
    std::size_t threads;
  };
  const TRow rows[] = {
      {"OutlineString", true, false, 3},
      {"TextString", false, false, 3},
      {"OutlineWritten", true, true, 4},
      {"TextWritten", false, true, 2},
  };
  for (const TRow& row : rows) {
    for (const std::u16string& source : Sources()) {
      SCOPED_TRACE(testing::Message() << row.name << ", source of " << source.size() << " units");
      const std::unique_ptr<THtmlItem> root = THtmlItem::ParseHtml(source);
      const std::u16string whole = row.outline ? root->GetFormatedHtmlText() : root->GetHtmlText();
      std::ostringstream encoded;
      TUtf8Writer encoder(encoded, true);
      encoder.Write(whole);
      encoder.Finish();
      const std::string expected = row.written ? encoded.str() : Utf16ToUtf8(whole);
      Sweep(1500, expected, [&] {
        if (!row.written) {
          return Utf16ToUtf8(TTagTreeInternals::RenderInParts(*root, row.outline, row.threads, 2));
        }
        std::ostringstream out;
        // The stream passes on what its buffer raises, as a stream that allocates nothing
        // would have nothing to raise.
        out.exceptions(std::ios::badbit);
        TUtf8Writer writer(out, true);
        TUtf8Parts parts(writer, true);
        TTagTreeInternals::WriteInParts(*root, row.outline, row.threads, 2, parts);
        writer.Finish();
        return out.str();
      });
      if (testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
