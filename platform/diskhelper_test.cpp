// The disk helper on its own: its steps held, failed and let go of on purpose, in a
// process of its own each, since its first error stays for the run.
#include "platform/diskhelper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cerrno>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "tests/support/heldcalls.h"

namespace {

constexpr off_t kMiB = off_t{1} << 20;

int FileToWriteBack() {
  int handle = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (handle < 0) handle = open("/dev/null", O_RDWR | O_CLOEXEC);
  return handle;
}

// Calls `action` on a thread of its own and checks that it sleeps until `release`
// has been called.
void SleepsUntil(const std::function<void()>& action, const std::function<void()>& release) {
  std::atomic<pid_t> thread{0};
  std::atomic<bool> returned{false};
  std::thread acting([&] {
    thread = gettid();
    action();
    returned = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return thread != 0 && (returned || ThreadAsleep(thread)); }));
  EXPECT_FALSE(returned) << "it did not wait";
  release();
  acting.join();
}

}  // namespace

// Each stretch of kHelperStartStep written is started on its way, and the bytes are
// flushed once kHelperFlushStep more have gathered; a new file starts afresh, even
// while the last step on the file before is still under way.
TEST(DiskHelper, StartsAndFlushesEachStepOfTheFileWritten) {
  RunAlone([] {
    int first = FileToWriteBack(), second = FileToWriteBack();
    WatchCalls(first);
    WatchCalls(second);
    struct Step {
      int Handle;
      off_t Written;
      std::vector<WatchedCall> Calls;  // the calls it brings, Handle, Call, Offset, Length
    };
    const Step steps[] = {
        {first, 8 * kMiB - 1, {}},
        {first, 8 * kMiB, {{first, 'r', 0, 8 * kMiB}}},
        {first, 12 * kMiB, {}},
        {first, 16 * kMiB, {{first, 'r', 8 * kMiB, 8 * kMiB}}},
        {first, 32 * kMiB, {{first, 'r', 16 * kMiB, 16 * kMiB}, {first, 'd'}}},
        {second, 8 * kMiB, {{second, 'r', 0, 8 * kMiB}}},
    };
    std::vector<WatchedCall> expected;
    for (const Step& step : steps) {
      HelperWriteBack(step.Handle, step.Written);
      expected.insert(expected.end(), step.Calls.begin(), step.Calls.end());
      // The step has begun before the next bytes are handed on.
      ASSERT_TRUE(WaitForWatchedCalls(expected.size())) << step.Written << " " << WatchedCalls().size();
    }
    HelperLetGo(second);
    StopHelper();
    std::vector<WatchedCall> calls = WatchedCalls();
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].Handle, expected[i].Handle) << i;
      EXPECT_EQ(calls[i].Call, expected[i].Call) << i;
      EXPECT_EQ(calls[i].Offset, expected[i].Offset) << i;
      EXPECT_EQ(calls[i].Length, expected[i].Length) << i;
      EXPECT_NE(calls[i].Thread, gettid()) << i;
    }
    EXPECT_EQ(HelperError().Error, 0);
  });
}

// Letting go of a file waits for the step under way on it, and no step on it begins
// afterwards; letting go of another file waits for nothing.
TEST(DiskHelper, LettingGoWaitsForTheStepUnderWayOnThatFileOnly) {
  RunAlone([] {
    int file = FileToWriteBack(), other = FileToWriteBack();
    WatchCalls(file, {.Held = true});
    HelperWriteBack(file, 8 * kMiB);
    ASSERT_TRUE(WaitForWatchedCalls(1));
    HelperLetGo(other);
    // More bytes are due while the step is held: they are not started once let go.
    HelperWriteBack(file, 16 * kMiB);
    SleepsUntil([file] { HelperLetGo(file); }, [file] { ReleaseCalls(file); });
    const size_t let_go = WatchedCalls().size();
    StopHelper();
    EXPECT_EQ(WatchedCalls().size(), let_go) << "a step began on a file let go of";
  });
}

// The end of the run waits for the step under way and starts no other, though more
// bytes are due.
TEST(DiskHelper, StopWaitsForTheStepUnderWayAndStartsNoMore) {
  RunAlone([] {
    int file = FileToWriteBack();
    WatchCalls(file, {.Held = true});
    HelperWriteBack(file, 8 * kMiB);
    ASSERT_TRUE(WaitForWatchedCalls(1));
    HelperWriteBack(file, 16 * kMiB);
    SleepsUntil([] { StopHelper(); }, [file] { ReleaseCalls(file); });
    EXPECT_EQ(WatchedCalls().size(), 1u);
  });
}

// The helper's first error stays, with the step that met it, whatever comes after: the
// system reports a failed flush once only. A write-back the file system can't make is
// only a hint lost.
TEST(DiskHelper, KeepsItsFirstErrorWithItsStep) {
  struct Case {
    char Call;  // 'r' the write-back fails, 'd' the flush
    int Error;
    HelperFailure Expected;
  };
  const Case cases[] = {
      {'r', EIO, {ErrorNumberFromErrno(EIO), HelperStep::WriteBack}},
      {'r', ENOSPC, {ErrorNumberFromErrno(ENOSPC), HelperStep::WriteBack}},
      {'d', EIO, {ErrorNumberFromErrno(EIO), HelperStep::Flush}},
      {'d', EDQUOT, {ErrorNumberFromErrno(EDQUOT), HelperStep::Flush}},
      {'r', EINVAL, {0, HelperStep::None}},
      {'r', EOPNOTSUPP, {0, HelperStep::None}},
  };
  for (const Case& c : cases) {
    RunAlone([&c] {
      int file = FileToWriteBack();
      // The write-back fails, or the flush after a write-back that succeeds.
      WatchCalls(file, {.Error = c.Error, .FailingCalls = 1, .FailingCall = c.Call});
      HelperWriteBack(file, kHelperFlushStep);
      ASSERT_TRUE(WaitForWatchedCalls(c.Call == 'd' ? 2 : 1));
      HelperLetGo(file);
      EXPECT_EQ(HelperError().Error, c.Expected.Error) << c.Call << " " << c.Error;
      EXPECT_EQ(HelperError().Step, c.Expected.Step) << c.Call << " " << c.Error;
      // A later failure, of another file's flush, leaves the first in place.
      int later = FileToWriteBack();
      WatchCalls(later, {.Error = EIO});
      const size_t before = WatchedCalls().size();
      HelperWriteBack(later, kHelperFlushStep);
      ASSERT_TRUE(WaitForWatchedCalls(before + 1));
      HelperLetGo(later);
      StopHelper();
      if (c.Expected.Error != 0) {
        EXPECT_EQ(HelperError().Error, c.Expected.Error) << c.Call << " " << c.Error;
        EXPECT_EQ(HelperError().Step, c.Expected.Step) << c.Call << " " << c.Error;
      }
    });
  }
}
