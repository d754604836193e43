#include "platform/committer.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/quietthread.h"

namespace {

enum class SlotState { Free, Queued, Waiting, Committing, Done, NotBegun };

struct Slot {
  void* Item = nullptr;
  SlotState State = SlotState::Free;
  int Error = 0;
};

// Everything below but Thread is guarded by Lock. Made once and never destroyed: the
// process may end while the thread still waits on them.
std::mutex& Lock = *new std::mutex;
std::condition_variable& Wake = *new std::condition_variable;  // to the committer
std::condition_variable& Done = *new std::condition_variable;  // to the main thread
Slot Slots[kMostCommits];
// The tickets handed on and not yet begun, oldest first.
int Queue[kMostCommits];
int QueueFirst = 0;
int QueueCount = 0;
bool Halted = false;
bool Ending = false;
bool Started = false;
CommitSteps Steps{};
// A signal's handler and the committer tell each other, without the lock: the
// handler sets the first and then waits while the second is set; the committer sets
// the second and then begins a commit only where the first is not set.
std::atomic<bool> EndingBySignal{false};
std::atomic<bool> CommitUnderWay{false};
// Set by a step that a signal's end must wait for, however long it takes.
std::atomic<bool> StepMustFinish{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler reads it");
std::thread& Thread = *new std::thread;

int TakeQueued() {
  int ticket = Queue[QueueFirst];
  QueueFirst = (QueueFirst + 1) % kMostCommits;
  --QueueCount;
  return ticket;
}

// No item is begun any more: those still queued are the caller's again.
void HaltHeld() {
  Halted = true;
  while (QueueCount > 0) Slots[TakeQueued()].State = SlotState::NotBegun;
}

bool Touching(bool waiting_too) {
  for (const Slot& slot : Slots) {
    if (slot.State == SlotState::Committing || (waiting_too && slot.State == SlotState::Waiting)) return true;
  }
  return false;
}

void CommitterMain() {
  // Named, so that it can be told apart in a list of threads.
  pthread_setname_np(pthread_self(), "tovrek-commit");
  std::unique_lock<std::mutex> guard(Lock);
  for (;;) {
    Wake.wait(guard, [] { return Ending || (!Halted && QueueCount > 0); });
    if (Ending) return;
    Slot& slot = Slots[TakeQueued()];
    slot.State = SlotState::Waiting;
    guard.unlock();
    int error = Steps.WaitFor(slot.Item);
    guard.lock();
    // A recorded interrupt ends the run at the main thread's next check, and a
    // signal's handler ends it at once: no file is put in place after either.
    CommitUnderWay = true;
    if (EndingBySignal || Steps.Ending()) HaltHeld();
    if (Halted || error != 0) {
      CommitUnderWay = false;
      // Halted meanwhile, the item goes back as it is; what its wait met it keeps.
      slot.State = error != 0 && !Halted ? SlotState::Done : SlotState::NotBegun;
      slot.Error = error;
      HaltHeld();
      guard.unlock();
      Done.notify_all();
      guard.lock();
      continue;
    }
    slot.State = SlotState::Committing;
    guard.unlock();
    error = Steps.Commit(slot.Item);
    CommitUnderWay = false;
    guard.lock();
    slot.State = SlotState::Done;
    slot.Error = error;
    if (error != 0) HaltHeld();
    guard.unlock();
    Done.notify_all();
    guard.lock();
  }
}

}  // namespace

bool StartCommitter(CommitSteps steps) {
  if (Started) return true;
  Steps = steps;
  Started = StartQuietThread(Thread, CommitterMain);
  return Started;
}

int CommitHandOn(void* item) {
  std::unique_lock<std::mutex> guard(Lock);
  int ticket = 0;
  while (Slots[ticket].State != SlotState::Free) ++ticket;  // the caller keeps fewer out
  Slot& slot = Slots[ticket];
  slot.Item = item;
  slot.Error = 0;
  if (Halted) {
    slot.State = SlotState::NotBegun;
    return ticket;
  }
  slot.State = SlotState::Queued;
  Queue[(QueueFirst + QueueCount) % kMostCommits] = ticket;
  ++QueueCount;
  guard.unlock();
  Wake.notify_one();
  return ticket;
}

CommitOutcome CommitTaken(int ticket, bool wait, int& error) {
  std::unique_lock<std::mutex> guard(Lock);
  Slot& slot = Slots[ticket];
  auto settled = [&slot] { return slot.State == SlotState::Done || slot.State == SlotState::NotBegun; };
  if (wait) Done.wait(guard, settled);
  if (!settled()) return CommitOutcome::Pending;
  error = slot.Error;
  CommitOutcome outcome = slot.State == SlotState::Done ? CommitOutcome::Done : CommitOutcome::NotBegun;
  slot = Slot{};
  return outcome;
}

void HaltCommitter(bool idle) {
  if (!Started) return;
  std::unique_lock<std::mutex> guard(Lock);
  HaltHeld();
  Done.wait(guard, [idle] { return !Touching(idle); });
}

void CommitStepMustFinish(bool must) { StepMustFinish = must; }

void HaltCommitterForSignal() {
  EndingBySignal = true;
  for (int waited = 0; CommitUnderWay && (waited < 1000 || StepMustFinish); ++waited) {
    timespec moment{0, 1000000};
    nanosleep(&moment, nullptr);
  }
}

void EndCommitter() {
  if (!Started) return;
  {
    std::lock_guard<std::mutex> guard(Lock);
    HaltHeld();
    Ending = true;
  }
  Wake.notify_all();
  Thread.join();
  Started = false;
}
