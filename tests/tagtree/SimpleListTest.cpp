/*
 * Checks the pointer list TSimpleList, the owning THtmlItemList built on it, and the lock each
 * list carries. Tokens live on the stack and are told apart by address or Id, while TRecordingList
 * logs what the free hook receives and TDestroyRecorder counts the THtmlItem objects destroyed.
 * Inner scopes end a list's life before the log or recorder is read. The lock tests use further
 * threads and join them before reading their results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "ExpectThrowMessage.h"
#include "TagTreeInternals.h"
#include "uHtmlItem.h"
#include "uSimpleList.h"

namespace {

struct TToken {
  int Id;
};

// A list that records what its hook is given, and can switch the hook off as a derived class may.
class TRecordingList : public TSimpleList<TToken> {
 public:
  explicit TRecordingList(std::vector<int>& ALog, bool ANeedFree = true) : FLog(ALog) {
    // The flag is read when the items are freed, so setting it after the base is constructed is
    // early enough.
    FNeedFreeItem = ANeedFree;
  }
  // Freeing has to start here: once the base destructor runs, a virtual call no longer reaches
  // this class's FreeItem and nothing would be logged.
  ~TRecordingList() override {
    FreeAllItems();
    Clear();
  }

 protected:
  // A null entry is logged as -1, which shows that the list passes nulls to the hook too.
  void FreeItem(TToken* AItem) override { FLog.push_back(AItem ? AItem->Id : -1); }

 private:
  // Refers to the test's vector, which must outlive the list because the destructor still writes
  // to it.
  std::vector<int>& FLog;
};

TEST(SimpleList, PopsAnswerNullOnAnEmptyList) {
  TSimpleList<TToken> list;
  EXPECT_EQ(list.PopFirst(), nullptr);
  EXPECT_EQ(list.PopLast(), nullptr);
  EXPECT_EQ(list.PopByIndex(0), nullptr);
  EXPECT_EQ(list.Count(), 0);
}

TEST(SimpleList, PopByIndexTakesOneEntry) {
  TToken a{1}, b{2}, c{3};
  struct TRow {
    const char* Name;
    std::int32_t Index;
    TToken* Expected;
    std::vector<int> Left;
  };
  const TRow rows[] = {
      {"before the start", -1, nullptr, {1, 2, 3}},
      {"past the end", 3, nullptr, {1, 2, 3}},
      {"first", 0, &a, {2, 3}},
      {"middle", 1, &b, {1, 3}},
      {"last", 2, &c, {1, 2}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TSimpleList<TToken> list;
    list.Add(&a);
    list.Add(&b);
    list.Add(&c);
    // A position outside the three entries, so any adjustment or range check made by the pop would
    // show.
    list.CurIndexPos(7);
    EXPECT_EQ(list.PopByIndex(row.Index), row.Expected);
    std::vector<int> left;
    for (TToken* token : list)
      left.push_back(token->Id);
    EXPECT_EQ(left, row.Left);
    EXPECT_EQ(list.CurIndexPos(), 7);
  }
  TSimpleList<TToken> list;
  list.Add(&a);
  list.Add(&b);
  EXPECT_EQ(list.PopFirst(), &a);
  EXPECT_EQ(list.PopLast(), &b);
  EXPECT_EQ(list.Count(), 0);
}

TEST(SimpleList, CurIndexPosTakesAnyValue) {
  TSimpleList<TToken> list;
  EXPECT_EQ(list.CurIndexPos(), -1);
  for (std::int32_t value : {-5, 1000, 0}) {
    list.CurIndexPos(value);
    EXPECT_EQ(list.CurIndexPos(), value);
    EXPECT_EQ(list.Count(), 0);
  }
}

// The list is used again after clearing. If the cleared entries had stayed, the destructor would
// log 1, -1, 2 a second time; instead it adds just the 3 of the late entry.
TEST(SimpleList, HookRunsInIndexOrderOnDestroyAndClear) {
  std::vector<int> log;
  TToken a{1}, b{2}, c{3};
  {
    TRecordingList list(log);
    list.Add(&a);
    list.Add(nullptr);
    list.Add(&b);
    list.CurIndexPos(4);
    list.ClearAndFreeAllItems();
    EXPECT_EQ(log, (std::vector<int>{1, -1, 2}));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.CurIndexPos(), -1);
    list.Add(&c);
  }
  EXPECT_EQ(log, (std::vector<int>{1, -1, 2, 3}));
}

TEST(SimpleList, HookSwitchedOffFreesNothing) {
  std::vector<int> log;
  TToken a{1};
  TRecordingList list(log, false);
  list.Add(&a);
  list.CurIndexPos(9);
  list.ClearAndFreeAllItems();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(list.Count(), 0);
  // With the hook off the entries go but the position stays at 9, unlike the reset to -1 when the
  // hook is on.
  EXPECT_EQ(list.CurIndexPos(), 9);
}

TEST(SimpleList, PlainListFreesNothing) {
  TDestroyRecorder recorder;
  // Declared outside the inner scope, so its own destruction comes after the count is read.
  THtmlItem item;
  {
    TSimpleList<THtmlItem> list;
    list.Add(&item);
  }
  EXPECT_EQ(recorder.Count(), 0u);
}

TEST(HtmlItemList, FreesItsItemsOnceInIndexOrder) {
  TDestroyRecorder recorder;
  // Keeps the addresses in creation order; after the scope they are compared, not followed.
  std::vector<const THtmlItem*> made;
  {
    THtmlItemList list;
    for (int i = 0; i < 3; ++i) {
      made.push_back(new THtmlItem);
      list.Add(const_cast<THtmlItem*>(made.back()));
    }
    list.Insert(1, nullptr);  // passed over
  }
  EXPECT_EQ(recorder.Freed(), made);
}

TEST(HtmlItemList, ClearAndFreeAllItemsKeepsTheListUsable) {
  TDestroyRecorder recorder;
  THtmlItemList list;
  list.Add(new THtmlItem);
  list.Add(new THtmlItem);
  list.CurIndexPos(3);
  list.ClearAndFreeAllItems();
  // The recorder's count is cumulative: two here, three after the next round.
  EXPECT_EQ(recorder.Count(), 2u);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.CurIndexPos(), -1);
  list.Add(new THtmlItem);
  list.ClearAndFreeAllItems();
  EXPECT_EQ(recorder.Count(), 3u);
}

// Two Lock calls need two Unlock calls. If one were still outstanding, the last thread would block
// and the test would hang in join instead of failing an expectation.
TEST(SimpleList, LockIsReentrantAndPerList) {
  TSimpleList<TToken> list, other;
  list.Lock();
  list.Lock();
  bool otherTaken = false;
  std::thread([&] {
    other.Lock();  // another list's lock is independent
    otherTaken = true;
    other.Unlock();
  }).join();
  EXPECT_TRUE(otherTaken);
  list.Unlock();
  list.Unlock();
  bool taken = false;
  std::thread([&] {
    list.Lock();
    taken = true;
    list.Unlock();
  }).join();
  EXPECT_TRUE(taken);
}

// The lock is made on first use: threads that race to take a never-locked list's lock must all
// end up with the same one, so that only one of them holds it at a time.
TEST(SimpleList, FirstLocksRacingAgreeOnOneLock) {
  // Each round needs a new list, since the race exists just until its lock has been made.
  for (int round = 0; round < 20; ++round) {
    TSimpleList<TToken> list;
    constexpr int kThreads = 8;
    // Holds the threads back until all eight have arrived, so that their first Lock calls fall
    // close together.
    std::latch start(kThreads);
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        list.Lock();
        // fetch_add returns the value before the addition, so anything but 0 means another thread
        // is inside as well. The yield that follows gives such an overlap more time to show.
        if (inside.fetch_add(1) != 0) overlapped = true;
        std::this_thread::yield();
        inside.fetch_sub(1);
        list.Unlock();
      });
    }
    for (std::thread& thread : threads)
      thread.join();
    ASSERT_FALSE(overlapped) << "round " << round;
  }
}

TEST(SimpleList, UnlockWithoutHoldingTheLockFails) {
  TSimpleList<TToken> never, held;
  EXPECT_THROW(never.Unlock(), ELockException);
  held.Lock();
  std::thread([&] {
    ExpectThrowMessage<ELockException>([&] { held.Unlock(); }, u"Object lock not owned");
  }).join();
  // Still works, so the other thread's refused attempt did not release the lock.
  held.Unlock();
  EXPECT_THROW(held.Unlock(), ELockException);
}

}  // namespace
