// The committer on its own, with steps of the test's making; each test runs in a
// process of its own, so the thread starts afresh.
#include "platform/committer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/signals.h"

namespace {

struct Item {
  int Id = 0;
  int WaitError = 0;
  int CommitError = 0;
  std::atomic<bool>* HoldWait = nullptr;    // the wait goes on once it is false
  std::atomic<bool>* HoldCommit = nullptr;  // likewise the commit
};

std::mutex SeenLock;
std::vector<int> Waited, Committed;
std::atomic<int> WaitsBegun{0}, CommitsBegun{0};

void WaitWhile(std::atomic<bool>* hold) {
  while (hold != nullptr && hold->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int WaitStep(void* raw) {
  Item& item = *static_cast<Item*>(raw);
  ++WaitsBegun;
  WaitWhile(item.HoldWait);
  std::lock_guard<std::mutex> guard(SeenLock);
  Waited.push_back(item.Id);
  return item.WaitError;
}

int CommitStep(void* raw) {
  Item& item = *static_cast<Item*>(raw);
  ++CommitsBegun;
  WaitWhile(item.HoldCommit);
  std::lock_guard<std::mutex> guard(SeenLock);
  Committed.push_back(item.Id);
  return item.CommitError;
}

bool InterruptRecorded() { return InterruptPending != 0; }

constexpr CommitSteps kSteps{WaitStep, CommitStep, InterruptRecorded};

struct Outcome {
  CommitOutcome Kind;
  int Error;
  bool operator==(const Outcome&) const = default;
};

Outcome TakeWaiting(int ticket) {
  int error = -1;
  CommitOutcome kind = CommitTaken(ticket, true, error);
  return {kind, error};
}

bool StaysPending(int ticket) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int error = 0;
  return CommitTaken(ticket, false, error) == CommitOutcome::Pending;
}

// Items are waited for and committed one after the other in the order handed on; the
// first failure of either step halts the committer, and the items after it come back
// not begun, with nothing done to them.
struct OrderCase {
  int FailingItem;
  bool InTheWait;
  std::vector<int> Waited, Committed;
};

// 0 when the items of `c` come out as they should.
int RunOrderCase(const OrderCase& c) {
  if (!StartCommitter(kSteps)) return 3;
  Item items[5];
  int tickets[5];
  for (int i = 0; i < 5; ++i) {
    items[i].Id = i;
    if (i == c.FailingItem) (c.InTheWait ? items[i].WaitError : items[i].CommitError) = 5;
    tickets[i] = CommitHandOn(&items[i]);
  }
  for (int i = 0; i < 5; ++i) {
    Outcome expected = c.FailingItem < 0 || i < c.FailingItem ? Outcome{CommitOutcome::Done, 0}
                       : i == c.FailingItem                  ? Outcome{CommitOutcome::Done, 5}
                                                             : Outcome{CommitOutcome::NotBegun, 0};
    if (!(TakeWaiting(tickets[i]) == expected)) return 10 + i;
  }
  EndCommitter();
  std::lock_guard<std::mutex> guard(SeenLock);
  return Waited == c.Waited && Committed == c.Committed ? 0 : 20;
}

// A halt (`halt`: the one of an end, or a signal's handler's) lets the commit under
// way finish and begins no other.
int RunHaltDuringACommit(void (*halt)()) {
  if (!StartCommitter(kSteps)) return 3;
  std::atomic<bool> hold_commit{true};
  Item first{.Id = 0, .HoldCommit = &hold_commit};
  Item second{.Id = 1};
  int first_ticket = CommitHandOn(&first);
  int second_ticket = CommitHandOn(&second);
  while (CommitsBegun == 0) std::this_thread::yield();
  std::atomic<bool> halted{false};
  std::thread halting([&] {
    halt();
    halted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool waited_for_commit = !halted;
  hold_commit = false;
  halting.join();
  if (!waited_for_commit) return 4;
  if (!(TakeWaiting(first_ticket) == Outcome{CommitOutcome::Done, 0})) return 5;
  if (!(TakeWaiting(second_ticket) == Outcome{CommitOutcome::NotBegun, 0})) return 6;
  EndCommitter();
  return Committed == std::vector<int>{0} ? 0 : 7;
}

void HaltAtAnEnd() { HaltCommitter(false); }

// Without `idle` a halt leaves a wait under way to end by itself; with it, it waits
// for that too, and the item comes back not begun.
int RunHaltDuringAWait() {
  if (!StartCommitter(kSteps)) return 3;
  std::atomic<bool> hold_wait{true};
  Item item{.Id = 0, .HoldWait = &hold_wait};
  int ticket = CommitHandOn(&item);
  while (WaitsBegun == 0) std::this_thread::yield();
  HaltCommitter(false);
  if (!StaysPending(ticket)) return 4;
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    hold_wait = false;
  });
  HaltCommitter(true);
  release.join();
  if (!(TakeWaiting(ticket) == Outcome{CommitOutcome::NotBegun, 0})) return 5;
  EndCommitter();
  return Committed.empty() ? 0 : 6;
}

// Once an interrupt is recorded the run is ending: an item whose wait is over is not
// committed.
int RunAfterAnInterrupt() {
  if (!StartCommitter(kSteps)) return 3;
  InterruptPending = 1;
  Item item{.Id = 0};
  if (!(TakeWaiting(CommitHandOn(&item)) == Outcome{CommitOutcome::NotBegun, 0})) return 4;
  EndCommitter();
  return Committed.empty() && Waited == std::vector<int>{0} ? 0 : 5;
}

}  // namespace

// Items are waited for and committed one after the other in the order handed on; the
// first failure of either step halts the committer, and the items after it come back
// not begun, with nothing done to them. Each case in a process of its own.
TEST(Committer, TakesItemsInTheirOrderAndHaltsAtTheFirstFailure) {
  const OrderCase cases[] = {
      {-1, false, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
      {2, false, {0, 1, 2}, {0, 1, 2}},
      {2, true, {0, 1, 2}, {0, 1}},
  };
  for (const OrderCase& c : cases) {
    EXPECT_EXIT(std::_Exit(RunOrderCase(c)), ::testing::ExitedWithCode(0), "")
        << "failing item " << c.FailingItem << (c.InTheWait ? " in its wait" : " in its commit");
  }
}

TEST(Committer, HaltFinishesTheStepUnderWayAndBeginsNoOther) {
  EXPECT_EXIT(std::_Exit(RunHaltDuringACommit(HaltAtAnEnd)), ::testing::ExitedWithCode(0), "") << "a halt";
  EXPECT_EXIT(std::_Exit(RunHaltDuringAWait()), ::testing::ExitedWithCode(0), "") << "a halt during a wait";
  EXPECT_EXIT(std::_Exit(RunHaltDuringACommit(HaltCommitterForSignal)), ::testing::ExitedWithCode(0), "")
      << "a signal's end";
}

TEST(Committer, AnInterruptRecordedCommitsNothingMore) {
  EXPECT_EXIT(std::_Exit(RunAfterAnInterrupt()), ::testing::ExitedWithCode(0), "");
}
