// The committer: one thread that puts converted files in their sources' places, one
// after the other in the order they were handed on, while the main thread converts
// the next ones. It blocks every signal, and calls back only the two steps it is given.
#pragma once

// What the committer does with each item it is handed: first waits for it (its
// data's flush; this may take long), then commits it (the changes of names that put
// it in place). Each gives an error number; a failure of either halts the committer,
// and no later item is begun. Where `Ending` says the run is ending (an interrupt
// is recorded), no item is committed either.
struct CommitSteps {
  int (*WaitFor)(void* item);
  int (*Commit)(void* item);
  bool (*Ending)();
};

// At most this many items are handed on and not yet taken back at once.
constexpr int kMostCommits = 80;

// Starts the committer for the rest of the run; false where no thread could be had
// (or on a platform without it): the caller then commits on its own thread.
bool StartCommitter(CommitSteps steps);
// Hands on `item`, which the committer alone touches from now until its outcome is
// taken; gives the item's ticket.
int CommitHandOn(void* item);

enum class CommitOutcome {
  Pending,   // not yet through its steps
  Done,      // through them, or halted by one: `error` holds the first error
  NotBegun,  // the committer halted before it: the item is the caller's again
};
// The outcome of the item of `ticket`; with `wait`, waits until it is no longer
// Pending. Unless Pending, the ticket is free again.
CommitOutcome CommitTaken(int ticket, bool wait, int& error);
// From now on no item is begun: the commit under way is finished. With `idle`, also
// waits until no item is touched any more, the one being waited for included, so
// every item not Done is the caller's; without it the committer may still be waiting
// for one (the flushers' end frees it, and it then begins nothing).
void HaltCommitter(bool idle);
// After the flushers have stopped: the thread is gone.
void EndCommitter();
// For a signal's handler that ends the process: no item is committed from now on,
// and the commit under way, if any, is waited for (a second at most, unless a step
// of it must finish), so that the partial work noted is what stays. Safe in a
// signal handler.
void HaltCommitterForSignal();
// Said by a step, on whatever thread, while it does what must not be cut short however
// long it takes (a source's text put back after a swap: cut short, another writer's
// entry could stay in its place).
void CommitStepMustFinish(bool must);
