#include "driver/keyreader.h"

#include "driver/checksites.h"
#include "driver/failstop.h"
#include "platform/terminal.h"

uint8_t PendingScanCode = 0;

namespace {
constexpr CheckSite kSiteTerminalKey = CheckSiteNamed("terminal key");
// Keys come from the terminal for the one question, after it is on the screen; what
// was typed before that (in a pause before the run, say) must not answer it.
bool FirstKeyOfTheRun = true;
}

uint8_t ReadKey(const KeySource& source) {
  uint8_t taken = PendingScanCode;
  PendingScanCode = 0;
  if (taken != 0) return taken;
  KeyPair key = source();
  if (key.Character != 0) return key.Character;
  PendingScanCode = key.ScanCode;
  if (key.ScanCode != 0) return 0;
  return 3;  // both codes 0: what the keyboard reports for Ctrl-Break
}

KeyPair WaitForTerminalKey() {
  KeyPair key{0, 0};
  bool discard_typed_ahead = FirstKeyOfTheRun;
  FirstKeyOfTheRun = false;
  int error = TerminalWaitForKey(key, discard_typed_ahead);
  if (error != 0) RunError(error, kSiteTerminalKey);
  return key;
}
