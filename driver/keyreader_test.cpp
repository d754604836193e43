#include "driver/keyreader.h"

#include <gtest/gtest.h>

#include <deque>

#include "driver/driver.h"

namespace {

// A key source that plays back a fixed list of keys and counts how often it was asked.
struct ScriptedKeys {
  std::deque<KeyPair> Keys;
  int Reads = 0;
  KeySource Source() {
    return [this] {
      ++Reads;
      KeyPair key = Keys.front();
      Keys.pop_front();
      return key;
    };
  }
};

constexpr KeyPair Char(char c) { return {static_cast<uint8_t>(c), 0}; }
constexpr KeyPair Extended(uint8_t scan) { return {0, scan}; }

}  // namespace

TEST(ReadKey, ExtendedKeyGivesZeroThenScanCodeFromOneRead) {
  PendingScanCode = 0;
  ScriptedKeys script{{Extended(0x3B), Char('a'), {0, 0}}};
  KeySource source = script.Source();
  EXPECT_EQ(ReadKey(source), 0);
  EXPECT_EQ(ReadKey(source), 0x3B);
  EXPECT_EQ(script.Reads, 1);
  EXPECT_EQ(ReadKey(source), 'a');
  EXPECT_EQ(ReadKey(source), 3);  // both codes 0, as for Ctrl-Break
  EXPECT_EQ(PendingScanCode, 0);
}

TEST(ConfirmationKey, IgnoresOtherKeysAndUpcasesScanCodes) {
  struct Case { const char* What; std::deque<KeyPair> Keys; char Answer; size_t Left; };
  const Case cases[] = {
      {"y", {Char('y')}, 'Y', 0},
      {"j", {Char('j')}, 'J', 0},
      {"n", {Char('n')}, 'N', 0},
      {"upper case", {Char('J')}, 'J', 0},
      {"ignored keys first",
       {Char('x'), Char('\r'), Char('\x1B'), Char('\x03'), Extended(0x3B), {0, 0}, Char('y'),
        Char('n')},
       'Y', 1},
      {"Shift+F6", {Extended(0x59)}, 'Y', 0},
      {"Alt+2", {Extended(0x79)}, 'Y', 0},
      {"Alt+F3", {Extended(0x6A)}, 'J', 0},
      {"Alt+F7", {Extended(0x6E)}, 'N', 0},
      {"F1 then n", {Extended(0x3B), Char('n')}, 'N', 0},
  };
  for (const Case& c : cases) {
    PendingScanCode = 0;
    ScriptedKeys script{c.Keys};
    EXPECT_EQ(ReadConfirmationKey(script.Source()), c.Answer) << c.What;
    EXPECT_EQ(script.Keys.size(), c.Left) << c.What;
  }
}
