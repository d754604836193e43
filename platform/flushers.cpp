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

void FlusherMain() {
  std::unique_lock<std::mutex> guard(Lock);
  for (;;) {
    Wake.wait(guard, [] { return Stopping || DueCount > 0; });
    if (DueCount == 0) return;  // stopping, with nothing left under way
    int ticket = TakeDue();
    int handle = Jobs[ticket].Handle;
    FlushKind kind = Jobs[ticket].Kind;
    guard.unlock();
    int error = RunJob(handle, kind);
    guard.lock();
    Jobs[ticket].Error = error;
    Jobs[ticket].Finished = true;
    Done.notify_all();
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

int FlushStart(int handle, FlushKind kind) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock);
  int ticket = 0;
  while (Jobs[ticket].InUse) ++ticket;  // the caller keeps fewer than kMostFlushes out
  Jobs[ticket] = FlushJob{handle, kind, true, false, 0};
  if (Started == 0) {
    Jobs[ticket].Error = RunJob(handle, kind);
    Jobs[ticket].Finished = true;
    return ticket;
  }
  // A directory's flush and a source's close are what the next file's rename waits
  // for: they go first.
  QueueDue(ticket, kind != FlushKind::Data);
  Wake.notify_one();
  return ticket;
}

bool FlushFinished(int ticket) {
  std::lock_guard<std::mutex> guard(Lock);
  return Jobs[ticket].Finished;
}

int FlushWait(int ticket) {
  std::unique_lock<std::mutex> guard(Lock);
  Done.wait(guard, [ticket] { return Jobs[ticket].Finished; });
  Jobs[ticket].InUse = false;
  return Jobs[ticket].Error;
}

void StopFlushers() {
  if (Started == 0) return;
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
}
