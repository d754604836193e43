#include "platform/keydecode.h"

#include <gtest/gtest.h>

#include <string>

TEST(DecodeKeyBytes, CompleteSequencesGiveTheirKeys) {
  struct Case { std::string Bytes; uint8_t Character, ScanCode; };
  const Case cases[] = {
      {"a", 'a', 0},
      {"\r", '\r', 0},
      {"\x03", 0x03, 0},
      {std::string(1, '\0'), 0, 0x03},
      {"\x1BOP", 0, 0x3B},          // F1, xterm
      {"\x1B[11~", 0, 0x3B},        // F1, rxvt
      {"\x1B[[A", 0, 0x3B},         // F1, Linux console
      {"\x1B[[E", 0, 0x3F},         // F5, Linux console
      {"\x1B[21~", 0, 0x44},        // F10
      {"\x1B[23~", 0, 0x85},        // F11
      {"\x1B[24;5~", 0, 0x8A},      // Ctrl+F12
      {"\x1B[17;2~", 0, 0x59},      // Shift+F6, xterm
      {"\x1B[32~", 0, 0x59},        // Shift+F6, Linux console
      {"\x1B[25~", 0, 0x54},        // Shift+F1, Linux console
      {"\x1B[1;3R", 0, 0x6A},       // Alt+F3
      {"\x1B[18;3~", 0, 0x6E},      // Alt+F7
      {"\x1B[1;5P", 0, 0x5E},       // Ctrl+F1
      {"\x1B[15;7~", 0, 0x6C},      // Ctrl+Alt+F5: Alt wins
      {"\x1B" "2", 0, 0x79},        // Alt+2
      {"\x1B" "0", 0, 0x81},        // Alt+0
      {"\x1Bq", 0, 0x10},           // Alt+Q
      {"\x1B" "A", 0, 0x1E},        // Alt+Shift+A
      {"\x1Bz", 0, 0x2C},           // Alt+Z
      {"\x1B[A", 0, 0x48},          // Up
      {"\x1BOA", 0, 0x48},          // Up, application mode
      {"\x1B[1;5D", 0, 0x73},       // Ctrl+Left
      {"\x1B[1;2C", 0, 0x4D},       // Shift+Right is Right
      {"\x1B[H", 0, 0x47},          // Home
      {"\x1B[1~", 0, 0x47},         // Home
      {"\x1B[4~", 0, 0x4F},         // End
      {"\x1B[5~", 0, 0x49},         // PgUp
      {"\x1B[5;5~", 0, 0x84},       // Ctrl+PgUp
      {"\x1B[6;5~", 0, 0x76},       // Ctrl+PgDn
      {"\x1B[2~", 0, 0x52},         // Ins
      {"\x1B[3~", 0, 0x53},         // Del
      {"\x1B[Z", 0, 0x0F},          // Shift+Tab
  };
  for (const Case& c : cases) {
    DecodeResult result = DecodeKeyBytes(c.Bytes, false);
    ASSERT_EQ(result.Status, DecodeStatus::Key) << c.Bytes.substr(1);
    EXPECT_EQ(result.Consumed, c.Bytes.size()) << c.Bytes.substr(1);
    EXPECT_EQ(result.Key.Character, c.Character) << c.Bytes.substr(1);
    EXPECT_EQ(result.Key.ScanCode, c.ScanCode) << c.Bytes.substr(1);
  }
}

TEST(DecodeKeyBytes, PrefixesWaitUnlessTheInputPaused) {
  for (std::string prefix : {"\x1B", "\x1B[", "\x1BO", "\x1B[1", "\x1B[1;", "\x1B[["}) {
    EXPECT_EQ(DecodeKeyBytes(prefix, false).Status, DecodeStatus::NeedMore) << prefix.substr(1);
  }
  DecodeResult escape = DecodeKeyBytes("\x1B", true);
  EXPECT_EQ(escape.Status, DecodeStatus::Key);
  EXPECT_EQ(escape.Key.Character, 0x1B);
  DecodeResult alt_bracket = DecodeKeyBytes("\x1B[", true);
  EXPECT_EQ(alt_bracket.Status, DecodeStatus::Key);
  EXPECT_EQ(alt_bracket.Key.ScanCode, 0x1A);
  DecodeResult cut_off = DecodeKeyBytes("\x1B[1;5", true);
  EXPECT_EQ(cut_off.Status, DecodeStatus::NoKey);
  EXPECT_EQ(cut_off.Consumed, 5u);
}

TEST(DecodeKeyBytes, UnknownSequencesAreSwallowedWhole) {
  struct Case { std::string Bytes; size_t Consumed; };
  const Case cases[] = {
      {"\x1B[99~y", 5}, {"\x1B[?25hy", 6}, {"\x1B[1;5Xy", 6}, {"\x1B[[Zy", 4},
      {"\x1B\x80y", 2}, {"\x1B[1\x1B[A", 3},
  };
  for (const Case& c : cases) {
    DecodeResult result = DecodeKeyBytes(c.Bytes, false);
    EXPECT_EQ(result.Status, DecodeStatus::NoKey) << c.Bytes.substr(1);
    EXPECT_EQ(result.Consumed, c.Consumed) << c.Bytes.substr(1);
  }
}

TEST(DecodeKeyBytes, TakesOnlyTheFirstKey) {
  DecodeResult result = DecodeKeyBytes("\x1BOPy", false);
  EXPECT_EQ(result.Status, DecodeStatus::Key);
  EXPECT_EQ(result.Consumed, 3u);
  EXPECT_EQ(DecodeKeyBytes("yn", false).Consumed, 1u);
}
