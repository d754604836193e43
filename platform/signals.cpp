#include "platform/signals.h"

#include <signal.h>

#include "platform/terminal.h"

volatile std::sig_atomic_t InterruptPending = 0;

namespace {

struct sigaction PreviousInterrupt, PreviousTerminate, PreviousHangup;
bool HooksInstalled = false;

void RecordInterrupt(int) { InterruptPending = 1; }

// The process is ending: leave the terminal as it was, then die of the signal as if
// no handler had been there (SA_RESETHAND has already put the default back).
void RestoreTerminalAndDie(int signal_number) {
  RestoreTerminal();
  raise(signal_number);
}

// A signal that was ignored when the tool started (nohup, a background job) stays
// ignored, as the user asked.
void Install(int signal_number, void (*handler)(int), int flags, struct sigaction* previous) {
  if (sigaction(signal_number, nullptr, previous) == 0 && previous->sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal_number, &action, previous);
}

}  // namespace

void InstallInterruptHooks() {
  // No SA_RESTART: a read waiting for the user returns, so the interrupt is acted on.
  Install(SIGINT, RecordInterrupt, 0, &PreviousInterrupt);
  // A closed pipe is a failed write, checked like any other, up to the very end:
  // the stop's own message may meet it too.
  signal(SIGPIPE, SIG_IGN);
  Install(SIGTERM, RestoreTerminalAndDie, SA_RESETHAND, &PreviousTerminate);
  Install(SIGHUP, RestoreTerminalAndDie, SA_RESETHAND, &PreviousHangup);
  HooksInstalled = true;
}

void RemoveInterruptHooks() {
  if (!HooksInstalled) return;
  sigaction(SIGINT, &PreviousInterrupt, nullptr);
  sigaction(SIGTERM, &PreviousTerminate, nullptr);
  sigaction(SIGHUP, &PreviousHangup, nullptr);
  HooksInstalled = false;
}
