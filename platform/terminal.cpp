#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/signalbasics.h"

namespace {

// How long the rest of an escape sequence may take before a lone ESC is the Escape key.
constexpr int kEscapeTimeoutMs = 50;

constexpr tcflag_t kLineFlags = ICANON | ECHO | ISIG | IEXTEN;
constexpr tcflag_t kInputFlags = ICRNL | INLCR | IGNCR | IXON;

// Shared with the signal handlers; the main line changes them only with the signals
// held off, and in the order the handlers read them (see EnterKeyModeFrom).
int TerminalHandle = -1;
termios ModeBeforeKeys{};
termios KeysSet{};                          // the mode the tool set for keys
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

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The tool's process group has the terminal (or the terminal can't say: then it is
// treated as the tool's, and what is set there fails or does no harm).
bool InForeground() {
  pid_t foreground = tcgetpgrp(TerminalHandle);
  return foreground < 0 || foreground == getpgrp();
}

// Sets the terminal's mode with SIGTTOU held off: the system then never stops the
// tool for it, also in the background (where the callers leave the terminal alone
// unless it is still in the tool's key mode). Safe in a signal handler.
int SetModeWithoutStop(const termios& mode, int when = TCSANOW) {
  sigset_t ttou, previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &previous);
  int result = tcsetattr(TerminalHandle, when, &mode);
  int error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return result;
}

// Key mode on top of the terminal's mode as it is now, which is the one put back.
// Safe in a signal handler; the callers hold the ending signals off. The flag is off
// while the copies are made and on before the mode is set, with signal fences
// between, so a handler that cuts in (a stop sent with kill, which is let in here)
// sees either no key mode of ours or whole copies. On before the set, a stop that
// comes just as the set succeeds still puts the mode back and takes it afresh, and
// one that comes earlier puts back the very mode the terminal has (and from the
// background, where the terminal does not hold the key mode, touches nothing).
// `when` is TCSANOW, or TCSAFLUSH to drop the input typed so far in the same step, so
// that every byte typed once key mode is on is read.
int EnterKeyModeFrom(const termios& current, int when) {
  KeyModeOn = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  ModeBeforeKeys = current;
  KeysSet = current;
  KeysSet.c_lflag &= ~kLineFlags;
  KeysSet.c_iflag &= ~kInputFlags;
  KeysSet.c_cc[VMIN] = 1;
  KeysSet.c_cc[VTIME] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  KeyModeOn = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (SetModeWithoutStop(KeysSet, when) != 0) {
    // Refused whole: the terminal's mode is as it was.
    KeyModeOn = 0;
    return kErrorGeneralFailure;
  }
  // As the terminal holds it, which a driver may have adjusted: what a later look
  // compares with. Unread, the mode as set is the best there is.
  if (termios held{}; tcgetattr(TerminalHandle, &held) == 0) KeysSet = held;
  return 0;
}

// Whether the system stops a background tool that sets the terminal's mode: not
// when SIGTTOU is ignored (since the start) or held off, when it lets the set through.
bool BackgroundSetsStop() {
  struct sigaction ttou {};
  sigset_t held;
  if (sigaction(SIGTTOU, nullptr, &ttou) != 0 || pthread_sigmask(SIG_SETMASK, nullptr, &held) != 0) return false;
  return ttou.sa_handler != SIG_IGN && !sigismember(&held, SIGTTOU);
}

// A background tool may not set the terminal's mode: the system stops it (SIGTTOU)
// until it is brought to the foreground. That stop comes here, in setting the mode
// the terminal has, with every signal open, so that a stopped tool can still be
// ended (`kill %1`) and leaves the terminal alone. Key mode is then set with the
// signals held off, SIGTTOU too.
int WaitForTheTerminal() {
  for (;;) {
    termios current{};
    if (tcgetattr(TerminalHandle, &current) != 0) return kErrorGeneralFailure;
    int result;
    do {
      result = tcsetattr(TerminalHandle, TCSANOW, &current);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return kErrorGeneralFailure;  // a background group nobody can continue: EIO
    if (InForeground() || !BackgroundSetsStop()) return 0;
  }
}

// Key mode, once the terminal is the tool's; the key wait begins with it.
int EnterKeyMode(bool discard_typed_ahead) {
  for (;;) {
    if (int error = WaitForTheTerminal()) return error;
    sigset_t mask = BlockAsynchronousSignals();
    // Put in the background again just now: wait once more, with the signals open.
    if (!InForeground() && BackgroundSetsStop()) {
      RestoreSignalMask(mask);
      continue;
    }
    KeyAwaited = 1;
    // TCSAFLUSH drops only what the line discipline holds; bytes the terminal has
    // taken but not yet passed on to it would survive into key mode. tcflush drops
    // those too, and TCSAFLUSH below whatever comes in between. Here the terminal is
    // the tool's, so neither stops it.
    if (discard_typed_ahead && tcflush(TerminalHandle, TCIFLUSH) != 0) {
      RestoreSignalMask(mask);
      return kErrorGeneralFailure;
    }
    termios current{};
    int error = tcgetattr(TerminalHandle, &current) == 0
                    ? EnterKeyModeFrom(current, discard_typed_ahead ? TCSAFLUSH : TCSANOW)
                    : kErrorGeneralFailure;
    RestoreSignalMask(mask);
    return error;
  }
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
  int error = EnterKeyMode(discard_typed_ahead);
  if (error == 0) error = WaitInKeyMode(key);
  sigset_t mask = BlockAsynchronousSignals();
  KeyAwaited = 0;
  RestoreTerminal();
  RestoreSignalMask(mask);
  return error;
}

int DialogueTerminalBesides(int output_handle) {
  if (OpenTerminal() != 0) return -1;
  // Only the controlling terminal tells its session: standard output is the key's
  // terminal exactly when it does.
  // (Its foreground group, which valgrind knows how to ask, unlike the session.)
  if (tcgetpgrp(output_handle) >= 0) return -1;
  return TerminalHandle;
}

void ResumeKeyMode() {
  // In the background the terminal is another job's: key mode waits for the tool to
  // be brought back (a read meanwhile stops it), and the next continue takes it up.
  if (!KeyAwaited || !InForeground()) return;
  termios current{};
  if (tcgetattr(TerminalHandle, &current) != 0) return;
  // Stopped without the hook (SIGSTOP), key mode may have stayed on; if the shell put
  // its own mode in place meanwhile, that mode is the one to put back later.
  if (KeyModeOn && IsKeyMode(current)) return;
  EnterKeyModeFrom(current, TCSANOW);
}

void RestoreTerminal() {
  if (!KeyModeOn) return;
  // From the background the terminal belongs to the foreground job, whose shell has
  // put its own mode in place when the tool stopped: the mode goes back only while
  // the terminal still holds the tool's key mode (no shell took it meanwhile).
  termios current{};
  bool ours = InForeground() || (tcgetattr(TerminalHandle, &current) == 0 && SameMode(current, KeysSet));
  if (ours) SetModeWithoutStop(ModeBeforeKeys);
  KeyModeOn = 0;
}
