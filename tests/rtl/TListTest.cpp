#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "Exception.h"
#include "ExpectThrowMessage.h"
#include "TList.h"
#include "TextCodec.h"

namespace {

std::vector<int> Entries(const TList<int>& AList) {
  std::vector<int> out;
  for (int value : AList)
    out.push_back(value);
  return out;
}

TEST(List, AddInsertDeleteKeepOrder) {
  TList<int> list;
  EXPECT_EQ(list.Add(10), 0);
  EXPECT_EQ(list.Add(30), 1);
  list.Insert(1, 20);
  list.Insert(0, 5);
  list.Insert(4, 40);
  EXPECT_EQ(Entries(list), (std::vector<int>{5, 10, 20, 30, 40}));
  list.Delete(0);
  list.Delete(3);
  EXPECT_EQ(Entries(list), (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(list.Items(1), 20);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Add(7), 0);
}

TEST(List, GrowsPastManyReallocations) {
  TList<int> list;
  for (int i = 0; i < 100000; ++i)
    list.Add(i);
  for (int i = 0; i < 1000; ++i)
    list.Insert(0, -i);
  EXPECT_EQ(list.Count(), 101000);
  EXPECT_EQ(list.Items(0), -999);
  EXPECT_EQ(list.Items(100999), 99999);
}

TEST(List, IndicesOutOfRangeFail) {
  TList<int> list;
  list.Add(1);
  list.Add(2);
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"Items(-1)", [&] { (void)list.Items(-1); }},
      {"Items(Count)", [&] { (void)list.Items(2); }},
      {"Delete(-1)", [&] { list.Delete(-1); }},
      {"Delete(Count)", [&] { list.Delete(2); }},
      {"Insert(-1)", [&] { list.Insert(-1, 0); }},
      {"Insert(Count + 1)", [&] { list.Insert(3, 0); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    ExpectThrowMessage<EArgumentOutOfRangeException>(call, u"Argument out of range");
    EXPECT_EQ(Entries(list), (std::vector<int>{1, 2}));
  }
}

TEST(List, WalkReadsCountAfresh) {
  TList<int> list;
  for (int i = 0; i < 6; ++i)
    list.Add(i);
  std::vector<int> seen;
  for (int value : list) {
    seen.push_back(value);
    if (value == 1) {
      list.Delete(list.Count() - 1);
      list.Delete(list.Count() - 1);
    }
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
}

// end() is a sentinel, so the standard algorithms see the list's entries and stop at its end:
// an end built like begin() made every search run past the last entry.
TEST(List, StandardAlgorithmsStopAtTheEnd) {
  static_assert(std::input_iterator<TList<int>::TEnumerator>);
  TList<int> list;
  EXPECT_EQ(std::ranges::distance(list.begin(), list.end()), 0);
  for (int value : {4, 7, 4, 9})
    list.Add(value);
  EXPECT_EQ(std::ranges::distance(list.begin(), list.end()), 4);
  EXPECT_EQ(std::ranges::count(list.begin(), list.end(), 4), 2);
  EXPECT_EQ(*std::ranges::find(list.begin(), list.end(), 9), 9);
  EXPECT_TRUE(std::ranges::find(list.begin(), list.end(), 5) == list.end());
}

// The room a caller lends a list: the list works in it, never frees it (the room is freed here at
// the end, which AddressSanitizer would report as freed twice), and leaves it for room of its own
// once it needs more.
class TLendingList : public TList<int> {
 public:
  using TList<int>::AssignLent;
  using TList<int>::LentBytes;
  using TList<int>::ShrinkToFit;
};

TEST(List, WorksInLentRoomAndLeavesItWhenItGrows) {
  const int first[] = {1, 2, 3};
  const std::size_t bytes = TLendingList::LentBytes(3);
  std::unique_ptr<void, decltype(&std::free)> room(std::malloc(bytes), &std::free);
  ASSERT_TRUE(room);
  {
    TLendingList list;
    list.AssignLent(room.get(), first, 3);
    EXPECT_EQ(Entries(list), (std::vector<int>{1, 2, 3}));
    list.Delete(0);
    list.ShrinkToFit();
    EXPECT_EQ(Entries(list), (std::vector<int>{2, 3}));
    list.Add(4);  // fits in the room still
    list.Add(5);  // does not: the entries move to the list's own storage
    std::memset(room.get(), 0, bytes);
    EXPECT_EQ(Entries(list), (std::vector<int>{2, 3, 4, 5}));
  }
  TLendingList list;
  list.AssignLent(room.get(), first, 2);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Add(9), 0);
}

TEST(Exception, KeepsTheMessageInBothEncodings) {
  const Exception error(u"Caf\u00e9 \U0001F600 \xD800!");
  EXPECT_EQ(error.Message(), u"Caf\u00e9 \U0001F600 \xD800!");
  EXPECT_STREQ(error.what(), "Caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD!");
}

TEST(DisplayMessage, AppendsAFullStopAboveTheFullStop) {
  struct TRow {
    const char16_t* Message;
    const char16_t* Shown;
  };
  const TRow rows[] = {
      {u"", u""},
      {u"Failed", u"Failed."},
      {u"Done.", u"Done."},
      {u"Why?", u"Why?."},
      {u"Oops!", u"Oops!"},
      {u"a-", u"a-"},
      {u"a/", u"a/."},
      {u"tab\t", u"tab\t"},
      {u"blank ", u"blank "},
      {u"\u00e9", u"\u00e9."},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Utf16ToUtf8(row.Message));
    EXPECT_EQ(DisplayMessage(row.Message), row.Shown);
  }
}

}  // namespace
