// The flushers on their own: jobs held and released on purpose, in a process of their
// own each, so that the threads start afresh.
#include "platform/flushers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "tests/support/heldcalls.h"

namespace {

// A file to flush, unnamed, in the temporary folder.
int FileToFlush() {
  int handle = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (handle < 0) handle = open("/dev/null", O_RDWR | O_CLOEXEC);  // no unnamed files: the call is held all the same
  return handle;
}

// A pipe whose writing end a close job takes: its reading end then sees the end.
struct ClosedEnd {
  int Read = -1, Write = -1;
};

ClosedEnd PipeToClose() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {};
  return {ends[0], ends[1]};
}

bool Closed(const ClosedEnd& pipe) {
  pollfd wanted{pipe.Read, POLLIN, 0};
  return poll(&wanted, 1, 0) == 1 && (wanted.revents & POLLHUP);
}

// Every flusher busy with a data flush held on a handle of its own.
std::vector<int> HoldEveryFlusher() {
  std::vector<int> blockers;
  for (int i = 0; i < kFlusherCount; ++i) {
    int handle = FileToFlush();
    WatchCalls(handle, {.Held = true});
    FlushStart(handle, FlushKind::Data);
    blockers.push_back(handle);
  }
  EXPECT_TRUE(WaitForWatchedCalls(blockers.size())) << "the flushers did not all start";
  return blockers;
}

}  // namespace

// With every flusher busy, the jobs handed on wait their turn: a directory's flush and
// a source's close (which the next rename waits for) go ahead of the data flushes,
// which keep their order.
TEST(Flushers, DirectoryFlushesAndClosesGoAheadOfDataFlushes) {
  RunAlone([] {
    ASSERT_GT(kFlusherCount, 0);
    std::vector<int> held = HoldEveryFlusher();
    struct Queued {
      const char* Name;
      FlushKind Kind;
    };
    const Queued queued[] = {{"data 1", FlushKind::Data},
                             {"directory 1", FlushKind::Directory},
                             {"close", FlushKind::Close},
                             {"data 2", FlushKind::Data},
                             {"directory 2", FlushKind::Directory}};
    ClosedEnd pipe = PipeToClose();
    std::vector<std::pair<int, std::string>> names;  // the held handles' names
    std::vector<int> tickets;
    for (const Queued& job : queued) {
      int handle = pipe.Write;
      if (job.Kind != FlushKind::Close) {
        handle = FileToFlush();
        WatchCalls(handle, {.Held = true});
        names.push_back({handle, job.Name});
      }
      tickets.push_back(FlushStart(handle, job.Kind));
    }
    // One flusher at a time is let go: it takes the jobs due in their order until it
    // meets a held one, so the order each begins in is the queue's.
    std::vector<std::string> order;
    bool closed = false;
    for (size_t begun = held.size(); begun < held.size() + names.size(); ++begun) {
      ReleaseCalls(WatchedCalls()[begun - held.size()].Handle);
      ASSERT_TRUE(WaitForWatchedCalls(begun + 1));
      if (!closed && Closed(pipe)) order.push_back("close");
      closed = Closed(pipe);
      int handle = WatchedCalls()[begun].Handle;
      for (const auto& [named, name] : names) {
        if (named == handle) order.push_back(name);
      }
    }
    for (const auto& [handle, name] : names) ReleaseCalls(handle);
    for (int ticket : tickets) EXPECT_EQ(FlushWait(ticket), 0);
    if (!closed) order.push_back("close");
    ASSERT_EQ(order.size(), std::size(queued));
    std::vector<std::string> first(order.begin(), order.begin() + 3);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<std::string>{"close", "directory 1", "directory 2"}));
    EXPECT_EQ(order[3], "data 1");
    EXPECT_EQ(order[4], "data 2");
    for (int handle : held) ReleaseCalls(handle);
  });
}

