// Turns a key event of the Windows console (virtual key, scan code, character and
// the state of the modifier keys) into what the PC keyboard service reports: a
// character code with its scan code, or character 0 with the scan code of an
// extended key, the shifted, Ctrl and Alt forms with their own codes.
#pragma once

#include <cstdint>

#include "platform/keydecode.h"

// The console's bits of the modifier state, as a key event carries them.
enum ConsoleKeyState : uint32_t {
  kRightAltPressed = 0x01,
  kLeftAltPressed = 0x02,
  kRightCtrlPressed = 0x04,
  kLeftCtrlPressed = 0x08,
  kShiftPressed = 0x10,
};

struct ConsoleKeyEvent {
  bool Down = true;
  uint16_t VirtualKey = 0;
  uint16_t ScanCode = 0;
  // The key's character in code page 865; HasCharacter is false for a key that gives
  // none (or one that code page has no byte for).
  bool HasCharacter = false;
  uint8_t Character = 0;
  uint32_t State = 0;
};

// False when the event gives no key: a key let go, a modifier key alone, a key that
// gives neither a character nor an extended code.
bool KeyFromConsoleEvent(const ConsoleKeyEvent& event, KeyPair& key);
