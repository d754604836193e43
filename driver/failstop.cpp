#include "driver/failstop.h"

#include <unistd.h>

#include <cstdlib>

#include "driver/checksites.h"
#include "driver/consolefile.h"
#include "driver/stopline.h"
#include "platform/committer.h"
#include "platform/diskhelper.h"
#include "platform/files.h"
#include "platform/flushers.h"
#include "platform/partialwork.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace {

constexpr int kInterruptStatus = 255;
constexpr CheckSite kSiteLastWriteOut = CheckSiteNamed("last console write-out");
constexpr CheckSite kSiteHelperWriteBack = CheckSiteNamed("disk helper write-back");
constexpr CheckSite kSiteHelperFlush = CheckSiteNamed("disk helper flush");

// The steps every end shares: the disk helper, the committer and the flushers stopped
// before anything else, so none runs on while the process ends (the committer first
// finishes the file it is putting in place, so that the flushers' end makes the
// directory's flush that its rename is owed); the console buffer
// written out (failures ignored, the run is ending anyway), then, with the signals
// held off so that none can turn this end into another, the hooks removed and the
// terminal as it was. The signals stay held until the process is gone.
void CloseDown() {
  StopHelper();
  HaltCommitter(false);
  StopFlushers();
  EndCommitter();
  ConsoleWriteOut();  // the run ends whatever this gives
  HoldSignalsToTheEnd();
  RemoveInterruptHooks();
  RestoreTerminal();
}

void AppendHex4(RunErrorText& text, uint16_t value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) text.Bytes[text.Size++] = kDigits[(value >> shift) & 0xF];
}

void AppendText(RunErrorText& text, std::string_view part) {
  for (char c : part) text.Bytes[text.Size++] = c;
}

}  // namespace

RunErrorText RunErrorMessage(int error_number, CheckSite site) {
  unsigned low_byte = static_cast<unsigned>(error_number) & 0xFF;
  RunErrorText text{};
  AppendText(text, "Runtime error ");
  text.Bytes[text.Size++] = static_cast<char>('0' + low_byte / 100);
  text.Bytes[text.Size++] = static_cast<char>('0' + low_byte / 10 % 10);
  text.Bytes[text.Size++] = static_cast<char>('0' + low_byte % 10);
  AppendText(text, " at ");
  AppendHex4(text, site.Segment);
  AppendText(text, ":");
  AppendHex4(text, site.Offset);
  AppendText(text, ".\r\n");
  return text;
}

namespace {

void (*BeforeFailureStop)(bool again) = nullptr;
// How many times the hook has begun for this stop: once for the failure, once more
// for a failure within it.
int HookRuns = 0;
bool InBeforeFailureStop = false;

}  // namespace

void SetBeforeFailureStop(void (*hook)(bool again)) { BeforeFailureStop = hook; }

void RunError(int error_number, CheckSite site) {
  const bool again = InBeforeFailureStop;
  if (BeforeFailureStop != nullptr && HookRuns < (again ? 2 : 1)) {
    const NotedEntry noted = EntryNoted();
    ++HookRuns;
    InBeforeFailureStop = true;
    BeforeFailureStop(again);
    InBeforeFailureStop = false;
    BeforeFailureStop = nullptr;
    NoteEntryAgain(noted);
  }
  CloseDown();
  WriteStopLine(error_number, site);
  // Straight to the handle, past the console buffer; nothing can be done if it fails.
  RunErrorText message = RunErrorMessage(error_number, site);
  OsWriteAll(STDOUT_FILENO, message.Bytes, message.Size, HandleKind::Other);
  std::exit(error_number & 0xFF);
}

void NormalEnd() {
  CheckResult(ConsoleWriteOut(), kSiteLastWriteOut);
  CloseDown();
  std::exit(0);
}

void InterruptEnd() {
  CloseDown();
  OsRemoveNamedWorkFile();
  OsRemoveOldTextNamed();
  std::exit(kInterruptStatus);
}

void CheckResult(int error_number, CheckSite site) {
  if (InterruptPending) InterruptEnd();
  // An error the disk helper met came first, and stops the run at the site of the
  // helper's step that met it, whichever check comes to it: the location names the
  // step that failed, and never depends on timing.
  if (HelperFailure carried = HelperError(); carried.Error != 0 && !InBeforeFailureStop) {
    RunError(carried.Error, carried.Step == HelperStep::Flush ? kSiteHelperFlush : kSiteHelperWriteBack);
  }
  if (error_number != 0) RunError(error_number, site);
}
