#include "textcase/textcase.h"

#include <gtest/gtest.h>

TEST(UpcaseStr, RaisesOnlyAsciiLetters) {
  struct Case { std::string In, Out; };
  const Case cases[] = {
      {"", ""},
      {"[tovrek]1", "[TOVREK]1"},
      {"azAZ", "AZAZ"},
      {"`{@[", "`{@["},  // the neighbours of a..z and A..Z stay
      {"\x91\x9B\x86", "\x91\x9B\x86"},  // æ, ø, å of code page 865
      {std::string("a\0b", 3), std::string("A\0B", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(UpcaseStr(c.In), c.Out) << c.In;
}

TEST(UpcaseStr, LeavesEveryByteFrom80hToFFh) {
  std::string high;
  for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
  EXPECT_EQ(UpcaseStr(high), high);
}
