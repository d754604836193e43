#include "companion/relay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "companion/fail.h"
#include "companion/shownset.h"
#include "companion/userterm.h"
#include "platform/signalbasics.h"

namespace {

// The signals whose default action would end the companion (SIGPIPE and SIGXFSZ
// aside) are those that end the tool, and SIGINT. One sent from outside is passed on
// to the tool instead, so the tool ends (or not) as it would without the companion,
// and the companion ends with it and its status. One the companion raises itself ends
// it, once the user's terminal is back.
bool IsEnding(int signal_number) { return signal_number == SIGINT || IsEndingSignal(signal_number); }

// Typed bytes held back while the tool's terminal takes none.
constexpr size_t kMaxPendingKeys = 4096;
// Output held while the user's terminal takes none; with this much held, the tool's
// own output is left unread, so the tool waits for room as on a full terminal.
constexpr size_t kMaxHeldOutput = 65536;

volatile std::sig_atomic_t SignalsSeen[NSIG];
sigset_t WaitMask;  // in force only while the loop waits
// The stop signals that were ignored at start: those never stop the companion.
bool StopIgnored[NSIG] = {};
// The actions from before the companion's own, for a fault to meet again.
struct sigaction Previous[NSIG];
// Written by a handler the loop can't hold off, read by the loop's wait: the signal
// is acted on even when it comes just before the wait.
int WakeUp[2] = {-1, -1};
// The action of SIGTTIN and SIGTTOU, put back after each stop the terminal causes.
struct sigaction TerminalStopHook {};

void Record(int signal_number) { SignalsSeen[signal_number] = 1; }

// Raised by the companion itself: a fault of its own instruction, or abort() and the
// like. From anyone else, or from the system for the terminal (a hang-up, a stop key),
// the signal is for the tool.
bool RaisedByItself(int signal_number, const siginfo_t& info) {
  if (RaisedByTheInstruction(signal_number, &info)) return true;
  bool sent = info.si_code == SI_USER || info.si_code == SI_TKILL || info.si_code == SI_QUEUE;
  return sent && info.si_pid == getpid();
}

void WakeTheLoop() {
  int saved_errno = errno;
  // A full pipe already wakes the loop.
  [[maybe_unused]] ssize_t written = write(WakeUp[1], "", 1);
  errno = saved_errno;
}

void OnEndingSignal(int signal_number, siginfo_t* info, void*) {
  if (RaisedByItself(signal_number, *info)) {
    // The user's terminal goes back as it was (a terminal that refuses leaves nothing
    // more to do about it), then the companion ends as the signal would have ended
    // it; the core-file limit is 0, so no core is left.
    RestoreUserMode();
    EndAsTheSignal(signal_number, info, Previous[signal_number]);
    return;
  }
  SignalsSeen[signal_number] = 1;
  if (IsFaultSignal(signal_number)) WakeTheLoop();  // else held off outside the wait: the wait sees it
}

// SIGTTIN and SIGTTOU are never held off: the user's terminal raises them itself
// when the companion reads it or waits for it in the background, and then the
// companion stops as any program would, until it is continued; the call cut short
// then fails with EINTR, and is made again. Held off, the system would fail the read.
// Sent with kill, they are stops like SIGTSTP, left for the loop.
void OnTerminalStop(int signal_number, siginfo_t* info, void*) {
  if (info->si_code > 0) {
    int saved_errno = errno;
    // With the default action and the signal open (SA_NODEFER), raising it stops the
    // companion here, at once.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    raise(signal_number);
    sigaction(signal_number, &TerminalStopHook, nullptr);
    errno = saved_errno;
    return;
  }
  SignalsSeen[signal_number] = 1;
  WakeTheLoop();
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
  action.sa_mask = AllButFaultSignals();
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  if (sigaction(signal_number, &action, nullptr) != 0) CompanionStop("signal handling");
  return true;
}

void SignalTool(const ToolSession& session, int signal_number) {
  // The tool is not reaped before the loop has seen it end, so its pid is still its own.
  if (kill(session.Pid, signal_number) != 0) CompanionStop("signalling tovrek");
}

struct Relay {
  ToolSession& Session;
  const ShownSet& Shown;
  int UserOutput = STDOUT_FILENO;  // the user's terminal, written without waiting
  std::string PendingKeys{};
  std::string Screen{};  // converted output the user's terminal has not taken yet
  bool UserOpen = true;    // the user's terminal still reads and shows
  bool OutputOpen = true;  // the tool's terminal may still give output
  int OutputError = 0;     // why the tool's output could not be shown, when it could not
  bool Ended = false;
  int Status = 0;
};

// The user's terminal (or a pipe) opened afresh without waiting, so that a full one
// holds up neither the keys nor the signals; its own open, so the flag touches no
// other program's handle on it. A file, which never keeps a writer waiting, and what
// can't be opened so, are written through standard output itself.
int OpenUserOutput() {
  struct stat info {};
  if (fstat(STDOUT_FILENO, &info) != 0 || !(S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode))) return STDOUT_FILENO;
  int handle = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  return handle >= 0 ? handle : STDOUT_FILENO;
}

