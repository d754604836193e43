// On Windows every file is put in its source's place on the main thread.
#include "platform/committer.h"

bool StartCommitter(CommitSteps) { return false; }
int CommitHandOn(void*) { return -1; }
CommitOutcome CommitTaken(int, bool, int& error) {
  error = 0;
  return CommitOutcome::NotBegun;
}
void HaltCommitter(bool) {}
void EndCommitter() {}
void HaltCommitterForSignal() {}
void CommitStepMustFinish(bool) {}
