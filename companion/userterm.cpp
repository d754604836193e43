#include "companion/userterm.h"

#include <unistd.h>

#include <cerrno>

namespace {

termios ModeBefore{};
bool RawOn = false;

}  // namespace

bool SaveUserMode() { return tcgetattr(STDIN_FILENO, &ModeBefore) == 0; }

const termios& SavedUserMode() { return ModeBefore; }

bool EnterRawMode() {
  termios raw = ModeBefore;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  RawOn = true;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) return true;
  // Part of the mode may have been taken: put the whole back, and report the refusal.
  int refusal = errno;
  RestoreUserMode();
  errno = refusal;
  return false;
}

bool RestoreUserMode() {
  if (!RawOn) return true;
  RawOn = false;
  // Let the last output reach the screen first; typed-ahead input stays.
  return tcsetattr(STDIN_FILENO, TCSADRAIN, &ModeBefore) == 0;
}

bool UserWindowSize(winsize& size) { return ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0; }
