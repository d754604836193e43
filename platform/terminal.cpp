#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "platform/errors.h"

namespace {

// How long the rest of an escape sequence may take before a lone ESC is the Escape key.
constexpr int kEscapeTimeoutMs = 50;

int TerminalHandle = -1;
termios ModeBeforeKeys{};
volatile std::sig_atomic_t KeyModeOn = 0;
std::string UndecodedBytes;  // read from the terminal, not yet turned into keys

int OpenTerminal() {
  if (TerminalHandle >= 0) return 0;
  int handle = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (handle < 0) return kErrorGeneralFailure;
  if (tcgetattr(handle, &ModeBeforeKeys) != 0) {
    close(handle);
    return kErrorGeneralFailure;
  }
  TerminalHandle = handle;
  return 0;
}

int EnterKeyMode() {
  termios keys = ModeBeforeKeys;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  keys.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  KeyModeOn = 1;
  if (tcsetattr(TerminalHandle, TCSANOW, &keys) != 0) {
    RestoreTerminal();
    return kErrorGeneralFailure;
  }
  return 0;
}

enum class WaitResult { Ready, TimedOut, Failed };

WaitResult WaitForBytes(int timeout_ms) {
  for (;;) {
    pollfd wanted{TerminalHandle, POLLIN, 0};
    int result = poll(&wanted, 1, timeout_ms);
    if (result < 0) {
      // A signal (recorded by its handler) does not end the wait for a key.
      if (errno == EINTR) continue;
      return WaitResult::Failed;
    }
    if (result == 0) return WaitResult::TimedOut;
    if (wanted.revents & POLLIN) return WaitResult::Ready;
    return WaitResult::Failed;  // hung up or in error, with nothing left to read
  }
}

// Appends what the terminal has; false when it has hung up or reached its end.
bool ReadMoreBytes() {
  char chunk[64];
  ssize_t count;
  do {
    count = read(TerminalHandle, chunk, sizeof chunk);
  } while (count < 0 && errno == EINTR);
  if (count <= 0) return false;
  UndecodedBytes.append(chunk, static_cast<size_t>(count));
  return true;
}

int WaitInKeyMode(KeyPair& key) {
  for (;;) {
    if (UndecodedBytes.empty()) {
      if (WaitForBytes(-1) != WaitResult::Ready || !ReadMoreBytes()) return kErrorGeneralFailure;
    }
    DecodeResult decoded = DecodeKeyBytes(UndecodedBytes, false);
    if (decoded.Status == DecodeStatus::NeedMore) {
      WaitResult waited = WaitForBytes(kEscapeTimeoutMs);
      if (waited == WaitResult::Ready) {
        if (!ReadMoreBytes()) return kErrorGeneralFailure;
        continue;
      }
      if (waited == WaitResult::Failed) return kErrorGeneralFailure;
      decoded = DecodeKeyBytes(UndecodedBytes, true);
    }
    UndecodedBytes.erase(0, decoded.Consumed);
    if (decoded.Status == DecodeStatus::Key) {
      key = decoded.Key;
      return 0;
    }
  }
}

}  // namespace

int TerminalWaitForKey(KeyPair& key) {
  if (int error = OpenTerminal()) return error;
  if (int error = EnterKeyMode()) return error;
  int error = WaitInKeyMode(key);
  RestoreTerminal();
  return error;
}

void RestoreTerminal() {
  if (!KeyModeOn) return;
  tcsetattr(TerminalHandle, TCSANOW, &ModeBeforeKeys);
  KeyModeOn = 0;
}
