// The disk calls that the flushers and the disk helper make (fdatasync, fsync,
// syncfs, sync_file_range), held or failed on chosen handles by the unit tests, and a note of
// each in the order they began; on any other handle they go to the system. Linked
// into the unit tests only, where they stand in for the C library's.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <vector>

struct CallRule {
  bool Held = false;     // each call waits until ReleaseCalls
  int Error = 0;         // then fails with this errno; 0: goes to the system
  int FailingCalls = -1; // how many calls fail so; -1: every one
  char FailingCall = 0;  // only this call fails ('d', 'f', 's', 'r'); 0: any
};

struct WatchedCall {
  int Handle = -1;
  char Call = 0;  // 'd' fdatasync, 'f' fsync, 's' syncfs, 'r' sync_file_range
  off_t Offset = 0, Length = 0;  // of a write-back
  unsigned Flags = 0;
  pid_t Thread = 0;
};

// Calls on `handle` are noted and follow `rule` from now on.
void WatchCalls(int handle, CallRule rule = {});
// The calls held on `handle` go on, and later ones are not held.
void ReleaseCalls(int handle);
// The calls on watched handles so far, in the order they began.
std::vector<WatchedCall> WatchedCalls();
// Waits until `count` watched calls have begun; false when they did not within a while.
bool WaitForWatchedCalls(size_t count);

// Waits, a few seconds at most, until `condition` holds; its last answer.
bool WaitUntil(const std::function<bool()>& condition);
// True once the thread `thread` of this process sleeps in the system.
bool ThreadAsleep(pid_t thread);
// Runs `scenario` in a child process of its own, with the modules' state fresh as at
// the start of a run; the test fails if the scenario fails there or does not end.
void RunAlone(const std::function<void()>& scenario);
