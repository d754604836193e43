#include "bench/runners.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

// The child being waited for: what a signal's clean-up kills before it unmounts.
std::atomic<pid_t> running{0};

// Forks through `start` (fork or forkpty) with the signals that end the bench held
// back until the child is recorded, so no clean-up can miss it. The child gets its
// own process group unless `start` made it a session leader already.
template <typename Start>
pid_t ForkRecorded(Start start, bool own_group) {
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  pid_t pid = start();
  if (pid == 0) {
    if (own_group) setpgid(0, 0);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return 0;
  }
  if (pid > 0) {
    if (own_group) setpgid(pid, pid);  // either side may run first
    running = pid;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return pid;
}

int WaitFor(pid_t pid, rusage* usage) {
  int status = 0;
  while (wait4(pid, &status, 0, usage) < 0 && errno == EINTR) {
  }
  running = 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TimedRun Reap(pid_t pid, Clock::time_point start) {
  TimedRun run;
  rusage usage{};
  run.Status = WaitFor(pid, &usage);
  run.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.PeakKiB = usage.ru_maxrss;
  return run;
}

[[noreturn]] void Exec(const std::vector<std::string>& argv, const std::string& directory) {
  if (chdir(directory.c_str()) != 0) _exit(126);
  std::vector<char*> words;
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  execvp(words[0], words.data());
  _exit(127);
}

}  // namespace

TimedRun RunTovrekAnswered(const std::string& binary, const std::string& directory,
                           const std::string& report_path) {
  int master = -1;
  termios mode{};
  cfmakeraw(&mode);
  mode.c_lflag |= ICANON | ECHO | ISIG;  // a terminal as a shell leaves it
  mode.c_iflag |= ICRNL;
  pid_t pid = ForkRecorded([&] { return forkpty(&master, nullptr, &mode, nullptr); }, false);
  if (pid < 0) {
    std::perror("forkpty");
    std::exit(1);
  }
  if (pid == 0) {
    if (!report_path.empty()) {
      int report = open(report_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (report < 0 || dup2(report, 1) < 0) _exit(125);
    }
    Exec({binary}, directory);
  }

  std::string screen;
  char chunk[65536];
  // Read until the prompt shows and the terminal is in key mode, then answer.
  for (;;) {
    termios now{};
    tcgetattr(master, &now);
    bool prompted = !report_path.empty() || screen.find("stoppe: ") != std::string::npos;
    if (prompted && !(now.c_lflag & ECHO)) break;
    pollfd wanted{master, POLLIN, 0};
    if (poll(&wanted, 1, 1) > 0) {
      ssize_t got = read(master, chunk, sizeof chunk);
      if (got <= 0) break;
      screen.append(chunk, static_cast<size_t>(got));
    }
  }
  Clock::time_point start = Clock::now();
  if (write(master, "j", 1) != 1) std::perror("answer");
  while (read(master, chunk, sizeof chunk) > 0) {
  }
  close(master);
  return Reap(pid, start);
}

TimedRun RunCommand(const std::vector<std::string>& argv, const std::string& directory) {
  Clock::time_point start = Clock::now();
  pid_t pid = ForkRecorded([] { return fork(); }, true);
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    int nothing = open("/dev/null", O_RDWR);
    dup2(nothing, 0);
    dup2(nothing, 1);
    dup2(nothing, 2);
    Exec(argv, directory);
  }
  return Reap(pid, start);
}

int RunCapturing(const std::vector<std::string>& argv, std::string& output) {
  output.clear();
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    output = std::strerror(errno);
    return 127;
  }
  pid_t pid = ForkRecorded([] { return fork(); }, true);
  if (pid == 0) {
    int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, 0);
    dup2(pipe_ends[1], 1);
    dup2(pipe_ends[1], 2);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    Exec(argv, ".");
  }
  close(pipe_ends[1]);
  if (pid < 0) {
    output = std::strerror(errno);
    close(pipe_ends[0]);
    return 127;
  }
  char chunk[4096];
  ssize_t got;
  while ((got = read(pipe_ends[0], chunk, sizeof chunk)) != 0) {
    if (got > 0) output.append(chunk, static_cast<size_t>(got));
    else if (errno != EINTR) break;
  }
  close(pipe_ends[0]);
  return WaitFor(pid, nullptr);
}

void KillRunningChild() {
  pid_t pid = running.exchange(0);
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}
