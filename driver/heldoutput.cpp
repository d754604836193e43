#include "driver/heldoutput.h"

#include <deque>
#include <string>

#include "driver/consolefile.h"
#include "driver/failstop.h"

namespace {

// How far the replacements have come, and how far they must have come before the
// statements written now may go out.
uint64_t OutputProgress = 0;
uint64_t OutputGate = 0;

struct HeldStatement {
  CheckSite Site;
  uint64_t Gate;
  size_t Length;
};

std::deque<HeldStatement> Held;
std::string HeldBytes;  // the statements' bytes, one after the other
size_t HeldFrom = 0;    // bytes of HeldBytes already written out

void ReleaseHeldOutput();

}  // namespace

bool OutputMustWait() { return !Held.empty() || OutputProgress < OutputGate; }

void HoldStatement(CheckSite site, std::string_view bytes) {
  Held.push_back({site, OutputGate, bytes.size()});
  HeldBytes.append(bytes);
}

void HoldOutputUntil(uint64_t step) { OutputGate = step; }

void OutputStepReached(uint64_t step) {
  OutputProgress = step;
  ReleaseHeldOutput();
}

namespace {

void ReleaseHeldOutput() {
  if (StandardOutput.Kind == HandleKind::CharacterDevice) {
    // On a terminal each statement would be written out at its end: the statements
    // due go out in one write instead, with the same bytes, and a failure is the
    // statement's whose bytes it stopped in. A write cut short by the console
    // interrupt ends the run as interrupted, as any other check does.
    size_t length = 0, count = 0;
    while (count < Held.size() && Held[count].Gate <= OutputProgress) length += Held[count++].Length;
    if (count > 0) {
      CheckResult(ConsoleWriteOut(), Held.front().Site);
      size_t written = 0;
      int error = OsWriteAll(StandardOutput.Handle, HeldBytes.data() + HeldFrom, length,
                             StandardOutput.Kind, &written);
      if (error != 0) {
        size_t end = 0;
        for (const HeldStatement& statement : Held) {
          end += statement.Length;
          if (end > written) CheckResult(error, statement.Site);
        }
      }
      Held.erase(Held.begin(), Held.begin() + static_cast<std::ptrdiff_t>(count));
      HeldFrom += length;
    }
  }
  while (!Held.empty() && Held.front().Gate <= OutputProgress) {
    HeldStatement statement = Held.front();
    Held.pop_front();
    std::string_view bytes(HeldBytes.data() + HeldFrom, statement.Length);
    HeldFrom += statement.Length;
    CheckResult(ConsoleAppend(bytes), statement.Site);
  }
  if (Held.empty()) {
    HeldBytes.clear();
    HeldFrom = 0;
  }
}

}  // namespace

size_t HeldOutputBytes() { return HeldBytes.size() - HeldFrom; }
