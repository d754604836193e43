// Timed runs for the benchmarks: tovrek answered through a pseudo terminal (timed
// from the key to its exit), or any other command; each with its peak memory. Every
// child runs in a process group of its own, so a Ctrl-C reaches the bench alone and
// its clean-up can end the child and all it started.
#pragma once

#include <string>
#include <vector>

struct TimedRun {
  double Seconds = 0;
  long PeakKiB = 0;
  int Status = -1;
};

// Runs tovrek in `directory`, answers "j" once it waits for the key, and drains its
// screen until it ends. With `report_path`, its standard output goes to that file.
TimedRun RunTovrekAnswered(const std::string& binary, const std::string& directory,
                           const std::string& report_path = "");
// Runs a command in `directory` with its output thrown away.
TimedRun RunCommand(const std::vector<std::string>& argv, const std::string& directory);
// Runs a command untimed; gives its exit status (128 + signal if killed, 127 if it
// could not be started) and leaves what it wrote to both outputs in `output`.
int RunCapturing(const std::vector<std::string>& argv, std::string& output);

// Kills the child being waited for, with its process group, and reaps it. Safe in a
// signal handler; does nothing when no child runs.
void KillRunningChild();
