#include "companion/userterm.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// Shared with the signal handler that puts the mode back as the companion ends: the
// flag goes on only once the copies are whole (a signal fence between).
termios ModeBefore{};
termios RawSet{};
volatile std::sig_atomic_t RawOn = 0;

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// With SIGTTOU held off the system lets the mode be set also from the background,
// and never stops the companion for it. A set that waits for output to drain may be
// cut short by a signal: it is made again.
bool SetModeWithoutStop(int when, const termios& mode) {
  sigset_t ttou, previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &previous);
  int result;
  do {
    result = tcsetattr(STDIN_FILENO, when, &mode);
  } while (result != 0 && errno == EINTR);
  int error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return result == 0;
}

}  // namespace

bool SaveUserMode() { return tcgetattr(STDIN_FILENO, &ModeBefore) == 0; }

const termios& SavedUserMode() { return ModeBefore; }

bool EnterRawMode() {
  RawOn = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  RawSet = ModeBefore;
  RawSet.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  RawSet.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  RawSet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  RawSet.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  RawSet.c_cflag |= CS8;
  RawSet.c_cc[VMIN] = 1;
  RawSet.c_cc[VTIME] = 0;
  // On before the set: a handler that comes just as the set succeeds still puts the
  // mode back; one that comes earlier puts back the mode the terminal has anyway.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  RawOn = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (SetModeWithoutStop(TCSANOW, RawSet)) {
    // As the terminal holds it, which a driver may have adjusted: what a later look
    // compares with. Unread, the mode as set is the best there is.
    if (termios held{}; tcgetattr(STDIN_FILENO, &held) == 0) RawSet = held;
    return true;
  }
  // Part of the mode may have been taken: put the whole back, and report the refusal.
  int refusal = errno;
  RestoreUserMode();
  errno = refusal;
  return false;
}

bool RawModeOn() { return RawOn != 0; }

bool RestoreUserMode() {
  if (!RawOn) return true;
  RawOn = 0;
  termios current{};
  if (!HasTheTerminal() && (tcgetattr(STDIN_FILENO, &current) != 0 || !SameMode(current, RawSet))) return true;
  // Let the last output reach the screen first; typed-ahead input stays.
  return SetModeWithoutStop(TCSADRAIN, ModeBefore);
}

bool HasTheTerminal() {
  pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground < 0 || foreground == getpgrp();
}

bool UserWindowSize(winsize& size) { return ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0; }
