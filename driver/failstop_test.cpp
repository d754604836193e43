#include "driver/failstop.h"

#include <gtest/gtest.h>

TEST(RunErrorMessage, ThreeDigitsAndUpperCaseHexLocation) {
  EXPECT_EQ(RunErrorMessage(2, {0x000A, 0x4F}), "Runtime error 002 at 000A:004F.\r\n");
  EXPECT_EQ(RunErrorMessage(101, {0x0A4F, 0xBEEF}), "Runtime error 101 at 0A4F:BEEF.\r\n");
  EXPECT_EQ(RunErrorMessage(203, {0xFFFF, 0}), "Runtime error 203 at FFFF:0000.\r\n");
  // Only the low 8 bits of the number are shown, as the exit status keeps them.
  EXPECT_EQ(RunErrorMessage(0x1FF, {1, 1}), "Runtime error 255 at 0001:0001.\r\n");
}
