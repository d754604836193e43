#include "platform/diskhelper.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/quietthread.h"

namespace {

// Everything below but Running and FirstError is guarded by Lock.
std::mutex Lock;
std::condition_variable Wake;  // to the helper: a step is due, or the run ends
std::condition_variable Done;  // to the main thread: a step ended
std::thread Helper;
bool Running = false;  // main thread only
bool Stopping = false;
// The error number and the step together, in one word: Error * 4 + Step.
std::atomic<int> FirstError{0};

// The file being written back, and how far each stage has come.
int WriteBackHandle = -1;
off_t Written = 0;
off_t StartedUpTo = 0;
off_t FlushedUpTo = 0;
bool StepUnderWay = false;

void Record(int error, HelperStep step) {
  int none = 0;
  FirstError.compare_exchange_strong(none, error * 4 + static_cast<int>(step));
}

bool WriteBackDue() {
  return WriteBackHandle >= 0 && !StepUnderWay && Written - StartedUpTo >= kHelperStartStep;
}

int Flush(int handle) { return kFlushesToDisk ? OsSyncData(handle) : 0; }

// One step of write-back: the bytes written since the last step are started on
// their way, and flushed once enough have gathered since the last flush. The lock
// is not held while the system works, so the main thread never waits for the disk
// here unless it lets go of this very file.
void WriteBackOne(std::unique_lock<std::mutex>& guard) {
  int handle = WriteBackHandle;
  off_t from = StartedUpTo;
  off_t to = Written;
  bool flush = to - FlushedUpTo >= kHelperFlushStep;
  StepUnderWay = true;
  guard.unlock();
  HelperStep step = HelperStep::WriteBack;
  int error = OsStartWriteBack(handle, from, to - from);
  if (error == 0 && flush) {
    step = HelperStep::Flush;
    error = Flush(handle);
  }
  guard.lock();
  StepUnderWay = false;
  // A file handed on meanwhile starts from its own beginning.
  if (WriteBackHandle == handle) {
    StartedUpTo = to;
    if (flush) FlushedUpTo = to;
  }
  if (error != 0) Record(error, step);
  Done.notify_all();
}

void HelperMain() {
  std::unique_lock<std::mutex> guard(Lock);
  for (;;) {
    Wake.wait(guard, [] { return Stopping || WriteBackDue(); });
    // Write-back still due is left: the run is ending, no file is replaced now.
    if (Stopping) return;
    WriteBackOne(guard);
  }
}

// Started on first need, with every signal blocked from its first instruction on,
// so that handlers run on the main thread only. Without a thread (the system refused
// one) the helper's work is simply not done: the final flush makes each file durable
// as it would anyway.
bool EnsureRunning() {
  if (Running) return true;
  Running = StartQuietThread(Helper, HelperMain);
  return Running;
}

}  // namespace

void HelperWriteBack(int handle, off_t written) {
  if (!EnsureRunning()) return;
  std::lock_guard<std::mutex> guard(Lock);
  if (WriteBackHandle != handle) {
    WriteBackHandle = handle;
    StartedUpTo = 0;
    FlushedUpTo = 0;
  }
  Written = written;
  if (WriteBackDue()) Wake.notify_one();
}

void HelperLetGo(int handle) {
  if (!Running) return;
  std::unique_lock<std::mutex> guard(Lock);
  if (WriteBackHandle != handle) return;
  Done.wait(guard, [] { return !StepUnderWay; });
  WriteBackHandle = -1;
}

HelperFailure HelperError() {
  int recorded = FirstError.load();
  return {recorded / 4, static_cast<HelperStep>(recorded % 4)};
}

void StopHelper() {
  if (!Running) return;
  {
    std::lock_guard<std::mutex> guard(Lock);
    Stopping = true;
    Wake.notify_one();
  }
  Helper.join();
  Running = false;
  Stopping = false;
}
