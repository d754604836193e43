#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/signals.h"

namespace {

// How long the rest of an escape sequence may take before a lone ESC is the Escape key.
constexpr int kEscapeTimeoutMs = 50;

constexpr tcflag_t kLineFlags = ICANON | ECHO | ISIG | IEXTEN;
constexpr tcflag_t kInputFlags = ICRNL | INLCR | IGNCR | IXON;

// Shared with the signal handlers; the main line changes them only with the signals
// held off.
int TerminalHandle = -1;
termios ModeBeforeKeys{};
volatile std::sig_atomic_t KeyModeOn = 0;   // the terminal is in key mode, set by the tool
volatile std::sig_atomic_t KeyAwaited = 0;  // a key is being waited for

// Which numbering of the keys to read, from the terminal type in TERM.
KeyFamily Family = KeyFamily::Xterm;

int OpenTerminal() {
  if (TerminalHandle >= 0) return 0;
  // Not blocking: a byte is read only when one is there, so a burst takes one call a
  // byte, and poll() does all the waiting.
  int handle = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (handle < 0) return kErrorGeneralFailure;
  termios mode{};
  if (tcgetattr(handle, &mode) != 0) {
    close(handle);
    return kErrorGeneralFailure;
  }
  TerminalHandle = handle;
  Family = KeyFamilyOfTerm(std::getenv("TERM"));
  return 0;
}

bool IsKeyMode(const termios& mode) {
  return (mode.c_lflag & kLineFlags) == 0 && (mode.c_iflag & kInputFlags) == 0 &&
         mode.c_cc[VMIN] == 1 && mode.c_cc[VTIME] == 0;
}

// Key mode on top of the terminal's mode as it is now, which is the one put back.
// `when` is TCSANOW, or TCSAFLUSH to drop the input typed so far in the same step, so
// that every byte typed once key mode is on is read. Safe in a signal handler.
int EnterKeyModeFrom(const termios& current, int when) {
  // The terminal is in `current`, not in key mode of ours: a stop that cuts in before
  // key mode is set has nothing to put back, and never a half-copied mode.
  KeyModeOn = 0;
  ModeBeforeKeys = current;
  termios keys = current;
  keys.c_lflag &= ~kLineFlags;
  keys.c_iflag &= ~kInputFlags;
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  KeyModeOn = 1;
  if (tcsetattr(TerminalHandle, when, &keys) != 0) {
    RestoreTerminal();
    return kErrorGeneralFailure;
  }
  return 0;
}

int EnterKeyMode(bool discard_typed_ahead) {
  if (discard_typed_ahead) {
    // TCSAFLUSH drops only what the line discipline holds; bytes the terminal has
    // taken but not yet passed on to it would survive into key mode. tcflush drops
    // those too, and TCSAFLUSH below whatever comes in between.
    // Before the mode is read: a background job stops in here, and the mode to put
    // back is the one the terminal has when it is continued.
    if (tcflush(TerminalHandle, TCIFLUSH) != 0) return kErrorGeneralFailure;
  }
  termios current{};
  if (tcgetattr(TerminalHandle, &current) != 0) return kErrorGeneralFailure;
  return EnterKeyModeFrom(current, discard_typed_ahead ? TCSAFLUSH : TCSANOW);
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

enum class ByteRead { Taken, NoneYet, Failed };

// Takes one byte only, so that the bytes after a key stay in the terminal for the
// next reader (the pause after a warning reads standard input). Failed when the
// terminal has hung up or reached its end.
ByteRead ReadOneByte(uint8_t& byte) {
  for (;;) {
    ssize_t count = read(TerminalHandle, &byte, 1);
    if (count == 1) return ByteRead::Taken;
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ByteRead::NoneYet;
    return ByteRead::Failed;
  }
}

int WaitInKeyMode(KeyPair& key) {
  KeyDecoder decoder{.Family = Family};
  bool key_begun = false;  // the last byte began or went on a key that may go on
  bool byte_held = false;  // the last byte cut a sequence off and begins the next key
  uint8_t byte = 0;
  for (;;) {
    DecodeStep step;
    if (byte_held) {
      step = FeedKeyByte(decoder, byte);
    } else {
      ByteRead got = ReadOneByte(byte);
      if (got == ByteRead::Failed) return kErrorGeneralFailure;
      if (got == ByteRead::Taken) {
        step = FeedKeyByte(decoder, byte);
      } else {
        WaitResult waited = WaitForBytes(key_begun ? kEscapeTimeoutMs : -1);
        if (waited == WaitResult::Failed) return kErrorGeneralFailure;
        if (waited == WaitResult::Ready) continue;
        step = EndKeyAtPause(decoder);
      }
    }
    byte_held = !step.ByteTaken;
    key_begun = step.Status == DecodeStatus::NeedMore;
    if (step.Status == DecodeStatus::Key) {
      key = step.Key;
      return 0;
    }
  }
}

}  // namespace

int TerminalWaitForKey(KeyPair& key, bool discard_typed_ahead) {
  if (int error = OpenTerminal()) return error;
  sigset_t mask = BlockAsynchronousSignals();
  KeyAwaited = 1;
  int error = EnterKeyMode(discard_typed_ahead);
  RestoreSignalMask(mask);
  if (error == 0) error = WaitInKeyMode(key);
  mask = BlockAsynchronousSignals();
  KeyAwaited = 0;
  RestoreTerminal();
  RestoreSignalMask(mask);
  return error;
}

void ResumeKeyMode() {
  if (!KeyAwaited) return;
  termios current{};
  if (tcgetattr(TerminalHandle, &current) != 0) return;
  // Stopped without the hook (SIGSTOP), key mode may have stayed on; if the shell put
  // its own mode in place meanwhile, that mode is the one to put back later.
  if (KeyModeOn && IsKeyMode(current)) return;
  EnterKeyModeFrom(current, TCSANOW);
}

void RestoreTerminal() {
  if (!KeyModeOn) return;
  tcsetattr(TerminalHandle, TCSANOW, &ModeBeforeKeys);
  KeyModeOn = 0;
}
