#include "companion/relay.h"

#include <poll.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "companion/cp865.h"
#include "companion/fail.h"
#include "companion/userterm.h"

namespace {

// Signals that would end the companion: each is passed on to the tool instead, so the
// tool ends as it would without the companion, and the companion ends with it.
constexpr int kPassedOn[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
// How long a tool that has ended may still have output on its way.
constexpr int kLastOutputMs = 200;
// Typed bytes held back while the tool's terminal takes none.
constexpr size_t kMaxPendingKeys = 4096;

volatile std::sig_atomic_t SignalsSeen[NSIG];
sigset_t WaitMask;  // in force only while the loop waits

void Record(int signal_number) { SignalsSeen[signal_number] = 1; }

bool Take(int signal_number) {
  if (!SignalsSeen[signal_number]) return false;
  SignalsSeen[signal_number] = 0;
  return true;
}

void Catch(int signal_number, bool unless_ignored) {
  struct sigaction action {};
  if (unless_ignored) {
    if (sigaction(signal_number, nullptr, &action) != 0) CompanionStop("signal handling");
    if (action.sa_handler == SIG_IGN) return;  // ignored at start: it stays so
  }
  action = {};
  action.sa_handler = Record;
  sigemptyset(&action.sa_mask);
  if (sigaction(signal_number, &action, nullptr) != 0) CompanionStop("signal handling");
}

void WriteToUser(const std::string& bytes, bool& user_open) {
  size_t done = 0;
  while (user_open && done < bytes.size()) {
    ssize_t written = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN) {
      // Standard output left non-blocking by whoever started us: wait for room.
      pollfd room{STDOUT_FILENO, POLLOUT, 0};
      poll(&room, 1, -1);
      continue;
    }
    if (written <= 0) {
      user_open = false;
      break;
    }
    done += static_cast<size_t>(written);
  }
}

void PassWindowSize(const ToolSession& session) {
  winsize size{};
  if (UserWindowSize(size)) SetToolWindowSize(session.Master, size);
}

// A stop asked of the companion: the tool stops too, the user's terminal goes back
// to the shell, and on continuing both take up where they were.
void Suspend(const ToolSession& session) {
  kill(session.Pid, SIGSTOP);
  RestoreUserMode();
  kill(getpid(), SIGSTOP);
  // The user may have changed the terminal's mode meanwhile: that is the one to keep.
  if (!SaveUserMode() || !EnterRawMode()) CompanionStop("terminal mode");
  PassWindowSize(session);
  kill(session.Pid, SIGCONT);
}

}  // namespace

sigset_t InstallRelaySignals() {
  sigset_t handled, before;
  sigemptyset(&handled);
  for (int signal_number : kPassedOn) {
    Catch(signal_number, true);
    sigaddset(&handled, signal_number);
  }
  for (int signal_number : {SIGWINCH, SIGCHLD, SIGTSTP}) {
    Catch(signal_number, signal_number == SIGTSTP);
    sigaddset(&handled, signal_number);
  }
  // A closed output is a failed write, not the companion's death; caught rather than
  // ignored, so the tool starts with the default.
  Catch(SIGPIPE, true);
  sigaddset(&handled, SIGPIPE);
  if (sigprocmask(SIG_BLOCK, &handled, &before) != 0) CompanionStop("signal handling");
  WaitMask = before;
  return before;
}

int RelayUntilToolEnds(ToolSession& session) {
  std::string pending_keys;
  std::string screen;
  bool user_open = true;     // the user's terminal still reads and shows
  bool output_open = true;   // the tool's terminal may still give output
  bool ended = false;
  int status = 0;
  for (;;) {
    // Once the tool is reaped its pid may be another process's: nothing is sent then.
    for (int signal_number : kPassedOn) {
      if (Take(signal_number) && !ended) kill(session.Pid, signal_number);
    }
    if (Take(SIGTSTP) && !ended) Suspend(session);
    if (Take(SIGWINCH)) PassWindowSize(session);
    if (Take(SIGCHLD) && !ended) {
      pid_t waited = waitpid(session.Pid, &status, WNOHANG);
      if (waited < 0) CompanionStop("waiting for tovrek");
      ended = waited == session.Pid;
    }
    if (ended && !output_open) break;
    // The user's side gone: the tool's terminal hangs up too, as the user's would.
    if (!user_open && session.Master >= 0) {
      close(session.Master);
      session.Master = -1;
      output_open = false;
      continue;
    }

    fd_set readable, writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    int highest = -1;
    if (user_open && pending_keys.size() < kMaxPendingKeys) {
      FD_SET(STDIN_FILENO, &readable);
      highest = STDIN_FILENO;
    }
    if (output_open) {
      FD_SET(session.Master, &readable);
      if (!pending_keys.empty()) FD_SET(session.Master, &writable);
      highest = session.Master;
    }
    timespec last_output{0, kLastOutputMs * 1000000L};
    int ready = pselect(highest + 1, &readable, &writable, nullptr, ended ? &last_output : nullptr, &WaitMask);
    if (ready < 0) {
      if (errno == EINTR) continue;
      CompanionStop("waiting for input");
    }
    if (ready == 0) break;  // ended, and nothing more came

    if (output_open && FD_ISSET(session.Master, &readable)) {
      char chunk[4096];
      ssize_t got = read(session.Master, chunk, sizeof chunk);
      if (got > 0) {
        screen.clear();
        AppendCp865AsUtf8(screen, std::string_view(chunk, static_cast<size_t>(got)));
        WriteToUser(screen, user_open);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // EIO: every holder of the tool's terminal has closed it.
        output_open = false;
      }
    }
    if (FD_ISSET(STDIN_FILENO, &readable)) {
      char chunk[4096];
      ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
      if (got > 0) {
        pending_keys.append(chunk, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        user_open = false;
      }
    }
    if (output_open && !pending_keys.empty()) {
      ssize_t taken = write(session.Master, pending_keys.data(), pending_keys.size());
      if (taken > 0) {
        pending_keys.erase(0, static_cast<size_t>(taken));
      } else if (taken < 0 && errno != EINTR && errno != EAGAIN) {
        pending_keys.clear();  // the tool's terminal is gone; so is every key for it
      }
    }
  }
  return status;
}
