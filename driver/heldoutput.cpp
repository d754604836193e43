#include "driver/heldoutput.h"

#include <deque>
#include <string>

#include "driver/consolefile.h"
#include "driver/failstop.h"

uint64_t OutputProgress = 0;
uint64_t OutputGate = 0;
void (*MakeRoomForHeldOutput)() = nullptr;

namespace {

struct HeldStatement {
  CheckSite Site;
  uint64_t Gate;
  size_t Length;
};

std::deque<HeldStatement> Held;
std::string HeldBytes;  // the statements' bytes, one after the other
size_t HeldFrom = 0;    // bytes of HeldBytes already written out

}  // namespace

bool OutputMustWait() { return !Held.empty() || OutputProgress < OutputGate; }

void HoldStatement(CheckSite site, std::string_view bytes) {
  Held.push_back({site, OutputGate, bytes.size()});
  HeldBytes.append(bytes);
  if (HeldOutputBytes() > kMostHeldBytes && MakeRoomForHeldOutput != nullptr) MakeRoomForHeldOutput();
}

void ReleaseHeldOutput() {
  while (!Held.empty() && Held.front().Gate <= OutputProgress) {
    HeldStatement statement = Held.front();
    Held.pop_front();
    std::string_view bytes(HeldBytes.data() + HeldFrom, statement.Length);
    HeldFrom += statement.Length;
    CheckResult(ConsoleAppend(bytes), statement.Site);
    if (StandardOutput.Kind == HandleKind::CharacterDevice && StandardOutput.Used > 0) {
      CheckResult(ConsoleWriteOut(), statement.Site);
    }
  }
  if (Held.empty()) {
    HeldBytes.clear();
    HeldFrom = 0;
  }
}

void DropHeldOutput() {
  Held.clear();
  HeldBytes.clear();
  HeldFrom = 0;
}

size_t HeldOutputBytes() { return HeldBytes.size() - HeldFrom; }
