#include "companion/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "companion/cp865.h"
#include "companion/fail.h"
#include "companion/userterm.h"

namespace {

// Signals whose default action would end the companion, SIGPIPE and SIGXFSZ aside;
// the real-time signals join them at run time. One sent from outside is passed on to
// the tool instead, so the tool ends (or not) as it would without the companion, and
// the companion ends with it and its status. One the companion raises itself ends it,
// once the user's terminal is back.
constexpr int kEndingSignals[] = {
    SIGTERM, SIGHUP,  SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGABRT,  SIGXCPU, SIGVTALRM,
    SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,   SIGTRAP, SIGSYS,
};
// How long a tool that has ended may still have output on its way.
constexpr int kLastOutputMs = 200;
// Typed bytes held back while the tool's terminal takes none.
constexpr size_t kMaxPendingKeys = 4096;

volatile std::sig_atomic_t SignalsSeen[NSIG];
sigset_t WaitMask;  // in force only while the loop waits
bool StopsIgnored = false;  // SIGTSTP was ignored at start: nothing stops the companion
// The actions from before the companion's own, for a fault to meet again.
struct sigaction Previous[NSIG];
// Written by a handler the loop can't hold off, read by the loop's wait: the signal
// is acted on even when it comes just before the wait.
int WakeUp[2] = {-1, -1};
// Room for the handlers when the fault is a stack that has run out.
alignas(16) char AlternateStack[64 * 1024];

// Signals that an instruction raises itself. They are never held off, as the system
// ends at once a process whose instruction raises one it holds off.
bool IsFaultSignal(int signal_number) {
  return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE ||
         signal_number == SIGILL || signal_number == SIGTRAP || signal_number == SIGSYS;
}

bool IsEnding(int signal_number) {
  if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) return true;
  for (int ending : kEndingSignals) {
    if (signal_number == ending) return true;
  }
  return false;
}

void Record(int signal_number) { SignalsSeen[signal_number] = 1; }

// Raised by the companion itself: a fault of its own instruction, or abort() and the
// like. From anyone else, or from the system for the terminal (a hang-up, a stop key),
// the signal is for the tool.
bool RaisedByItself(int signal_number, const siginfo_t& info) {
  if (IsFaultSignal(signal_number) && info.si_code > 0) return true;
  bool sent = info.si_code == SI_USER || info.si_code == SI_TKILL || info.si_code == SI_QUEUE;
  return sent && info.si_pid == getpid();
}

// The user's terminal goes back as it was, then the companion ends as the signal
// would have ended it; the core-file limit is 0, so no core is left.
void EndAsTheSignal(int signal_number) {
  RestoreUserMode();  // a terminal that refuses leaves nothing more to do about it
  sigaction(signal_number, &Previous[signal_number], nullptr);
  // A sanitizer's action (the one from before) meets the instruction again on return.
  if (Previous[signal_number].sa_handler != SIG_DFL) return;
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
}

void OnEndingSignal(int signal_number, siginfo_t* info, void*) {
  if (RaisedByItself(signal_number, *info)) {
    EndAsTheSignal(signal_number);
    return;
  }
  SignalsSeen[signal_number] = 1;
  if (!IsFaultSignal(signal_number)) return;  // held off outside the wait: the wait sees it
  int saved_errno = errno;
  // A full pipe already wakes the loop.
  [[maybe_unused]] ssize_t written = write(WakeUp[1], "", 1);
  errno = saved_errno;
}

bool Take(int signal_number) {
  if (!SignalsSeen[signal_number]) return false;
  SignalsSeen[signal_number] = 0;
  return true;
}

// False when the signal was ignored at start and is left so.
bool Catch(int signal_number, bool unless_ignored) {
  struct sigaction action {};
  if (unless_ignored) {
    if (sigaction(signal_number, nullptr, &action) != 0) CompanionStop("signal handling");
    if (action.sa_handler == SIG_IGN) return false;
  }
  action = {};
  action.sa_handler = Record;
  sigemptyset(&action.sa_mask);
  if (sigaction(signal_number, &action, nullptr) != 0) CompanionStop("signal handling");
  return true;
}

// Catches an ending signal unless it was ignored at start; false when it was.
bool CatchEnding(int signal_number) {
  struct sigaction& previous = Previous[signal_number];
  if (sigaction(signal_number, nullptr, &previous) != 0) CompanionStop("signal handling");
  if (previous.sa_handler == SIG_IGN) return false;
  struct sigaction action {};
  action.sa_sigaction = OnEndingSignal;
  // No handler cuts into another, but a fault in one still ends the companion as a
  // fault. Calls cut short by a fault signal from outside go on.
  sigfillset(&action.sa_mask);
  for (int fault = 1; fault < NSIG; ++fault) {
    if (IsFaultSignal(fault)) sigdelset(&action.sa_mask, fault);
  }
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  if (sigaction(signal_number, &action, nullptr) != 0) CompanionStop("signal handling");
  return true;
}

