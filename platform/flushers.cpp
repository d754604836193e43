#include "platform/flushers.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/quietthread.h"

namespace {

struct FlushJob {
  int Handle = -1;
  FlushKind Kind = FlushKind::Data;
  bool InUse = false;     // handed out and not yet waited for
  bool Finished = false;  // the call returned; Error holds its number
  int Error = 0;
  // After a directory's flush: the handles to close, and the first close's error.
  int Closes[kMostClosesAfterFlush] = {};
  int CloseCount = 0;
  int CloseError = 0;
  // In groups: a flush of the whole file system that began after the job was handed
  // on has returned, so its own call may be made.
  bool GroupFlushed = false;
  bool OwnCallLeft = true;  // its own flush is still to be made
};

// Everything below but Threads and Started is guarded by Lock.
std::mutex Lock;
std::condition_variable Wake;  // to the flushers: a job is due, or the run ends
std::condition_variable Done;  // to the main thread: a job finished
FlushJob Jobs[kMostFlushes];
// The tickets due, oldest first, in a ring that needs no memory: a job is queued
// under Lock, and a failed allocation there would stop the run while Lock is held.
int Due[kMostFlushes];
int DueFirst = 0;
int DueCount = 0;
bool Stopping = false;
// Flushes go to disk in groups (FlushInGroups): the handle on that file system, and
// whether a group's flush of it is under way.
int GroupHandle = -1;
bool GroupUnderWay = false;
bool GroupFlushTellsErrors = false;
// In groups, a flusher is woken once every few jobs handed on, not for each: the jobs
// handed on since the last wake-up, and when the first of them was.
using Clock = std::chrono::steady_clock;
constexpr int kMostUnwokenJobs = 16;
constexpr auto kMostUnwokenTime = std::chrono::milliseconds(2);
int Unwoken = 0;
Clock::time_point FirstUnwoken;

// Whether the job just queued wakes a flusher: always, unless in groups, where the
// jobs handed on wait until there are enough of them, or the first has waited long
// enough, or the main thread waits for one.
bool WakeNow() {
  if (GroupHandle < 0) return true;
  const Clock::time_point now = Clock::now();
  if (Unwoken++ == 0) FirstUnwoken = now;
  if (Unwoken < kMostUnwokenJobs && now - FirstUnwoken < kMostUnwokenTime) return false;
  Unwoken = 0;
  return true;
}
std::thread Threads[8];
int Started = 0;  // main thread only
bool Tried = false;
std::atomic<int> OwedDirectory{-1};

void QueueDue(int ticket, bool first) {
  if (first) {
    DueFirst = (DueFirst + kMostFlushes - 1) % kMostFlushes;
    Due[DueFirst] = ticket;
  } else {
    Due[(DueFirst + DueCount) % kMostFlushes] = ticket;
  }
  ++DueCount;
}

int TakeDue() {
  int ticket = Due[DueFirst];
  DueFirst = (DueFirst + 1) % kMostFlushes;
  --DueCount;
  return ticket;
}

int& DueAt(int place) { return Due[(DueFirst + place) % kMostFlushes]; }

// In groups, a data or directory flush waits for a flush of the whole file system
// that began after it was handed on; a close needs none.
bool WaitsForGroupFlush(const FlushJob& job) {
  return GroupHandle >= 0 && !job.GroupFlushed && job.Kind != FlushKind::Close;
}

// The place in the ring of the oldest job a flusher may make now; -1 when there is none.
int TakeablePlace() {
  for (int place = 0; place < DueCount; ++place) {
    if (!WaitsForGroupFlush(Jobs[DueAt(place)])) return place;
  }
  return -1;
}

int TakeDueAt(int place) {
  int ticket = DueAt(place);
  for (; place + 1 < DueCount; ++place) DueAt(place) = DueAt(place + 1);
  --DueCount;
  return ticket;
}

// A group's flush is due: none is under way, and a job waits for one.
bool GroupFlushDue() {
  if (GroupUnderWay) return false;
  for (int place = 0; place < DueCount; ++place) {
    if (WaitsForGroupFlush(Jobs[DueAt(place)])) return true;
  }
  return false;
}

// Since Linux 5.17 the flush of a whole file system fails when a write of any file on
// it failed since the handle it is made on was opened (from 5.8), and when the file
// system's own flush (its journal's commit) failed; before, it may return 0 for
// either.
bool WholeFlushTellsWriteErrors() {
  utsname system{};
  if (uname(&system) != 0) return false;
  int major = 0, minor = 0;
  if (std::sscanf(system.release, "%d.%d", &major, &minor) != 2) return false;
  return major > 5 || (major == 5 && minor >= 17);
}

// One flush of the whole file system for every job due that waits for one. Where it
// returns without an error that it would tell, every file's data and every rename
// before it are on disk: the data flushes are done, and a directory's flush has only
// its closes left. Otherwise each job's own call, made after it, tells that job's
// error (the failed write may have been another program's).
void FlushGroup(std::unique_lock<std::mutex>& guard) {
  int members[kMostFlushes];
  int count = 0;
  for (int place = 0; place < DueCount; ++place) {
    if (WaitsForGroupFlush(Jobs[DueAt(place)])) members[count++] = DueAt(place);
  }
  GroupUnderWay = true;
  const int handle = GroupHandle;
  guard.unlock();
  int result = 0;
  if (kFlushesToDisk) {
    do {
      result = syncfs(handle);
    } while (result != 0 && errno == EINTR);
  }
  guard.lock();
  const bool all_on_disk = result == 0 && (!kFlushesToDisk || GroupFlushTellsErrors);
  // The failed write it told of may be a later group's file, and is told only once:
  // from now on every job makes its own call.
  if (result != 0) GroupFlushTellsErrors = false;
  GroupUnderWay = false;
  for (int i = 0; i < count; ++i) {
    Jobs[members[i]].GroupFlushed = true;
    Jobs[members[i]].OwnCallLeft = !all_on_disk;
  }
  // With all on disk the data flushes are done and leave the ring, which keeps its
  // order. The flusher that made the flush takes the next job itself; the others are
  // woken only where more are left for them.
  bool finished = false;
  int takeable = 0;
  int kept = 0;
  for (int place = 0; place < DueCount; ++place) {
    const int ticket = DueAt(place);
    FlushJob& job = Jobs[ticket];
    if (job.GroupFlushed && !job.OwnCallLeft && job.Kind == FlushKind::Data) {
      job.Finished = true;
      finished = true;
      continue;
    }
    if (!WaitsForGroupFlush(job)) ++takeable;
    DueAt(kept++) = ticket;
  }
  DueCount = kept;
  guard.unlock();
  if (takeable > 1) Wake.notify_all();
  if (finished) Done.notify_all();
  guard.lock();
}

int RunJob(int handle, FlushKind kind) {
  // Linux releases the handle even when close fails, so it is never tried twice.
  if (kind == FlushKind::Close) {
    return close(handle) == 0 || errno == EINTR ? 0 : ErrorNumberFromErrno(errno);
  }
  if (!kFlushesToDisk) return 0;
  int result;
  do {
    result = kind == FlushKind::Directory ? SyncDirectoryToDisk(handle) : fdatasync(handle);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : ErrorNumberFromErrno(errno);
}

// The closes after a directory's flush; the job is this flusher's alone meanwhile.
int RunCloses(const FlushJob& job) {
  int first = 0;
  for (int i = 0; i < job.CloseCount; ++i) {
    int error = RunJob(job.Closes[i], FlushKind::Close);
    if (first == 0) first = error;
  }
  return first;
}

void FlusherMain() {
  std::unique_lock<std::mutex> guard(Lock);
  for (;;) {
    Wake.wait(guard, [] { return (Stopping && DueCount == 0) || GroupFlushDue() || TakeablePlace() >= 0; });
    if (DueCount == 0) {
      // Stopping, with nothing left under way. The others may have gone back to sleep
      // while a job waited for a group's flush: they are told too.
      guard.unlock();
      Wake.notify_all();
      return;
    }
    if (GroupFlushDue()) {
      FlushGroup(guard);
      continue;
    }
    int ticket = TakeDueAt(TakeablePlace());
    FlushJob& job = Jobs[ticket];
    guard.unlock();
    int error = job.OwnCallLeft ? RunJob(job.Handle, job.Kind) : 0;
    int close_error = RunCloses(job);
    guard.lock();
    job.Error = error;
    job.CloseError = close_error;
    job.Finished = true;
    // Told with the lock let go, so the woken main thread need not wait for it.
    guard.unlock();
    Done.notify_all();
    guard.lock();
  }
}

// The flushers start with every signal blocked, so handlers run on the main thread.
// Where a thread can't be started, the ones that did carry on; with none, flushes
// are made on the main thread.
void EnsureStarted() {
  if (Tried) return;
  Tried = true;
  int wanted = kFlusherCount < 8 ? kFlusherCount : 8;
  while (Started < wanted && StartQuietThread(Threads[Started], FlusherMain)) ++Started;
}

}  // namespace

namespace {

int StartJob(int handle, FlushKind kind, const int* closes, int count) {
  EnsureStarted();
  std::unique_lock<std::mutex> guard(Lock);
  int ticket = 0;
  while (Jobs[ticket].InUse) ++ticket;  // the caller keeps fewer than kMostFlushes out
  FlushJob& job = Jobs[ticket];
  job.Handle = handle;
  job.Kind = kind;
  job.InUse = true;
  job.Finished = false;
  job.Error = job.CloseError = 0;
  job.GroupFlushed = false;
  job.OwnCallLeft = true;
  job.CloseCount = count;
  for (int i = 0; i < count; ++i) job.Closes[i] = closes[i];
  if (Started == 0) {
    job.Error = RunJob(handle, kind);
    job.CloseError = RunCloses(job);
    job.Finished = true;
    return ticket;
  }
  // A directory's flush and a source's close are what the next file's rename waits
  // for: they go first.
  QueueDue(ticket, kind != FlushKind::Data);
  if (!WakeNow()) return ticket;
  // Told with the lock let go, so the woken flusher need not wait for it.
  guard.unlock();
  Wake.notify_one();
  return ticket;
}

// Wakes a flusher for the jobs handed on unwoken, if there are any.
void WakeForUnwoken(std::unique_lock<std::mutex>& guard) {
  if (Unwoken == 0) return;
  Unwoken = 0;
  guard.unlock();
  Wake.notify_one();
  guard.lock();
}

}  // namespace

int FlushStart(int handle, FlushKind kind) { return StartJob(handle, kind, nullptr, 0); }

int FlushDirectoryThenClose(int directory, const int* closes, int count) {
  return StartJob(directory, FlushKind::Directory, closes, count);
}

bool FlushFinished(int ticket) {
  std::unique_lock<std::mutex> guard(Lock);
  if (!Jobs[ticket].Finished && Unwoken > 0 && Clock::now() - FirstUnwoken >= kMostUnwokenTime) {
    WakeForUnwoken(guard);
  }
  return Jobs[ticket].Finished;
}

int FlushWait(int ticket, int* close_error) {
  std::unique_lock<std::mutex> guard(Lock);
  if (!Jobs[ticket].Finished) WakeForUnwoken(guard);
  Done.wait(guard, [ticket] { return Jobs[ticket].Finished; });
  Jobs[ticket].InUse = false;
  if (close_error != nullptr) *close_error = Jobs[ticket].CloseError;
  return Jobs[ticket].Error;
}

int FlushWaitInTurn(int ticket) {
  std::unique_lock<std::mutex> guard(Lock);
  while (!Jobs[ticket].Finished) {
    if (Unwoken == 0) {
      Done.wait(guard);
      continue;
    }
    const Clock::time_point due = FirstUnwoken + kMostUnwokenTime;
    if (Clock::now() >= due) {
      WakeForUnwoken(guard);
      continue;
    }
    Done.wait_until(guard, due);
  }
  Jobs[ticket].InUse = false;
  return Jobs[ticket].Error;
}

void FlushHurry() {
  std::unique_lock<std::mutex> guard(Lock);
  WakeForUnwoken(guard);
}

void FlushOwed(int handle) { OwedDirectory = handle; }

void FlushInGroups(int handle) {
  const bool tells_errors = WholeFlushTellsWriteErrors();
  std::lock_guard<std::mutex> guard(Lock);
  GroupHandle = handle;
  GroupFlushTellsErrors = tells_errors;
}

void StopFlushers() {
  // A rename made while the last flush was under way is on disk before the run ends
  // too, whatever ended it; its failure can't be told any more.
  const int owed = OwedDirectory.exchange(-1);
  if (Started == 0) {
    if (owed >= 0) RunJob(owed, FlushKind::Directory);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(Lock);
    // What is not yet under way is not begun: the run ends without it. A directory's
    // flush is the exception: it follows a rename already made, which must hold after
    // a power cut once the run has ended, whatever ended it. The flushers make it
    // before they stop.
    for (int left = DueCount; left > 0; --left) {
      int ticket = TakeDue();
      if (Jobs[ticket].Kind == FlushKind::Directory) {
        QueueDue(ticket, false);
      } else {
        Jobs[ticket].Finished = true;
      }
    }
    Stopping = true;
    Unwoken = 0;
    Wake.notify_all();
    // A thread waiting for a job dropped here goes on.
    Done.notify_all();
  }
  for (int i = 0; i < Started; ++i) Threads[i].join();
  Started = 0;
  if (owed >= 0) RunJob(owed, FlushKind::Directory);
}