// A job is finished once its call has returned, and its wait gives the call's error,
// the tool's number for it; a call cut short by a signal is made again.
TEST(Flushers, AJobFinishesWhenItsCallReturnsAndGivesItsError) {
  RunAlone([] {
    struct Case {
      FlushKind Kind;
      CallRule Rule;
      int Error;
      size_t Calls;
    };
    const Case cases[] = {
        {FlushKind::Data, {.Held = true}, 0, 1},
        {FlushKind::Data, {.Held = true, .Error = EIO}, ErrorNumberFromErrno(EIO), 1},
        {FlushKind::Directory, {.Held = true, .Error = ENOSPC}, ErrorNumberFromErrno(ENOSPC), 1},
        {FlushKind::Data, {.Held = true, .Error = EINTR, .FailingCalls = 1}, 0, 2},
    };
    for (const Case& c : cases) {
      const size_t before = WatchedCalls().size();
      int handle = FileToFlush();
      WatchCalls(handle, c.Rule);
      int ticket = FlushStart(handle, c.Kind);
      ASSERT_TRUE(WaitForWatchedCalls(before + 1));
      EXPECT_FALSE(FlushFinished(ticket));
      // A wait begun now sleeps until the call returns.
      std::atomic<pid_t> waiter{0};
      std::atomic<bool> returned{false};
      int error = -1;
      std::thread waiting([&] {
        waiter = gettid();
        error = FlushWait(ticket);
        returned = true;
      });
      EXPECT_TRUE(WaitUntil([&] { return waiter != 0 && (returned || ThreadAsleep(waiter)); }));
      EXPECT_FALSE(returned);
      ReleaseCalls(handle);
      waiting.join();
      EXPECT_EQ(error, c.Error);
      EXPECT_EQ(WatchedCalls().size(), before + c.Calls);
      close(handle);
    }
    // Finished shows without a wait too.
    const size_t before = WatchedCalls().size();
    int handle = FileToFlush();
    WatchCalls(handle, {.Held = true});
    int ticket = FlushStart(handle, FlushKind::Data);
    ASSERT_TRUE(WaitForWatchedCalls(before + 1));
    EXPECT_FALSE(FlushFinished(ticket));
    ReleaseCalls(handle);
    EXPECT_TRUE(WaitUntil([ticket] { return FlushFinished(ticket); }));
    EXPECT_EQ(FlushWait(ticket), 0);
  });
}

// At the end of a run the directory flushes not yet begun are still made, for the
// renames they follow; the other jobs not yet begun are dropped. Afterwards, with no
// flusher running, a job is done at once on the thread that hands it on.
TEST(Flushers, StopFinishesDirectoryFlushesAndDropsTheRest) {
  RunAlone([] {
    std::vector<int> held = HoldEveryFlusher();
    ClosedEnd pipe = PipeToClose();
    int data_1 = FileToFlush(), directory = FileToFlush(), data_2 = FileToFlush();
    for (int handle : {data_1, directory, data_2}) WatchCalls(handle);
    FlushStart(data_1, FlushKind::Data);
    FlushStart(directory, FlushKind::Directory);
    FlushStart(pipe.Write, FlushKind::Close);
    FlushStart(data_2, FlushKind::Data);
    std::atomic<pid_t> stopper{0};
    std::atomic<bool> stopped{false};
    std::thread stopping([&] {
      stopper = gettid();
      StopFlushers();
      stopped = true;
    });
    // Asleep: the jobs due are sorted and the stop waits for the flushers.
    ASSERT_TRUE(WaitUntil([&] { return stopper != 0 && ThreadAsleep(stopper); }));
    EXPECT_FALSE(stopped);
    for (int handle : held) ReleaseCalls(handle);
    stopping.join();
    std::vector<WatchedCall> calls = WatchedCalls();
    // On ext4 without a journal a directory's flush ends with one of the whole disk.
    std::erase_if(calls, [](const WatchedCall& c) { return c.Call == 's'; });
    ASSERT_EQ(calls.size(), held.size() + 1);
    EXPECT_EQ(calls.back().Handle, directory);
    EXPECT_EQ(calls.back().Call, 'f');
    EXPECT_FALSE(Closed(pipe));
    EXPECT_GE(fcntl(pipe.Write, F_GETFD), 0) << "a dropped close was made";

    int failing = FileToFlush();
    WatchCalls(failing, {.Error = EIO});
    int ticket = FlushStart(failing, FlushKind::Data);
    EXPECT_TRUE(FlushFinished(ticket));
    EXPECT_EQ(WatchedCalls().back().Handle, failing);
    EXPECT_EQ(WatchedCalls().back().Thread, gettid());
    EXPECT_EQ(FlushWait(ticket), ErrorNumberFromErrno(EIO));
    ticket = FlushStart(pipe.Write, FlushKind::Close);
    EXPECT_TRUE(FlushFinished(ticket));
    EXPECT_TRUE(Closed(pipe));
    EXPECT_EQ(FlushWait(ticket), 0);
  });
}