// Gives the handlers a stack of their own, unless one is there already (a sanitizer's).
void ProvideAlternateStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0) CompanionStop("signal stack");
  if (!(current.ss_flags & SS_DISABLE)) return;
  stack_t own{};
  own.ss_sp = AlternateStack;
  own.ss_size = sizeof AlternateStack;
  if (sigaltstack(&own, nullptr) != 0) CompanionStop("signal stack");
}

void SignalTool(const ToolSession& session, int signal_number) {
  // The tool is not reaped before the loop has seen it end, so its pid is still its own.
  if (kill(session.Pid, signal_number) != 0) CompanionStop("signalling tovrek");
}

struct Relay {
  ToolSession& Session;
  std::string PendingKeys{};
  std::string Screen{};
  bool UserOpen = true;    // the user's terminal still reads and shows
  bool OutputOpen = true;  // the tool's terminal may still give output
  int OutputError = 0;     // why the tool's output could not be shown, when it could not
  bool Ended = false;
  int Status = 0;
};

// Writes all of `bytes`, also when the terminal takes them in parts.
void WriteToUser(Relay& relay, const std::string& bytes) {
  size_t done = 0;
  while (relay.UserOpen && done < bytes.size()) {
    ssize_t written = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN) {
      // Standard output left non-blocking by whoever started us: wait for room.
      pollfd room{STDOUT_FILENO, POLLOUT, 0};
      if (poll(&room, 1, -1) < 0 && errno != EINTR) CompanionStop("waiting to write");
      continue;
    }
    if (written > 0) {
      done += static_cast<size_t>(written);
      continue;
    }
    // Gone (hung up, a closed pipe, a full disk): the tool's terminal hangs up with it.
    relay.OutputError = written < 0 ? errno : EIO;
    relay.UserOpen = false;
  }
}

// Nothing to pass on once the tool's terminal has been hung up.
void PassWindowSize(const ToolSession& session) {
  winsize size{};
  if (session.Master >= 0 && UserWindowSize(size)) SetToolWindowSize(session.Master, size);
}

// A stop of the companion: the tool stops too, the user's terminal goes back to the
// shell, and on continuing both take up where they were. SIGSTOP rather than SIGTSTP,
// so the stop holds also where the system would drop a terminal's stop signal. Without
// the user's terminal there is no shell to go back to.
void Suspend(const Relay& relay) {
  if (StopsIgnored || !relay.UserOpen) return;
  const ToolSession& session = relay.Session;
  SignalTool(session, SIGSTOP);
  if (!RestoreUserMode()) CompanionStop("terminal mode");
  if (kill(getpid(), SIGSTOP) != 0) CompanionStop("stopping");
  // The user may have changed the terminal's mode meanwhile: that is the one to keep.
  if (!SaveUserMode() || !EnterRawMode()) CompanionStop("terminal mode");
  PassWindowSize(session);
  SignalTool(session, SIGCONT);
}

void ShowToolOutput(Relay& relay) {
  char chunk[4096];
  ssize_t got = read(relay.Session.Master, chunk, sizeof chunk);
  if (got > 0) {
    relay.Screen.clear();
    AppendCp865AsUtf8(relay.Screen, std::string_view(chunk, static_cast<size_t>(got)));
    WriteToUser(relay, relay.Screen);
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    // EIO: every holder of the tool's terminal has closed it, and all it wrote is read.
    relay.OutputOpen = false;
  }
}

// The suspend key, where the tool's terminal would make it a stop; -1 when there is
// none. The tool leads a session of its own, where the system drops such a stop; the
// companion stops both instead, as the key would stop the tool at the user's terminal.
int StopKey(const Relay& relay) {
  if (!relay.OutputOpen || relay.Ended) return -1;
  termios mode{};
  if (tcgetattr(relay.Session.Master, &mode) != 0) CompanionStop("terminal mode");
  if ((mode.c_lflag & ISIG) == 0 || mode.c_cc[VSUSP] == _POSIX_VDISABLE) return -1;
  return mode.c_cc[VSUSP];
}

void TakeKeys(Relay& relay) {
  char chunk[4096];
  ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
  if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
    relay.UserOpen = false;
    return;
  }
  int stop_key = got > 0 ? StopKey(relay) : -1;
  for (ssize_t at = 0; at < got; ++at) {
    if (static_cast<unsigned char>(chunk[at]) == stop_key) {
      Suspend(relay);
    } else {
      relay.PendingKeys += chunk[at];
    }
  }
}

void PassKeys(Relay& relay) {
  ssize_t taken = write(relay.Session.Master, relay.PendingKeys.data(), relay.PendingKeys.size());
  if (taken > 0) {
    relay.PendingKeys.erase(0, static_cast<size_t>(taken));
  } else if (taken < 0 && errno != EINTR && errno != EAGAIN) {
    relay.PendingKeys.clear();  // the tool's terminal is gone; so is every key for it
  }
}