// Writes what the user's terminal takes now of the held output.
void WriteToUser(Relay& relay) {
  while (relay.UserOpen && !relay.Screen.empty()) {
    ssize_t written = write(relay.UserOutput, relay.Screen.data(), relay.Screen.size());
    if (written < 0 && errno == EINTR) continue;
    // Full for now (also standard output left non-blocking by whoever started us):
    // the loop waits for room along with everything else.
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (written > 0) {
      relay.Screen.erase(0, static_cast<size_t>(written));
      continue;
    }
    // Gone (hung up, a closed pipe, a full disk): the tool's terminal hangs up with it.
    relay.OutputError = written < 0 ? errno : EIO;
    relay.UserOpen = false;
    relay.Screen.clear();
  }
}

// Nothing to pass on once the tool's terminal has been hung up.
void PassWindowSize(const ToolSession& session) {
  winsize size{};
  if (session.Master >= 0 && UserWindowSize(size)) SetToolWindowSize(session.Master, size);
}

// Stops the companion as `stop_signal` would, where the system lets it: in an
// orphaned process group (no shell above it that could continue it, as under
// `xterm -e` or `tmux new-session`) the system drops the stop, as it does the
// tool's, and this returns at once. True when it stopped and was continued: the
// continue leaves a SIGCONT waiting, held off here until it is taken.
bool StopAsTheSignal(int stop_signal) {
  sigset_t both, before;
  sigemptyset(&both);
  sigaddset(&both, stop_signal);
  sigaddset(&both, SIGCONT);
  if (sigprocmask(SIG_BLOCK, &both, &before) != 0) CompanionStop("stopping");
  // A stop or a continue already waiting would be taken for this one.
  const timespec now{0, 0};
  while (sigtimedwait(&both, nullptr, &now) > 0) {
  }
  struct sigaction fallback {}, own {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  if (sigaction(stop_signal, &fallback, &own) != 0) CompanionStop("stopping");
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, stop_signal);
  if (sigprocmask(SIG_UNBLOCK, &only, nullptr) != 0 || raise(stop_signal) != 0) CompanionStop("stopping");
  sigset_t waiting;
  if (sigprocmask(SIG_BLOCK, &only, nullptr) != 0 || sigaction(stop_signal, &own, nullptr) != 0 ||
      sigpending(&waiting) != 0) {
    CompanionStop("stopping");
  }
  bool continued = sigismember(&waiting, SIGCONT) == 1;
  sigset_t cont;
  sigemptyset(&cont);
  sigaddset(&cont, SIGCONT);
  if (continued) sigtimedwait(&cont, nullptr, &now);
  if (sigprocmask(SIG_SETMASK, &before, nullptr) != 0) CompanionStop("stopping");
  return continued;
}

bool AnEndingSignalSeen() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (IsEnding(signal_number) && SignalsSeen[signal_number]) return true;
  }
  return false;
}

