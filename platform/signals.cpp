#include "platform/signals.h"

#include <cerrno>
#include <cstddef>
#include <initializer_list>

#include "platform/committer.h"
#include "platform/partialwork.h"
#include "platform/signalbasics.h"
#include "platform/terminal.h"

std::atomic<int> InterruptPending{0};

namespace {

struct sigaction Previous[NSIG];
bool Hooked[NSIG] = {};
struct sigaction StopHook {};

void RecordInterrupt(int) { InterruptPending = 1; }

// The process is ending: the committer's file under way finished and no other begun,
// the terminal left as it was and the partial work file taken away, then the end as
// if no handler had been there.
void RestoreTerminalAndEnd(int signal_number, siginfo_t* info, void*) {
  HaltCommitterForSignal();
  RestoreTerminal();
  OsRemoveNamedWorkFile();
  EndAsTheSignal(signal_number, info, Previous[signal_number]);
}

// A stop: the terminal's mode goes back first, so the shell gets it as it was. The
// action is the default here (SA_RESETHAND) and the signal open (SA_NODEFER), so
// raising it stops the process at once; it goes on from here after SIGCONT. A group
// with no shell above it (orphaned) is not stopped at all: the system drops the
// signal. Either way a key wait takes key mode up again before it goes on.
//
// SIGTTIN and SIGTTOU that the terminal raises itself (a code above 0) stop a
// background job that reads it, or waits to set its mode, or writes to it under
// `stty tostop`: the terminal belongs to the foreground job then, so it is left
// alone, and the call that met the stop is made again after the continue. Sent with
// kill, they are stops like SIGTSTP.
void RestoreTerminalAndStop(int signal_number, siginfo_t* info, void*) {
  int saved_errno = errno;
  bool from_terminal = signal_number != SIGTSTP && info != nullptr && info->si_code > 0;
  if (!from_terminal) RestoreTerminal();
  raise(signal_number);
  sigaction(signal_number, &StopHook, nullptr);
  if (!from_terminal) ResumeKeyMode();
  errno = saved_errno;
}

void TakeUpKeyModeAgain(int) {
  int saved_errno = errno;
  ResumeKeyMode();
  errno = saved_errno;
}

// Installs the action unless the signal was ignored when the tool started (nohup, a
// background job): then it stays ignored, as the user asked.
void Install(int signal_number, const struct sigaction& action) {
  struct sigaction& previous = Previous[signal_number];
  if (sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
  if (sigaction(signal_number, &action, nullptr) == 0) Hooked[signal_number] = true;
}

}  // namespace

void InstallInterruptHooks() {
  // A closed pipe or a file-size limit is a failed write, checked like any other, up
  // to the very end: the stop's own message may meet it too.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  // Neither fails but on a broken system (a stack too small, a bad address), and
  // nothing of the run depends on them: without the stack a fault that is a stack
  // run out ends the run without the terminal put back, as if no hook were there.
  ProvideAlternateStack();
  RefuseCoreFiles();

  // No SA_RESTART: a read waiting for the user returns, so the interrupt is acted on.
  struct sigaction interrupt {};
  interrupt.sa_handler = RecordInterrupt;
  sigemptyset(&interrupt.sa_mask);
  Install(SIGINT, interrupt);

  // No handler cuts into another: they share the terminal's state.
  struct sigaction ending {};
  ending.sa_sigaction = RestoreTerminalAndEnd;
  ending.sa_mask = AsynchronousSignals();
  ending.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (IsEndingSignal(signal_number)) Install(signal_number, ending);
  }

  // A stop or a continue mid-run changes nothing: the calls it cuts short go on.
  // SIGTTIN and SIGTTOU stay open here, in the other handlers and in the steps that
  // no handler may cut into, so that the terminal can stop a background tool that
  // reads it; the steps that set its mode hold SIGTTOU off themselves.
  StopHook.sa_sigaction = RestoreTerminalAndStop;
  StopHook.sa_mask = AsynchronousSignals();
  sigdelset(&StopHook.sa_mask, SIGTSTP);
  StopHook.sa_flags = SA_SIGINFO | SA_RESTART | SA_RESETHAND | SA_NODEFER;
  for (int signal_number : {SIGTSTP, SIGTTIN, SIGTTOU}) Install(signal_number, StopHook);

  struct sigaction resume {};
  resume.sa_handler = TakeUpKeyModeAgain;
  resume.sa_mask = AsynchronousSignals();
  resume.sa_flags = SA_RESTART;
  Install(SIGCONT, resume);
}

void RemoveInterruptHooks() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (!Hooked[signal_number]) continue;
    sigaction(signal_number, &Previous[signal_number], nullptr);
    Hooked[signal_number] = false;
  }
}

void HoldSignalsToTheEnd() { BlockAsynchronousSignals(); }
