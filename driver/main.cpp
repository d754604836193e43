// Entry point of tovrek.
#include <new>

#include "driver/driver.h"
#include "driver/failstop.h"
#include "platform/errors.h"

namespace {
constexpr CheckSite kSiteOutOfMemory{kSegmentDriver, 0x00FF};
}

int main(int argc, char** argv) {
  try {
    RunTovrek(argc, argv);
  } catch (const std::bad_alloc&) {
    // A line or name too large for the memory left: stop like any failed request.
    RunError(kErrorOutOfMemory, kSiteOutOfMemory);
  }
}
