// Entry point of tovrek-utf8: runs the tovrek that lies beside it on a terminal of its
// own and shows what it writes in the character set of the user's locale.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "companion/fail.h"
#include "companion/relay.h"
#include "companion/session.h"
#include "companion/shownset.h"
#include "companion/usage.h"
#include "companion/userterm.h"
#include "platform/charset.h"
#include "platform/signalbasics.h"

namespace {

// The tool is the one in the companion's own folder (installed or built together),
// never one found through the search path or the environment.
std::string ToolBeside() {
  char own[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", own, sizeof own);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof own) CompanionStop("finding its own folder");
  std::string path(own, static_cast<size_t>(length));
  return path.substr(0, path.rfind('/') + 1) + "tovrek";
}

// The tool's terminal is the companion's, which takes code page 865 and shows it in
// the user's set: the tool is told so through the one category it reads, so that it
// shows its 80h-9Fh letters as they are there. It reads no other category.
void TellTheToolItsTerminalsSet() {
  if (unsetenv("LC_ALL") != 0 || setenv("LC_CTYPE", "C.UTF-8", 1) != 0) CompanionStop("the tool's locale");
}

}  // namespace

int main(int, char** argv) {
  if (int status = WriteUsageOrVersion(argv[0] != nullptr ? argv[1] : nullptr); status >= 0) return status;
  // A core file would hold what the tool showed, file lines among it, and land in the
  // user's directory: no end leaves one. The tool inherits the limit.
  if (!RefuseCoreFiles()) CompanionStop("core-file limit");
  if (!isatty(STDIN_FILENO) || !SaveUserMode()) {
    // As tovrek itself would, it stops before anything is done.
    CompanionStop("standard input is not a terminal", false);
  }
  ToolStart start;
  start.Path = ToolBeside();
  if (access(start.Path.c_str(), X_OK) != 0) CompanionStop(start.Path.c_str(), true, kToolMissing);
  start.Arguments = argv[0] != nullptr ? argv + 1 : argv;
  const ShownSet shown = ShownSetFor(LocaleCharacterSet());
  TellTheToolItsTerminalsSet();
  start.SignalMask = InstallRelaySignals();
  TakeTheUsersTerminal();
  start.Mode = SavedUserMode();
  winsize size{};
  if (UserWindowSize(size)) start.Size = &size;
  ToolSession session = StartToolSession(start);
  int status = RelayUntilToolEnds(session, shown);
  // A terminal that has hung up has no mode left to put back.
  if (!RestoreUserMode() && errno != EIO) CompanionStop("terminal mode");
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}
