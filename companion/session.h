// The tool's own terminal: a new pseudo terminal whose far side the companion holds,
// with the tool started on it as the leader of a session of its own.
#pragma once

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <termios.h>

#include <string>

struct ToolSession {
  int Master = -1;  // the companion's side: the tool's output, the keys typed
  pid_t Pid = -1;
};

// What the tool is started with; the companion's own signal handling is undone.
struct ToolStart {
  std::string Path;
  char** Arguments = nullptr;  // argv after the program name, ending in nullptr
  termios Mode{};              // the tool's terminal starts in this mode
  const winsize* Size = nullptr;
  sigset_t SignalMask{};       // the mask the companion was started with
};

// Opens the terminal and starts the tool; ends the companion with its failure status
// when either can't be done.
ToolSession StartToolSession(const ToolStart& start);
// Passes a new window size on; the tool's terminal signals the tool itself.
void SetToolWindowSize(int master, const winsize& size);