// In groups, one flush of the whole file system covers every data and directory flush
// due when it begins; those handed on meanwhile wait for the next one, and a
// directory's closes follow. Where that flush fails, each job makes its own call,
// which tells that job's error.
TEST(Flushers, InGroupsOneWholeFlushCoversTheJobsDueAndAFailedOneLeavesEachItsOwn) {
  RunAlone([] {
    ASSERT_GT(kFlusherCount, 0);
    int disk = FileToFlush();
    WatchCalls(disk, {.Held = true});
    FlushInGroups(disk);
    int data_1 = FileToFlush(), data_2 = FileToFlush(), directory = FileToFlush();
    for (int handle : {data_1, data_2, directory}) WatchCalls(handle);
    ClosedEnd pipe = PipeToClose();
    int first = FlushStart(data_1, FlushKind::Data);
    // A job handed on alone wakes a flusher once it has waited a moment and its
    // ticket is looked at, as the main thread does between files.
    ASSERT_TRUE(WaitUntil([first] { return !FlushFinished(first) && !WatchedCalls().empty(); }));
    int second = FlushStart(data_2, FlushKind::Data);
    int third = FlushDirectoryThenClose(directory, &pipe.Write, 1);
    for (int ticket : {first, second, third}) EXPECT_FALSE(FlushFinished(ticket));
    EXPECT_EQ(WatchedCalls().size(), 1u) << "a job began while the whole flush was under way";
    ReleaseCalls(disk);
    for (int ticket : {first, second, third}) EXPECT_EQ(FlushWait(ticket), 0);
    EXPECT_TRUE(Closed(pipe));
    auto whole_flushes = [disk] {
      std::vector<WatchedCall> calls = WatchedCalls();
      return std::count_if(calls.begin(), calls.end(),
                           [disk](const WatchedCall& c) { return c.Handle == disk && c.Call == 's'; });
    };
    EXPECT_EQ(whole_flushes(), 2);

    WatchCalls(disk, {.Error = EIO, .FailingCall = 's'});
    WatchCalls(data_1, {.Error = EIO, .FailingCall = 'd'});
    first = FlushStart(data_1, FlushKind::Data);
    second = FlushStart(data_2, FlushKind::Data);
    EXPECT_EQ(FlushWait(first), ErrorNumberFromErrno(EIO));
    EXPECT_EQ(FlushWait(second), 0);
    auto own_flushes = [](int handle) {
      std::vector<WatchedCall> calls = WatchedCalls();
      return std::count_if(calls.begin(), calls.end(),
                           [handle](const WatchedCall& c) { return c.Handle == handle && c.Call == 'd'; });
    };
    EXPECT_EQ(own_flushes(data_1), 1) << "no flush of its own after the failed whole flush";
    EXPECT_EQ(own_flushes(data_2), 1) << "no flush of its own after the failed whole flush";
    // A whole flush tells a failed write once, and it may have been a later file's:
    // after one failed, every job makes its own flush, even after one that succeeds.
    WatchCalls(disk);
    second = FlushStart(data_2, FlushKind::Data);
    EXPECT_EQ(FlushWait(second), 0);
    EXPECT_EQ(own_flushes(data_2), 2);
  });
}

// A stop while a group's flush is under way still makes the directory's flush that
// waits for it, and then every flusher ends, the ones gone back to sleep meanwhile too.
TEST(Flushers, StopDuringAGroupsFlushMakesTheDirectoryFlushAndEnds) {
  RunAlone([] {
    ASSERT_GT(kFlusherCount, 1);
    int disk = FileToFlush(), directory = FileToFlush(), data = FileToFlush();
    WatchCalls(disk, {.Held = true});
    WatchCalls(directory);
    WatchCalls(data);
    FlushInGroups(disk);
    int flush = FlushDirectoryThenClose(directory, nullptr, 0);
    ASSERT_TRUE(WaitUntil([flush] { return !FlushFinished(flush) && !WatchedCalls().empty(); }));
    FlushStart(data, FlushKind::Data);
    std::atomic<bool> stopped{false};
    std::thread stopping([&] {
      StopFlushers();
      stopped = true;
    });
    ReleaseCalls(disk);
    EXPECT_TRUE(WaitUntil([&] { return stopped.load(); })) << "the flushers did not end";
    stopping.join();
    std::vector<WatchedCall> calls = WatchedCalls();
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [data](const WatchedCall& c) { return c.Handle == data; }))
        << "a data flush not yet begun was made at the stop";
  });
}
