#include "platform/flushers.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/errors.h"
#include "platform/files.h"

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
std::thread Threads[8];
int Started = 0;  // main thread only
bool Tried = false;
int OwedDirectory = -1;  // main thread only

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
    Wake.wait(guard, [] { return Stopping || DueCount > 0; });
    if (DueCount == 0) return;  // stopping, with nothing left under way
    int ticket = TakeDue();
    FlushJob& job = Jobs[ticket];
    guard.unlock();
    int error = RunJob(job.Handle, job.Kind);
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
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  for (; Started < wanted; ++Started) {
    try {
      Threads[Started] = std::thread(FlusherMain);
    } catch (const std::system_error&) {
      break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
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
  // Told with the lock let go, so the woken flusher need not wait for it.
  guard.unlock();
  Wake.notify_one();
  return ticket;
}

}  // namespace

int FlushStart(int handle, FlushKind kind) { return StartJob(handle, kind, nullptr, 0); }

int FlushDirectoryThenClose(int directory, const int* closes, int count) {
  return StartJob(directory, FlushKind::Directory, closes, count);
}

bool FlushFinished(int ticket) {
  std::lock_guard<std::mutex> guard(Lock);
  return Jobs[ticket].Finished;
}

int FlushWait(int ticket, int* close_error) {
  std::unique_lock<std::mutex> guard(Lock);
  Done.wait(guard, [ticket] { return Jobs[ticket].Finished; });
  Jobs[ticket].InUse = false;
  if (close_error != nullptr) *close_error = Jobs[ticket].CloseError;
  return Jobs[ticket].Error;
}

void FlushOwed(int handle) { OwedDirectory = handle; }

void StopFlushers() {
  // A rename made while the last flush was under way is on disk before the run ends
  // too, whatever ended it; its failure can't be told any more.
  const int owed = OwedDirectory;
  OwedDirectory = -1;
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
    Wake.notify_all();
  }
  for (int i = 0; i < Started; ++i) Threads[i].join();
  Started = 0;
  if (owed >= 0) RunJob(owed, FlushKind::Directory);
}
