#include "bench/runners.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

TimedRun Reap(pid_t pid, Clock::time_point start) {
  TimedRun run;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.PeakKiB = usage.ru_maxrss;
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
  pid_t pid = forkpty(&master, nullptr, &mode, nullptr);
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
  pid_t pid = fork();
  if (pid == 0) {
    int nothing = open("/dev/null", O_RDWR);
    dup2(nothing, 0);
    dup2(nothing, 1);
    dup2(nothing, 2);
    Exec(argv, directory);
  }
  return Reap(pid, start);
}
