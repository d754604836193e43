// Key events of the Windows console as the PC keyboard service reports them.
#include "platform/consolekeys.h"

#include <array>

namespace {

// Virtual keys of the console's key events.
constexpr uint16_t kVkTab = 0x09, kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12,
                   kVkPause = 0x13, kVkCapital = 0x14, kVkPrior = 0x21, kVkDelete = 0x2E,
                   kVkLeftWin = 0x5B, kVkApps = 0x5D, kVkF1 = 0x70, kVkF12 = 0x7B,
                   kVkNumLock = 0x90, kVkScroll = 0x91, kVkLeftShift = 0xA0,
                   kVkRightMenu = 0xA5, kVkOemPlus = 0xBB, kVkOemMinus = 0xBD;

bool IsModifierKey(uint16_t vk) {
  return vk == kVkShift || vk == kVkControl || vk == kVkMenu || vk == kVkCapital ||
         vk == kVkNumLock || vk == kVkScroll || vk == kVkPause ||
         (vk >= kVkLeftWin && vk <= kVkApps) || (vk >= kVkLeftShift && vk <= kVkRightMenu);
}

struct Codes {
  uint8_t Plain, Shift, Ctrl, Alt;
};

// F1 to F12: each block of ten, then F11 and F12 apart, as the keyboard service
// numbers them.
Codes FunctionKeyCodes(unsigned index) {
  if (index < 10) {
    uint8_t i = static_cast<uint8_t>(index);
    return {static_cast<uint8_t>(0x3B + i), static_cast<uint8_t>(0x54 + i),
            static_cast<uint8_t>(0x5E + i), static_cast<uint8_t>(0x68 + i)};
  }
  uint8_t i = static_cast<uint8_t>(index - 10);
  return {static_cast<uint8_t>(0x85 + i), static_cast<uint8_t>(0x87 + i),
          static_cast<uint8_t>(0x89 + i), static_cast<uint8_t>(0x8B + i)};
}

// The cursor and editing keys from PgUp (21h) to Del (2Eh) in virtual-key order;
// Shift gives the plain code. 0: a virtual key in the range that is none of them.
constexpr std::array<Codes, 14> kEditKeys = {{
    {0x49, 0x49, 0x84, 0x99},  // PgUp
    {0x51, 0x51, 0x76, 0xA1},  // PgDn
    {0x4F, 0x4F, 0x75, 0x9F},  // End
    {0x47, 0x47, 0x77, 0x97},  // Home
    {0x4B, 0x4B, 0x73, 0x9B},  // Left
    {0x48, 0x48, 0x8D, 0x98},  // Up
    {0x4D, 0x4D, 0x74, 0x9D},  // Right
    {0x50, 0x50, 0x91, 0xA0},  // Down
    {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},  // Select, Print, Execute, PrtSc
    {0x52, 0x52, 0x92, 0xA2},  // Ins
    {0x53, 0x53, 0x93, 0xA3},  // Del
}};

// Alt wins over Ctrl, Ctrl over Shift, as on the PC keyboard.
uint8_t Pick(const Codes& codes, uint32_t state) {
  if (state & (kLeftAltPressed | kRightAltPressed)) return codes.Alt;
  if (state & (kLeftCtrlPressed | kRightCtrlPressed)) return codes.Ctrl;
  if (state & kShiftPressed) return codes.Shift;
  return codes.Plain;
}

// The letter's key on the PC keyboard's rows, for an event that carries no scan code.
uint8_t LetterScan(uint16_t vk) {
  constexpr char kRows[] = "QWERTYUIOP\0ASDFGHJKL\0ZXCVBNM";
  constexpr uint8_t kRowStarts[] = {0x10, 0x1E, 0x2C};
  unsigned row = 0, column = 0;
  for (char c : kRows) {
    if (c == '\0') {
      ++row;
      column = 0;
      continue;
    }
    if (static_cast<uint16_t>(c) == vk) return static_cast<uint8_t>(kRowStarts[row] + column);
    ++column;
  }
  return 0;
}

// Alt with a key that is no function or editing key: the digits and - and = have
// codes of their own, Tab too; every other key gives its own scan code.
uint8_t AltKeyScan(const ConsoleKeyEvent& event) {
  uint16_t vk = event.VirtualKey;
  if (vk >= '1' && vk <= '9') return static_cast<uint8_t>(0x78 + (vk - '1'));
  if (vk == '0') return 0x81;
  if (vk == kVkOemMinus) return 0x82;
  if (vk == kVkOemPlus) return 0x83;
  if (vk == kVkTab) return 0xA5;
  if (event.ScanCode != 0 && event.ScanCode < 0x80) return static_cast<uint8_t>(event.ScanCode);
  if (vk >= 'A' && vk <= 'Z') return LetterScan(vk);
  return 0;
}

}  // namespace

bool KeyFromConsoleEvent(const ConsoleKeyEvent& event, KeyPair& key) {
  if (!event.Down || IsModifierKey(event.VirtualKey)) return false;
  const uint16_t vk = event.VirtualKey;
  if (vk >= kVkF1 && vk <= kVkF12) {
    key = {0, Pick(FunctionKeyCodes(vk - kVkF1), event.State)};
    return true;
  }
  if (vk >= kVkPrior && vk <= kVkDelete) {
    uint8_t scan = Pick(kEditKeys[vk - kVkPrior], event.State);
    if (scan == 0) return false;
    key = {0, scan};
    return true;
  }
  const bool alt = (event.State & (kLeftAltPressed | kRightAltPressed)) != 0;
  const bool ctrl = (event.State & (kLeftCtrlPressed | kRightCtrlPressed)) != 0;
  // Alt with Ctrl is AltGr on many keyboards: its character ("@" from AltGr+2) stays.
  if (alt && !(ctrl && event.HasCharacter)) {
    uint8_t scan = AltKeyScan(event);
    if (scan == 0) return false;
    key = {0, scan};
    return true;
  }
  if (!event.HasCharacter) return false;
  key = {event.Character, static_cast<uint8_t>(event.ScanCode < 0x100 ? event.ScanCode : 0)};
  return true;
}
