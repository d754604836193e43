#include "platform/signalbasics.h"

#include <sys/resource.h>

namespace {

constexpr int kFixedEndingSignals[] = {
    SIGHUP,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
    SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSYS,
};

alignas(16) char AlternateStack[64 * 1024];

bool Caught(const struct sigaction& action) {
  if (action.sa_flags & SA_SIGINFO) return true;
  return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

}  // namespace

std::span<const int> FixedEndingSignals() { return kFixedEndingSignals; }

bool IsEndingSignal(int signal_number) {
  if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) return true;
  for (int ending : kFixedEndingSignals) {
    if (signal_number == ending) return true;
  }
  return false;
}

bool IsFaultSignal(int signal_number) {
  return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE ||
         signal_number == SIGILL || signal_number == SIGTRAP || signal_number == SIGSYS;
}

bool RaisedByTheInstruction(int signal_number, const siginfo_t* info) {
  return IsFaultSignal(signal_number) && info != nullptr && info->si_code > 0;
}

sigset_t AllButFaultSignals() {
  sigset_t set;
  sigfillset(&set);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (IsFaultSignal(signal_number)) sigdelset(&set, signal_number);
  }
  return set;
}

sigset_t AsynchronousSignals() {
  sigset_t set = AllButFaultSignals();
  sigdelset(&set, SIGTTIN);
  sigdelset(&set, SIGTTOU);
  return set;
}

sigset_t BlockAsynchronousSignals() {
  sigset_t held = AsynchronousSignals();
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &held, &previous);
  return previous;
}

void RestoreSignalMask(const sigset_t& mask) { sigprocmask(SIG_SETMASK, &mask, nullptr); }

bool ProvideAlternateStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0) return false;
  if (!(current.ss_flags & SS_DISABLE)) return true;
  stack_t own{};
  own.ss_sp = AlternateStack;
  own.ss_size = sizeof AlternateStack;
  return sigaltstack(&own, nullptr) == 0;
}

bool RefuseCoreFiles() {
  rlimit limit{};
  if (getrlimit(RLIMIT_CORE, &limit) != 0) return false;
  limit.rlim_cur = 0;
  return setrlimit(RLIMIT_CORE, &limit) == 0;
}

void EndAsTheSignal(int signal_number, const siginfo_t* info, const struct sigaction& previous) {
  if (RaisedByTheInstruction(signal_number, info) && Caught(previous)) {
    // A sanitizer's action: it meets the instruction again and reports it.
    sigaction(signal_number, &previous, nullptr);
    return;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
}

bool PutCaughtSignalsToDefault() {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    struct sigaction current {};
    // The C library keeps a few numbers for itself and refuses to name them.
    if (sigaction(signal_number, nullptr, &current) != 0) continue;
    if (Caught(current) && sigaction(signal_number, &fallback, nullptr) != 0) return false;
  }
  return true;
}
