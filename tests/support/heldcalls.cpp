// Disk calls held and failed on chosen handles, for the unit tests of the threads that
// make them; and the waits those tests need.
#include "tests/support/heldcalls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
// RunAlone gives its child twice this, so a single wait inside a scenario can time out and report
// before the child is killed.
constexpr auto kMostWait = std::chrono::seconds(20);

// Guards Rules and Calls; Changed announces both new calls and rule changes, hence notify_all
// throughout.
std::mutex Lock;
std::condition_variable Changed;
std::map<int, CallRule> Rules;
std::vector<WatchedCall> Calls;

// `make` issues the raw system call, because the library name would lead straight back here.
long Watched(WatchedCall call, long (*make)(const WatchedCall&)) {
  std::unique_lock<std::mutex> guard(Lock);
  auto rule = Rules.find(call.Handle);
  if (rule == Rules.end()) {
    guard.unlock();
    return make(call);
  }
  call.Thread = gettid();
  // Noted before the hold, so WaitForWatchedCalls can see a call that is still held.
  Calls.push_back(call);
  Changed.notify_all();
  // Waiting gives up Lock, and the rule is looked up afresh at each wake, so a new rule also
  // governs calls already held.
  Changed.wait(guard, [&call] { return !Rules[call.Handle].Held; });
  CallRule& now = Rules[call.Handle];
  // With Error EIO, FailingCalls 1 and FailingCall 'd', an fsync passes without using up the
  // count, the first fdatasync fails and takes it to 0, and the next goes to the system. A
  // negative count is never lowered.
  if (now.Error != 0 && now.FailingCalls != 0 && (now.FailingCall == 0 || now.FailingCall == call.Call)) {
    if (now.FailingCalls > 0) --now.FailingCalls;
    errno = now.Error;
    return -1;
  }
  // The real call runs unlocked, so a slow disk does not stall other threads' calls.
  guard.unlock();
  return make(call);
}

}  // namespace

extern "C" {

int fdatasync(int handle) {
  return static_cast<int>(Watched({handle, 'd'}, [](const WatchedCall& c) { return syscall(SYS_fdatasync, c.Handle); }));
}

int fsync(int handle) {
  return static_cast<int>(Watched({handle, 'f'}, [](const WatchedCall& c) { return syscall(SYS_fsync, c.Handle); }));
}

int syncfs(int handle) {
  return static_cast<int>(Watched({handle, 's'}, [](const WatchedCall& c) { return syscall(SYS_syncfs, c.Handle); }));
}

int sync_file_range(int handle, off64_t offset, off64_t length, unsigned int flags) {
  return static_cast<int>(Watched({handle, 'r', offset, length, flags}, [](const WatchedCall& c) {
    return syscall(SYS_sync_file_range, c.Handle, c.Offset, c.Length, c.Flags);
  }));
}

}  // extern "C"

void WatchCalls(int handle, CallRule rule) {
  std::lock_guard<std::mutex> guard(Lock);
  Rules[handle] = rule;
  Changed.notify_all();
}

void ReleaseCalls(int handle) {
  std::lock_guard<std::mutex> guard(Lock);
  // Error stays in force, so a released call may still fail.
  Rules[handle].Held = false;
  Changed.notify_all();
}

std::vector<WatchedCall> WatchedCalls() {
  std::lock_guard<std::mutex> guard(Lock);
  return Calls;
}

bool WaitForWatchedCalls(size_t count) {
  std::unique_lock<std::mutex> guard(Lock);
  // Counts calls on all watched handles since the process began, not since the last wait.
  return Changed.wait_for(guard, kMostWait, [count] { return Calls.size() >= count; });
}

bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + kMostWait;
  while (!condition()) {
    // Asks once more, as the condition may have come true during the last sleep.
    if (Clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

bool ThreadAsleep(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The state follows the command's closing parenthesis.
  size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

void RunAlone(const std::function<void()>& scenario) {
  // Output still buffered at the fork would be printed by both processes.
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    scenario();
    std::fflush(nullptr);
    // _exit skips exit handlers and stdio flushing, hence the flush above; the exit status carries
    // the result to the parent.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  const auto deadline = Clock::now() + 2 * kMostWait;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(child, SIGKILL);
      // Reaps the killed child so that no zombie remains.
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the scenario did not end";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the scenario failed (status " << status << ")";
}
