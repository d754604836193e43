#include "driver/failstop.h"

#include <gtest/gtest.h>

#include "driver/checksites.h"

TEST(RunErrorMessage, ThreeDigitsAndUpperCaseHexLocation) {
  EXPECT_EQ(RunErrorMessage(2, {0x000A, 0x4F}).View(), "Runtime error 002 at 000A:004F.\r\n");
  EXPECT_EQ(RunErrorMessage(101, {0x0A4F, 0xBEEF}).View(), "Runtime error 101 at 0A4F:BEEF.\r\n");
  EXPECT_EQ(RunErrorMessage(203, {0xFFFF, 0}).View(), "Runtime error 203 at FFFF:0000.\r\n");
  // Only the low 8 bits of the number are shown, as the exit status keeps them.
  EXPECT_EQ(RunErrorMessage(0x1FF, {1, 1}).View(), "Runtime error 255 at 0001:0001.\r\n");
}

TEST(CheckSites, TheDistinctnessCheckCatchesSharedLocations) {
  constexpr CheckSiteEntry kShared[] = {{"a", 1, 0x0001}, {"b", 1, 0x0001}};
  constexpr CheckSiteEntry kRowOverlap[] = {{"a", 1, 0x0010, 4}, {"b", 1, 0x0013}};
  constexpr CheckSiteEntry kSameName[] = {{"a", 1, 0x0001}, {"a", 2, 0x0001}};
  constexpr CheckSiteEntry kPastTheSegment[] = {{"a", 1, 0xFFFF, 2}};
  constexpr CheckSiteEntry kApart[] = {{"a", 1, 0x0010, 3}, {"b", 1, 0x0013}, {"c", 2, 0x0010}};
  static_assert(!CheckSitesAreDistinct(kShared));
  static_assert(!CheckSitesAreDistinct(kRowOverlap));
  static_assert(!CheckSitesAreDistinct(kSameName));
  static_assert(!CheckSitesAreDistinct(kPastTheSegment));
  static_assert(CheckSitesAreDistinct(kApart));
  constexpr CheckSite kThird = CheckSiteNamed("start-up line", 2);
  EXPECT_EQ(kThird.Segment, kSegmentDriver);
  EXPECT_EQ(kThird.Offset, 0x0103);
}
