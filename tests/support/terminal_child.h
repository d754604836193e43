// For a child between fork and exec: it becomes a session of its own whose
// controlling terminal is the pseudo terminal's `slave`, on its standard handles.
#pragma once

#include <sys/ioctl.h>
#include <unistd.h>

inline void TakeTerminalAsSession(int slave, int master) {
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  dup2(slave, 0);
  dup2(slave, 1);
  dup2(slave, 2);
  close(master);
  if (slave > 2) close(slave);
}
