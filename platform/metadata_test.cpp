#include "platform/metadata.h"

#include <gtest/gtest.h>

// Whoever falls out of the owner's or the group's class through the replacement
// keeps no more than that class had: nobody gains access, nobody loses what all had.
TEST(KeptMode, NobodyGainsAccessWhenOwnerOrGroupCannotBeKept) {
  struct Case { mode_t Source; bool OwnerKept, GroupKept; mode_t Kept; };
  const Case cases[] = {
      {04755, true, true, 04755},  {02664, true, true, 02664},
      // The group can't be kept: the old group is among the others.
      {0664, true, false, 0644},   {0604, true, false, 0600},
      {0666, true, false, 0666},   {02640, true, false, 0600},
      // The owner can't be kept: the old owner is in the group or among the others.
      {0066, false, true, 0000},   {0664, false, true, 0664},
      {0466, false, true, 0444},   {04755, false, true, 0755},
      {0606, false, true, 0606},
      // Neither: both rules.
      {0066, false, false, 0000},  {0674, false, false, 0644},
      {0666, false, false, 0666},  {0460, false, false, 0400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeptMode(c.Source, c.OwnerKept, c.GroupKept), c.Kept)
        << std::oct << c.Source << " owner kept " << c.OwnerKept << " group kept " << c.GroupKept;
  }
}