// The signals behind the wake-ups are in SignalsSeen.
void DrainWakeUps() {
  char bytes[64];
  for (;;) {
    ssize_t got = read(WakeUp[0], bytes, sizeof bytes);
    if (got > 0 || (got < 0 && errno == EINTR)) continue;
    if (got < 0 && errno == EAGAIN) return;
    CompanionStop("signal handling");
  }
}

// Acts on the signals caught since the last round.
void HandleSignals(Relay& relay) {
  // Once the tool is reaped its pid may be another process's: nothing is sent then.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (!IsEnding(signal_number)) continue;
    if (Take(signal_number) && !relay.Ended) SignalTool(relay.Session, signal_number);
  }
  if (Take(SIGTSTP) && !relay.Ended) Suspend(relay);
  if (Take(SIGWINCH)) PassWindowSize(relay.Session);
  if (Take(SIGCHLD) && !relay.Ended) {
    int status = 0;
    pid_t waited = waitpid(relay.Session.Pid, &status, WNOHANG | WUNTRACED);
    if (waited < 0) CompanionStop("waiting for tovrek");
    if (waited != relay.Session.Pid) return;
    if (WIFSTOPPED(status)) {
      // Stopped by someone else: the companion follows, so the shell gets its terminal.
      Suspend(relay);
      return;
    }
    relay.Ended = true;
    relay.Status = status;
  }
}

}  // namespace

sigset_t InstallRelaySignals() {
  if (pipe2(WakeUp, O_CLOEXEC | O_NONBLOCK) != 0) CompanionStop("signal handling");
  ProvideAlternateStack();
  sigset_t handled, before;
  sigemptyset(&handled);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (IsEnding(signal_number) && CatchEnding(signal_number) && !IsFaultSignal(signal_number)) {
      sigaddset(&handled, signal_number);
    }
  }
  for (int signal_number : {SIGWINCH, SIGCHLD}) {
    Catch(signal_number, false);
    sigaddset(&handled, signal_number);
  }
  StopsIgnored = !Catch(SIGTSTP, true);
  sigaddset(&handled, SIGTSTP);
  // A closed output or a file-size limit is a failed write, not the companion's death;
  // caught rather than ignored, so the tool starts with the default. The tool ignores
  // both itself, so one from outside is not passed on.
  for (int signal_number : {SIGPIPE, SIGXFSZ}) {
    Catch(signal_number, true);
    sigaddset(&handled, signal_number);
  }
  if (sigprocmask(SIG_BLOCK, &handled, &before) != 0) CompanionStop("signal handling");
  WaitMask = before;
  return before;
}

int RelayUntilToolEnds(ToolSession& session) {
  Relay relay{session};
  for (;;) {
    HandleSignals(relay);
    if (relay.Ended && !relay.OutputOpen) break;
    // The user's side gone: the tool's terminal hangs up too, as the user's would.
    if (!relay.UserOpen && session.Master >= 0) {
      if (close(session.Master) != 0) CompanionStop("closing the pseudo terminal");
      session.Master = -1;
      relay.OutputOpen = false;
      continue;
    }

    fd_set readable, writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_SET(WakeUp[0], &readable);
    int highest = WakeUp[0];
    if (relay.UserOpen && relay.PendingKeys.size() < kMaxPendingKeys) {
      FD_SET(STDIN_FILENO, &readable);
      highest = std::max(highest, STDIN_FILENO);
    }
    if (relay.OutputOpen) {
      FD_SET(session.Master, &readable);
      if (!relay.PendingKeys.empty()) FD_SET(session.Master, &writable);
      highest = std::max(highest, session.Master);
    }
    // Signals are let in only here, so none falls between a check and the wait.
    timespec last_output{0, kLastOutputMs * 1000000L};
    int ready = pselect(highest + 1, &readable, &writable, nullptr, relay.Ended ? &last_output : nullptr,
                        &WaitMask);
    if (ready < 0) {
      if (errno == EINTR) continue;
      CompanionStop("waiting for input");
    }
    // Ended, and nothing more came: something the tool left behind holds its terminal.
    if (ready == 0) break;

    if (FD_ISSET(WakeUp[0], &readable)) DrainWakeUps();
    if (relay.OutputOpen && FD_ISSET(session.Master, &readable)) ShowToolOutput(relay);
    if (FD_ISSET(STDIN_FILENO, &readable)) TakeKeys(relay);
    if (relay.OutputOpen && !relay.PendingKeys.empty()) PassKeys(relay);
  }
  if (relay.OutputError != 0 && WIFEXITED(relay.Status) && WEXITSTATUS(relay.Status) == 0) {
    // The tool did its work, but what it wrote did not all reach the user.
    errno = relay.OutputError;
    CompanionStop("showing the output");
  }
  return relay.Status;
}
