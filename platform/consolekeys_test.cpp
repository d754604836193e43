#include "platform/consolekeys.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kShift = kShiftPressed, kCtrl = kLeftCtrlPressed, kAlt = kLeftAltPressed,
                   kAltGr = kRightAltPressed | kLeftCtrlPressed;

struct EventCase {
  const char* What;
  uint16_t VirtualKey;
  uint16_t ScanCode;
  int Character;  // -1: none
  uint32_t State;
  bool GivesKey;
  uint8_t KeyCharacter, KeyScanCode;
};

ConsoleKeyEvent EventOf(const EventCase& c, bool down = true) {
  ConsoleKeyEvent event;
  event.Down = down;
  event.VirtualKey = c.VirtualKey;
  event.ScanCode = c.ScanCode;
  event.HasCharacter = c.Character >= 0;
  event.Character = static_cast<uint8_t>(c.Character < 0 ? 0 : c.Character);
  event.State = c.State;
  return event;
}

TEST(ConsoleKeys, EventsGiveTheKeyboardServicesCodes) {
  const EventCase cases[] = {
      {"j", 'J', 0x24, 'j', 0, true, 'j', 0x24},
      {"J with Shift", 'J', 0x24, 'J', kShift, true, 'J', 0x24},
      {"Enter", 0x0D, 0x1C, '\r', 0, true, '\r', 0x1C},
      {"Ctrl-C as a character", 'C', 0x2E, 3, kCtrl, true, 3, 0x2E},
      {"ae in code page 865", 0xDE, 0x28, 0x91, 0, true, 0x91, 0x28},
      {"F1", 0x70, 0x3B, -1, 0, true, 0, 0x3B},
      {"F10", 0x79, 0x44, -1, 0, true, 0, 0x44},
      {"Shift+F6", 0x75, 0x40, -1, kShift, true, 0, 0x59},
      {"Ctrl+F1", 0x70, 0x3B, -1, kCtrl, true, 0, 0x5E},
      {"Alt+F3", 0x72, 0x3D, -1, kAlt, true, 0, 0x6A},
      {"Alt+F7", 0x76, 0x41, -1, kAlt, true, 0, 0x6E},
      {"Alt wins over Ctrl and Shift", 0x70, 0x3B, -1, kAlt | kCtrl | kShift, true, 0, 0x68},
      {"F11", 0x7A, 0x57, -1, 0, true, 0, 0x85},
      {"Shift+F12", 0x7B, 0x58, -1, kShift, true, 0, 0x88},
      {"Ctrl+F11", 0x7A, 0x57, -1, kCtrl, true, 0, 0x89},
      {"Alt+F12", 0x7B, 0x58, -1, kAlt, true, 0, 0x8C},
      {"Home", 0x24, 0x47, -1, 0, true, 0, 0x47},
      {"Up", 0x26, 0x48, -1, 0, true, 0, 0x48},
      {"Shift+Up as Up", 0x26, 0x48, -1, kShift, true, 0, 0x48},
      {"PgUp", 0x21, 0x49, -1, 0, true, 0, 0x49},
      {"Left", 0x25, 0x4B, -1, 0, true, 0, 0x4B},
      {"Right", 0x27, 0x4D, -1, 0, true, 0, 0x4D},
      {"End", 0x23, 0x4F, -1, 0, true, 0, 0x4F},
      {"Down", 0x28, 0x50, -1, 0, true, 0, 0x50},
      {"PgDn", 0x22, 0x51, -1, 0, true, 0, 0x51},
      {"Ins", 0x2D, 0x52, -1, 0, true, 0, 0x52},
      {"Del", 0x2E, 0x53, -1, 0, true, 0, 0x53},
      {"Ctrl+Home", 0x24, 0x47, -1, kCtrl, true, 0, 0x77},
      {"Ctrl+PgUp", 0x21, 0x49, -1, kCtrl, true, 0, 0x84},
      {"Ctrl+Left", 0x25, 0x4B, -1, kCtrl, true, 0, 0x73},
      {"Ctrl+Right", 0x27, 0x4D, -1, kCtrl, true, 0, 0x74},
      {"Ctrl+End", 0x23, 0x4F, -1, kCtrl, true, 0, 0x75},
      {"Ctrl+PgDn", 0x22, 0x51, -1, kCtrl, true, 0, 0x76},
      {"Alt+1", '1', 0x02, '1', kAlt, true, 0, 0x78},
      {"Alt+2", '2', 0x03, '2', kAlt, true, 0, 0x79},
      {"Alt+9", '9', 0x0A, '9', kAlt, true, 0, 0x80},
      {"Alt+0", '0', 0x0B, '0', kAlt, true, 0, 0x81},
      {"Alt+Q", 'Q', 0x10, 'q', kAlt, true, 0, 0x10},
      {"Alt+A", 'A', 0x1E, 'a', kAlt, true, 0, 0x1E},
      {"Alt+Z without a scan code", 'Z', 0, 'z', kAlt, true, 0, 0x2C},
      {"Alt+M without a scan code", 'M', 0, 'm', kAlt, true, 0, 0x32},
      {"Alt+Enter", 0x0D, 0x1C, '\r', kAlt, true, 0, 0x1C},
      {"AltGr+2 stays a character", '2', 0x03, '@', kAltGr, true, '@', 0x03},
      {"Shift alone", 0x10, 0x2A, -1, kShift, false, 0, 0},
      {"Ctrl alone", 0x11, 0x1D, -1, kCtrl, false, 0, 0},
      {"Alt alone", 0x12, 0x38, -1, kAlt, false, 0, 0},
      {"Caps Lock", 0x14, 0x3A, -1, 0, false, 0, 0},
      {"left Windows key", 0x5B, 0x5B, -1, 0, false, 0, 0},
      {"a character code page 865 lacks", 'X', 0x2D, -1, 0, false, 0, 0},
      {"Print Screen", 0x2C, 0x37, -1, 0, false, 0, 0},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.What);
    KeyPair key{0xEE, 0xEE};
    ASSERT_EQ(KeyFromConsoleEvent(EventOf(c), key), c.GivesKey);
    if (!c.GivesKey) continue;
    EXPECT_EQ(key.Character, c.KeyCharacter);
    EXPECT_EQ(key.ScanCode, c.KeyScanCode);
    // The same key let go gives nothing.
    EXPECT_FALSE(KeyFromConsoleEvent(EventOf(c, false), key));
  }
}

}  // namespace
