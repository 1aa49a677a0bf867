#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "TItemStore.h"
#include "TNameTable.h"

namespace {

struct TTestName {
  std::u16string Text;
  std::uint64_t Hash = 0;
  int Mark = 0;
  const char16_t* Source = nullptr;
  std::size_t SourceLength = 0;
};

// A table over its own deque, entry 0 the empty name as the table expects.
class NameTable : public ::testing::Test {
 protected:
  NameTable() { Names.emplace_back(); }
  const TTestName* Find(std::u16string_view AName, bool AAdd = true) {
    return Table.Find(AName.data(), AName.size(), AAdd, New);
  }
  std::deque<TTestName> Names;
  TNameTable<TTestName> Table{Names, NameTableSeed()};
  TTestName New{u"", 0, 7};
};

TEST_F(NameTable, FoldsOnlyAsciiLettersAndCopiesTheNewEntry) {
  const TTestName* div = Find(u"div");
  ASSERT_NE(div, nullptr);
  EXPECT_EQ(div->Text, u"DIV");
  EXPECT_EQ(div->Mark, 7);
  EXPECT_EQ(Find(u"DiV"), div);
  // Units outside 'a' to 'z' keep their case: these are three different names.
  const TTestName* lower = Find(u"caf\u00E9");
  const TTestName* upper = Find(u"CAF\u00C9");
  EXPECT_NE(lower, upper);
  EXPECT_EQ(lower->Text, u"CAF\u00E9");
  EXPECT_EQ(Find(u"CAF\u00E9"), lower);
  EXPECT_EQ(Names.size(), 4u);
}

// A name longer than LongName is not copied: its entry points at the text it was found in and
// still answers for the same name in any case, and only for it.
TEST_F(NameTable, LongNamesPointAtTheirText) {
  const std::u16string lower(TNameTable<TTestName>::LongName + 1, u'a');
  const std::u16string upper(lower.size(), u'A');
  const TTestName* name = Find(lower);
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->Text.empty());
  EXPECT_EQ(name->Source, lower.data());
  EXPECT_EQ(name->SourceLength, lower.size());
  EXPECT_EQ(TNameTable<TTestName>::Fold(name->Source, name->SourceLength), upper);
  EXPECT_EQ(Find(upper, false), name);
  EXPECT_EQ(Find(lower.substr(1), false), nullptr);
  EXPECT_EQ(Find(lower + u"b", false), nullptr);
  // At the limit a name is still copied.
  const std::u16string shortest(TNameTable<TTestName>::LongName, u'x');
  EXPECT_EQ(Find(shortest)->Text, std::u16string(shortest.size(), u'X'));
}

TEST_F(NameTable, EmptyNameIsEntryZeroAndMissesAddNothing) {
  EXPECT_EQ(Find(u""), &Names.front());
  EXPECT_EQ(Find(u"", false), &Names.front());
  EXPECT_EQ(Find(u"p", false), nullptr);
  EXPECT_EQ(Names.size(), 1u);
  const TTestName* p = Find(u"p");
  EXPECT_EQ(Find(u"P", false), p);
}

// Names that share the recent-name cache's key (first unit and length) must not answer for
// each other, nor may names found before the slots grow be lost after it.
TEST_F(NameTable, SharedCacheKeysAndGrowthKeepEveryName) {
  const TTestName* ab = Find(u"ab");
  const TTestName* ac = Find(u"ac");
  EXPECT_NE(ab, ac);
  EXPECT_EQ(Find(u"AB"), ab);
  EXPECT_EQ(Find(u"AC"), ac);
  std::vector<const TTestName*> made;
  for (int i = 0; i < 5000; ++i)
    made.push_back(Find(u"n" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                        std::u16string(static_cast<std::size_t>(i / 26), u'x')));
  for (int i = 0; i < 5000; ++i) {
    const std::u16string name = u"N" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                std::u16string(static_cast<std::size_t>(i / 26), u'X');
    ASSERT_EQ(Find(name, false), made[static_cast<std::size_t>(i)]) << i;
  }
  EXPECT_EQ(Find(u"ab", false), ab);
  EXPECT_EQ(Names.size(), 5003u);
}

struct alignas(16) TWide {
  std::int64_t Value;
  char Pad[24];
};

// The store hands out aligned, distinct room and visits it in the order it was handed out,
// across the growing blocks.
TEST(ItemStore, VisitsEverySlotInOrderAcrossBlocks) {
  for (int count : {0, 1, 16, 17, 48, 20000}) {
    SCOPED_TRACE(count);
    TItemStore<TWide> store;
    std::vector<TWide*> made;
    for (int i = 0; i < count; ++i) {
      void* room = store.Allocate();
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(room) % alignof(TWide), 0u);
      made.push_back(new (room) TWide{i, {}});
    }
    std::vector<const TWide*> seen;
    std::int64_t expected = 0;
    store.ForEach([&](const TWide& AItem) {
      seen.push_back(&AItem);
      EXPECT_EQ(AItem.Value, expected++);
    });
    EXPECT_EQ(seen, std::vector<const TWide*>(made.begin(), made.end()));
  }
}

// An order made of runs of other stores' slots, some of them taken from slabs, is walked and
// indexed as one, wherever a run or a walk begins and ends.
TEST(ItemStore, LinesUpRunsOfOtherStores) {
  TSlabs slabs;
  TItemStore<TWide> plain, slabbed;
  slabbed.SetSlabs(&slabs);
  std::vector<TItemStore<TWide>::TRun> runs;
  std::int64_t next = 0;
  // Alternating stores, runs of varied lengths; a slab holds TSlabs::SlabBytes / 32 slots.
  for (std::size_t length : {1u, 5000u, 3u, 2048u, 2049u, 7u}) {
    TItemStore<TWide>& store = runs.size() % 2 == 0 ? slabbed : plain;
    TItemStore<TWide>::TRun run{nullptr, 0};
    for (std::size_t i = 0; i < length; ++i) {
      auto* item = new (store.Allocate()) TWide{next++, {}};
      if (run.First && run.First + run.Count == item) {
        ++run.Count;
        continue;
      }
      if (run.First) runs.push_back(run);
      run = {item, 1};
    }
    runs.push_back(run);
  }
  TItemStore<TWide> order;
  for (const auto& run : runs)
    order.AppendRun(run);
  ASSERT_EQ(order.Count(), static_cast<std::size_t>(next));
  for (std::size_t i = 0; i < order.Count(); i += 97)
    EXPECT_EQ(order.At(i).Value, static_cast<std::int64_t>(i));
  for (auto [first, last] : {std::pair<std::size_t, std::size_t>{0, order.Count()},
                             {1, 2},
                             {4999, 5010},
                             {7000, 9100}}) {
    std::int64_t expected = static_cast<std::int64_t>(first);
    order.ForEachIn(first, last, [&](const TWide& AItem) { EXPECT_EQ(AItem.Value, expected++); });
    EXPECT_EQ(expected, static_cast<std::int64_t>(last));
  }
}

}  // namespace