// A program in the background may not set its terminal's mode: the system stops it
// (SIGTTOU) until it is brought to the foreground. The companion waits for that here,
// in setting the mode the terminal has, with the signals it handles let in, so that
// `kill %1` still ends it. False when an ending signal came meanwhile (left for the
// caller); true once the terminal is the companion's, or where the system lets the
// mode be set anyway (SIGTTOU ignored or held off since the start) or fails it (an
// orphaned group: EIO, which the set then meets too).
bool WaitForTheTerminal() {
  for (;;) {
    termios current{};
    if (HasTheTerminal() || tcgetattr(STDIN_FILENO, &current) != 0) return true;
    sigset_t held;
    if (sigprocmask(SIG_SETMASK, &WaitMask, &held) != 0) CompanionStop("signal mask");
    int result = tcsetattr(STDIN_FILENO, TCSANOW, &current);
    int error = errno;
    if (sigprocmask(SIG_SETMASK, &held, nullptr) != 0) CompanionStop("signal mask");
    if (result == 0 || error != EINTR) return true;
    if (AnEndingSignalSeen()) return false;
  }
}

// Raw mode once the terminal is the companion's. Continued in the background, or
// ended meanwhile, it is left off: the loop passes the signal on, and takes the
// terminal at the next continue in the foreground (TakeTheTerminalAgain).
void TakeTheTerminal() {
  if (!WaitForTheTerminal()) return;
  // The user may have changed the terminal's mode meanwhile: that is the one to keep.
  if (!SaveUserMode() || !EnterRawMode()) CompanionStop("terminal mode");
}

void TakeTheTerminalAgain(const Relay& relay) {
  if (relay.UserOpen && !relay.Ended && !RawModeOn() && HasTheTerminal()) TakeTheTerminal();
}

// A stop of the companion: the tool stops too, the user's terminal goes back to the
// shell, and on continuing both take up where they were. The tool is stopped with
// SIGSTOP, as it leads a session of its own, where the system drops a stop signal.
// Where the system drops the companion's own stop, the tool goes on at once: a
// Ctrl-Z nobody could continue is ignored, as by the tool itself. A tool stopped by
// someone else is followed, and left for them to continue when the companion can't
// stop. Without the user's terminal there is no shell to go back to.
void Suspend(const Relay& relay, int stop_signal, bool tool_stopped_by_another = false) {
  if (StopIgnored[stop_signal] || !relay.UserOpen) return;
  const ToolSession& session = relay.Session;
  if (!tool_stopped_by_another) SignalTool(session, SIGSTOP);
  if (!RestoreUserMode()) CompanionStop("terminal mode");
  bool stopped = StopAsTheSignal(stop_signal);
  TakeTheTerminal();
  PassWindowSize(session);
  if (stopped || !tool_stopped_by_another) SignalTool(session, SIGCONT);
}

void ShowToolOutput(Relay& relay) {
  char chunk[4096];
  ssize_t got = read(relay.Session.Master, chunk, sizeof chunk);
  if (got > 0) {
    AppendShown(relay.Shown, relay.Screen, std::string_view(chunk, static_cast<size_t>(got)));
    WriteToUser(relay);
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
      Suspend(relay, SIGTSTP);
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
  for (int stop_signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    if (Take(stop_signal) && !relay.Ended) Suspend(relay, stop_signal);
  }
  if (Take(SIGCONT)) TakeTheTerminalAgain(relay);
  if (Take(SIGWINCH)) PassWindowSize(relay.Session);
  if (Take(SIGCHLD) && !relay.Ended) {
    int status = 0;
    pid_t waited = waitpid(relay.Session.Pid, &status, WNOHANG | WUNTRACED);
    if (waited < 0) CompanionStop("waiting for tovrek");
    if (waited != relay.Session.Pid) return;
    if (WIFSTOPPED(status)) {
      // Stopped by someone else: the companion follows, so the shell gets its terminal.
      Suspend(relay, SIGTSTP, true);
      return;
    }
    relay.Ended = true;
    relay.Status = status;
  }
}

}  // namespace

