#include "companion/session.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "companion/fail.h"
#include "platform/signalbasics.h"

namespace {

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void ChildStop(const char* what, int status) {
  const char* reason = std::strerror(errno);
  const char* parts[] = {"tovrek-utf8: ", what, ": ", reason, "\r\n"};
  for (const char* part : parts) {
    [[maybe_unused]] ssize_t written = write(STDERR_FILENO, part, std::strlen(part));
  }
  _exit(status);
}

[[noreturn]] void RunTool(const ToolStart& start, const char* slave_name) {
  // The tool gets the signal handling the companion was started with: the caught
  // signals get their default action back first, while every signal is still held
  // off, so one that arrives before the exec (the companion passing on a SIGTERM)
  // ends the tool as it would, rather than running the companion's handler here and
  // being forgotten at the exec. Then the blocked set the companion was started with
  // is put back; what was ignored stays ignored.
  if (!PutCaughtSignalsToDefault()) ChildStop("signal actions", kCompanionFailure);
  if (sigprocmask(SIG_SETMASK, &start.SignalMask, nullptr) != 0) ChildStop("signal mask", kCompanionFailure);
  if (setsid() < 0) ChildStop("new session", kCompanionFailure);
  // Opened by the leader of a session without a terminal: it becomes the controlling one.
  int terminal = open(slave_name, O_RDWR);
  if (terminal < 0) ChildStop(slave_name, kCompanionFailure);
  if (ioctl(terminal, TIOCSCTTY, 0) != 0) ChildStop("controlling terminal", kCompanionFailure);
  for (int standard = 0; standard <= 2; ++standard) {
    if (dup2(terminal, standard) < 0) ChildStop("standard files", kCompanionFailure);
  }
  if (terminal > 2) close(terminal);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(start.Path.c_str()));
  for (char** argument = start.Arguments; *argument != nullptr; ++argument) argv.push_back(*argument);
  argv.push_back(nullptr);
  execv(start.Path.c_str(), argv.data());
  ChildStop(start.Path.c_str(), kToolMissing);
}

// What the user has typed so far, up to what the tool's terminal surely takes, goes
// on that terminal before the tool starts: the tool finds it there as typed ahead, as
// on the user's own terminal, and none of it can arrive after the tool has looked.
// The rest, and a failing read, are the relay's, as every later key is.
void PassOnTypedAhead(int master) {
  char typed[256];
  pollfd waiting{STDIN_FILENO, POLLIN, 0};
  if (poll(&waiting, 1, 0) != 1 || (waiting.revents & POLLIN) == 0) return;
  ssize_t got = read(STDIN_FILENO, typed, sizeof typed);
  for (ssize_t done = 0; got > 0 && done < got;) {
    ssize_t written = write(master, typed + done, static_cast<size_t>(got - done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) CompanionStop("pseudo terminal");
    done += written;
  }
}

}  // namespace

ToolSession StartToolSession(const ToolStart& start) {
  ToolSession session;
  session.Master = posix_openpt(O_RDWR | O_NOCTTY);
  if (session.Master < 0) CompanionStop("pseudo terminal");
  if (fcntl(session.Master, F_SETFD, FD_CLOEXEC) != 0 || grantpt(session.Master) != 0 ||
      unlockpt(session.Master) != 0) {
    CompanionStop("pseudo terminal");
  }
  const char* name = ptsname(session.Master);
  if (name == nullptr) CompanionStop("pseudo terminal");
  std::string slave_name = name;
  // Held open until the tool has it, so the terminal never stands without a user.
  int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) CompanionStop(slave_name.c_str());
  if (tcsetattr(slave, TCSANOW, &start.Mode) != 0) CompanionStop("terminal mode");
  if (start.Size != nullptr) SetToolWindowSize(session.Master, *start.Size);
  // The keys and the tool's output pass through a loop that must never block on them.
  int flags = fcntl(session.Master, F_GETFL);
  if (flags < 0 || fcntl(session.Master, F_SETFL, flags | O_NONBLOCK) != 0) CompanionStop("pseudo terminal");
  PassOnTypedAhead(session.Master);
  // No handler runs in the child before its actions are the defaults again.
  sigset_t everything = AllButFaultSignals(), before;
  if (sigprocmask(SIG_BLOCK, &everything, &before) != 0) CompanionStop("signal mask");
  session.Pid = fork();
  if (session.Pid == 0) RunTool(start, slave_name.c_str());
  int fork_error = errno;
  if (sigprocmask(SIG_SETMASK, &before, nullptr) != 0) CompanionStop("signal mask");
  errno = fork_error;
  if (session.Pid < 0) CompanionStop("starting tovrek");
  if (close(slave) != 0) CompanionStop("pseudo terminal");
  return session;
}

void SetToolWindowSize(int master, const winsize& size) {
  if (ioctl(master, TIOCSWINSZ, &size) != 0) CompanionStop("window size");
}
