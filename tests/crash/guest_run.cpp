// Runs one tool in the crash-test machine and marks on the logged disk, beyond the
// file system's end, each moment the run reports something: its start, every
// "Updating:" line as soon as the tool has written it, and its exit status. The tool
// runs on a pseudo terminal, the key J is typed once it waits for one, and it is
// traced so that it stands still from each write of its output until that output is
// marked (a write larger than the terminal holds is read, and its lines marked, while
// it is under way): the log's order of writes then says what the user had seen at
// each point.
//
//   tovrek_crash_guest DISK MARK-OFFSET RUN TOOL [ARG...]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/terminal_child.h"

namespace {

constexpr size_t kMarkSize = 512;
constexpr int kMarksPerRun = 1024;

int MarkDisk = -1;
off_t MarkBase = 0;
int Run = 0;
int MarksWritten = 0;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "tovrek_crash_guest: %s: %s\n", what, std::strerror(errno));
  std::exit(2);
}

// One sector, written past the device's cache-free path (O_DIRECT) but with no flush:
// a mark must not make any other write durable.
void Mark(char kind, const std::string& payload) {
  if (MarksWritten >= kMarksPerRun) return;
  alignas(4096) static char sector[kMarkSize];
  std::memset(sector, 0, sizeof sector);
  std::snprintf(sector, sizeof sector, "TOVREKMARK %d %d %c %s\n", Run, MarksWritten, kind,
                payload.c_str());
  off_t at = MarkBase + static_cast<off_t>((Run * kMarksPerRun + MarksWritten) * kMarkSize);
  if (pwrite(MarkDisk, sector, sizeof sector, at) != static_cast<ssize_t>(sizeof sector)) Fail("mark");
  ++MarksWritten;
}

std::string Output;      // everything the tool wrote, as bytes
size_t MarkedUpTo = 0;   // the lines before this offset are marked
bool Answered = false;
int UpdatingLines = 0;

// Reads what the tool has written so far, at least `at_least` bytes in all (the
// terminal passes written bytes on to this side a moment later), and marks each new
// "Updating:" line.
void TakeOutput(int master, size_t at_least) {
  char buffer[4096];
  for (;;) {
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      Output.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (Output.size() >= at_least) break;
    pollfd readable{master, POLLIN, 0};
    if (poll(&readable, 1, 10000) <= 0) Fail("wait for the tool's output");
  }
  for (;;) {
    size_t end = Output.find("\r\n", MarkedUpTo);
    if (end == std::string::npos) break;
    std::string line = Output.substr(MarkedUpTo, end - MarkedUpTo);
    MarkedUpTo = end + 2;
    const std::string head = "Updating: ";
    if (line.compare(0, head.size(), head) == 0) {
      Mark('U', line.substr(head.size()));
      ++UpdatingLines;
    }
  }
}

// Waits for the tool's next stop, reading what it writes meanwhile: a write larger
// than the terminal holds goes on only as this side reads, and its lines are marked
// as they arrive, when a user would see them.
pid_t WaitForTool(pid_t child, int master, int& status) {
  for (;;) {
    pid_t got = waitpid(child, &status, WNOHANG);
    if (got != 0) return got;
    TakeOutput(master, 0);
    pollfd readable{master, POLLIN, 0};
    poll(&readable, 1, 10);
  }
}

bool PromptShown() { return Output.find("Tast J for at forts") != std::string::npos; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: tovrek_crash_guest DISK MARK-OFFSET RUN TOOL [ARG...]\n");
    return 2;
  }
  MarkDisk = open(argv[1], O_WRONLY | O_DIRECT | O_CLOEXEC);
  if (MarkDisk < 0) Fail("open the disk");
  MarkBase = static_cast<off_t>(std::strtoll(argv[2], nullptr, 10));
  Run = std::atoi(argv[3]);

  int master = -1;
  int slave = -1;
  // Raw, so the bytes on this side are exactly the bytes the tool wrote.
  termios mode{};
  cfmakeraw(&mode);
  if (openpty(&master, &slave, nullptr, &mode, nullptr) != 0) Fail("openpty");
  Mark('B', argv[4]);
  pid_t child = fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    TakeTerminalAsSession(slave, master);
    close(MarkDisk);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execv(argv[4], argv + 4);
    _exit(127);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) Fail("start the tool");
  // Only the tool's main thread is traced: it does all console output; a disk helper
  // thread it starts runs untraced.
  ptrace(PTRACE_SETOPTIONS, child, nullptr,
         PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  int deliver = 0;
  bool writing_output = false;
  size_t written = 0;  // bytes the tool has written to the terminal
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, child, nullptr, deliver) != 0) Fail("resume the tool");
    deliver = 0;
    if (WaitForTool(child, master, status) != child) Fail("wait for the tool");
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    int signal_number = WSTOPSIG(status);
    if (signal_number == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) Fail("syscall info");
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        writing_output = (info.entry.nr == SYS_write || info.entry.nr == SYS_writev) &&
                         (info.entry.args[0] == 1 || info.entry.args[0] == 2);
      }
      if (info.op == PTRACE_SYSCALL_INFO_EXIT && writing_output && info.exit.rval > 0) {
        written += static_cast<size_t>(info.exit.rval);
        TakeOutput(master, written);
      }
      // The tool waits for its key: type J now, as key mode has begun and discarded
      // anything typed before.
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY && !Answered && PromptShown() &&
          (info.entry.nr == SYS_poll || info.entry.nr == SYS_ppoll)) {
        if (write(master, "J", 1) != 1) Fail("type the key");
        Answered = true;
      }
    } else if (signal_number != SIGTRAP || (status >> 16) == 0) {
      deliver = signal_number == SIGTRAP ? 0 : signal_number;
    }
  }
  TakeOutput(master, 0);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  Mark('X', std::to_string(code));
  std::printf("run %d: %s exit %d after %d Updating lines\n", Run, argv[4], code, UpdatingLines);
  if (code != 0) {
    std::printf("--- its output ---\n");
    std::fwrite(Output.data(), 1, Output.size(), stdout);
    std::printf("\n---\n");
  }
  return 0;
}
