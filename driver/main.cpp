// Entry point of tovrek.
#include <new>

#include "driver/checksites.h"
#include "driver/driver.h"
#include "driver/failstop.h"
#include "platform/errors.h"

namespace {

constexpr CheckSite kSiteOutOfMemory = CheckSiteNamed("out of memory");

// Any request for memory that can't be met (a line or a name too large for what is
// left) stops the run like a failed operation; the stop itself needs no memory.
void StopForWantOfMemory() { RunError(kErrorOutOfMemory, kSiteOutOfMemory); }

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(StopForWantOfMemory);
  RunTovrek(argc, argv);
}