sigset_t InstallRelaySignals() {
  if (pipe2(WakeUp, O_CLOEXEC | O_NONBLOCK) != 0) CompanionStop("signal handling");
  if (!ProvideAlternateStack()) CompanionStop("signal stack");
  sigset_t handled, before;
  sigemptyset(&handled);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (IsEnding(signal_number) && CatchEnding(signal_number) && !IsFaultSignal(signal_number)) {
      sigaddset(&handled, signal_number);
    }
  }
  for (int signal_number : {SIGWINCH, SIGCHLD, SIGCONT}) {
    Catch(signal_number, false);
    sigaddset(&handled, signal_number);
  }
  StopIgnored[SIGTSTP] = !Catch(SIGTSTP, true);
  sigaddset(&handled, SIGTSTP);
  TerminalStopHook.sa_sigaction = OnTerminalStop;
  TerminalStopHook.sa_mask = AllButFaultSignals();
  sigdelset(&TerminalStopHook.sa_mask, SIGTTIN);
  sigdelset(&TerminalStopHook.sa_mask, SIGTTOU);
  // No SA_RESTART: the wait for the terminal learns so that it was continued.
  TerminalStopHook.sa_flags = SA_SIGINFO | SA_NODEFER;
  for (int signal_number : {SIGTTIN, SIGTTOU}) {
    struct sigaction before_action {};
    if (sigaction(signal_number, nullptr, &before_action) != 0) CompanionStop("signal handling");
    StopIgnored[signal_number] = before_action.sa_handler == SIG_IGN;
    if (!StopIgnored[signal_number] && sigaction(signal_number, &TerminalStopHook, nullptr) != 0) {
      CompanionStop("signal handling");
    }
  }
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

void TakeTheUsersTerminal() {
  if (WaitForTheTerminal()) {
    // The mode as the companion finds it in the foreground is the one to put back.
    if (!SaveUserMode() || !EnterRawMode()) CompanionStop("terminal mode");
    return;
  }
  // Ended while it waited, before any tool runs: it ends as that signal.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (IsEnding(signal_number) && SignalsSeen[signal_number]) {
      EndAsTheSignal(signal_number, nullptr, Previous[signal_number]);
    }
  }
}

int RelayUntilToolEnds(ToolSession& session, const ShownSet& shown) {
  Relay relay{session, shown, OpenUserOutput()};
  for (;;) {
    HandleSignals(relay);
    // The tool's end is seen twice: it has exited, and its terminal has given all it
    // wrote (the read meets the hang-up once no one holds the terminal's other side).
    if (relay.Ended && !relay.OutputOpen && relay.Screen.empty()) break;
    // The user's side gone: the tool's terminal hangs up too, as the user's would.
    if (!relay.UserOpen && session.Master >= 0) {
      // As a terminal that hangs up does, the tool's group gets SIGHUP, here before the
      // hang-up itself: no read or write of the tool meets the hang-up first, so a run
      // ends the same way each time. A tool already reaped is not looked for.
      if (!relay.Ended && kill(-session.Pid, SIGHUP) != 0 && errno != ESRCH) {
        CompanionStop("hanging up the tool");
      }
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
      if (relay.Screen.size() < kMaxHeldOutput) FD_SET(session.Master, &readable);
      if (!relay.PendingKeys.empty()) FD_SET(session.Master, &writable);
      highest = std::max(highest, session.Master);
    }
    if (relay.UserOpen && !relay.Screen.empty()) {
      FD_SET(relay.UserOutput, &writable);
      highest = std::max(highest, relay.UserOutput);
    }
    // Signals are let in only here, so none falls between a check and the wait.
    int ready = pselect(highest + 1, &readable, &writable, nullptr, nullptr, &WaitMask);
    if (ready < 0) {
      if (errno == EINTR) continue;
      CompanionStop("waiting for input");
    }

    if (FD_ISSET(WakeUp[0], &readable)) DrainWakeUps();
    if (relay.UserOpen && FD_ISSET(relay.UserOutput, &writable)) WriteToUser(relay);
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
