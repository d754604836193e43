#include "convert/inflight.h"

#include <deque>

#include "convert/convert.h"
#include "driver/checksites.h"
#include "driver/console.h"
#include "driver/failstop.h"
#include "driver/heldoutput.h"
#include "platform/files.h"
#include "platform/flushers.h"

int CurrentUnnamedWork = -1;

// Each file in flight holds at most three jobs at once: its data's flush, the
// directory's flush and its source's close.
static_assert(3 * kMostInFlight <= kMostFlushes, "more jobs in flight than the flushers take");

namespace {

constexpr CheckSite kSiteCloseSource = CheckSiteNamed("close source");
constexpr CheckSite kSiteSyncWork = CheckSiteNamed("flush work file");
constexpr CheckSite kSiteLinkWork = CheckSiteNamed("link work file");
constexpr CheckSite kSiteWorkStillNamed = CheckSiteNamed("work file still named");
constexpr CheckSite kSiteCloseWork = CheckSiteNamed("close changed work file");
constexpr CheckSite kSiteSourceUnchanged = CheckSiteNamed("source unchanged");
constexpr CheckSite kSiteReplace = CheckSiteNamed("replace source");
constexpr CheckSite kSiteChangedEnd = CheckSiteNamed("changed file end line");
constexpr CheckSite kSiteSyncDirectory = CheckSiteNamed("flush directory");

struct InFlightFile {
  std::string SourceName;
  int SourceHandle = -1;
  FileIdentity Source;
  int WorkHandle = -1;
  FileIdentity Work;
  uint64_t Number = 0;  // in list order among the files sent ahead, from 0
  int FlushTicket = -1;
  bool Replaced = false;
  int DirectoryTicket = -1;
  int CloseTicket = -1;  // the source's close, after the rename
};

std::deque<InFlightFile> InFlight;
uint64_t FilesSent = 0;
// The directory's handle for the flushes after the renames, open while files are in
// flight.
int DirectoryHandle = -1;
// True while files in flight are being finished: a failure then ends the run with
// the files after the failing one dropped.
bool Finishing = false;

// The console's progress: a file is done once renamed, its directory flushed and its
// source closed.
uint64_t DoneStep(const InFlightFile& file) { return file.Number + 1; }

void StepReached(uint64_t step) {
  OutputProgress = step;
  ReleaseHeldOutput();
}

// The work file takes its name and the source's place: with the same checks as a
// work file written under its name, now that its data is on disk.
void Replace(InFlightFile& file) {
  const std::string work_name(kWorkFileName);
  CheckResult(FlushWait(file.FlushTicket), kSiteSyncWork);
  file.FlushTicket = -1;
  CheckResult(OsLinkUnnamed(file.WorkHandle, work_name), kSiteLinkWork);
  CheckResult(OsCheckStillNamed(work_name, file.Work), kSiteWorkStillNamed);
  int error = OsClose(file.WorkHandle);
  file.WorkHandle = -1;
  CheckResult(error, kSiteCloseWork);
  CheckResult(OsCheckSourceUnchanged(file.SourceHandle, file.SourceName, file.Source),
              kSiteSourceUnchanged);
  int replaced = OsReplace(work_name, file.SourceName);
  if (replaced == 0) {
    file.Replaced = true;
    // The source, still open, is closed by a flusher: its last close frees the old text.
    file.CloseTicket = FlushStart(file.SourceHandle, FlushKind::Close);
    file.SourceHandle = -1;
    // The rename holds after a power cut once the directory is on disk: before the
    // next file is reported and before the run ends, however it ends. The flush is
    // under way before any check, so an interrupt that came meanwhile ends the run
    // only after it (the flushers finish a directory's flush at every end).
    if (kFlushesToDisk) {
      int opened = DirectoryHandle < 0 ? OsOpenCurrentDirectory(DirectoryHandle) : 0;
      if (opened == 0) file.DirectoryTicket = FlushStart(DirectoryHandle, FlushKind::Directory);
      CheckResult(opened, kSiteSyncDirectory);
    }
  }
  CheckResult(replaced, kSiteReplace);
}

// A file is done once its directory is flushed and its source closed.
bool Done(const InFlightFile& file) {
  return (file.DirectoryTicket < 0 || FlushFinished(file.DirectoryTicket)) &&
         FlushFinished(file.CloseTicket);
}

void TakeDone(InFlightFile& file) {
  if (file.DirectoryTicket >= 0) {
    int error = FlushWait(file.DirectoryTicket);
    file.DirectoryTicket = -1;
    CheckResult(error, kSiteSyncDirectory);
  }
  int error = FlushWait(file.CloseTicket);
  file.CloseTicket = -1;
  CheckResult(error, kSiteCloseSource);
}

}  // namespace

void SendAhead(const std::string& source_name, int source_handle, const FileIdentity& source,
               int work_handle, const FileIdentity& work) {
  InFlightFile file;
  file.SourceName = source_name;
  file.SourceHandle = source_handle;
  file.Source = source;
  file.WorkHandle = work_handle;
  file.Work = work;
  file.Number = FilesSent++;
  CurrentUnnamedWork = -1;
  file.FlushTicket = FlushStart(work_handle, FlushKind::Data);
  InFlight.push_back(file);
  // The empty line after the file, and all that follows, wait until it is done.
  OutputGate = DoneStep(file);
  ConsoleWriteLine(kSiteChangedEnd, {});
  MakeRoomForHeldOutput = FinishInFlight;
  MoveOnInFlight(kMostInFlight - 1);
}

void MoveOnInFlight(size_t keep) {
  bool was_finishing = Finishing;
  Finishing = true;
  while (!InFlight.empty()) {
    InFlightFile& file = InFlight.front();
    NoteEntryFinishing(file.SourceName);
    bool wait = InFlight.size() > keep;
    if (!file.Replaced) {
      if (!wait && !FlushFinished(file.FlushTicket)) break;
      Replace(file);
    }
    if (!wait && !Done(file)) break;
    TakeDone(file);
    uint64_t done = DoneStep(file);
    InFlight.pop_front();
    StepReached(done);
  }
  NoteEntryFinishing({});
  Finishing = was_finishing;
}

void FinishInFlight() {
  MoveOnInFlight(0);
  if (DirectoryHandle >= 0) {
    int error = OsClose(DirectoryHandle);
    DirectoryHandle = -1;
    CheckResult(error, kSiteSyncDirectory);
  }
}

void FinishBeforeFailureOfCurrentFile() {
  if (Finishing) return;  // the failure is an earlier file's: later ones are dropped
  HelperErrorSetAside = true;
  FinishInFlight();
  HelperErrorSetAside = false;
  // What was written of the current file stays under the work file's name; the run
  // is ending with its own failure, so this one is not reported.
  // A link that fails too leaves nothing behind; the run's own failure is the one told.
  if (CurrentUnnamedWork >= 0) OsLinkUnnamed(CurrentUnnamedWork, std::string(kWorkFileName));
}
