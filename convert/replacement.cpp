#include "convert/replacement.h"

#include <algorithm>
#include <deque>

#include "convert/workfile.h"
#include "driver/checksites.h"
#include "driver/console.h"
#include "driver/failstop.h"
#include "driver/stopline.h"
#include "driver/heldoutput.h"
#include "platform/diskhelper.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/flushers.h"
#include "platform/partialwork.h"

namespace {

constexpr CheckSite kSiteOpenSource = CheckSiteNamed("open source");
constexpr CheckSite kSiteCreateWork = CheckSiteNamed("create work file");
constexpr CheckSite kSiteCloseSource = CheckSiteNamed("close source");
constexpr CheckSite kSiteSyncWork = CheckSiteNamed("flush work file");
constexpr CheckSite kSiteLinkWork = CheckSiteNamed("link work file");
constexpr CheckSite kSiteWorkStillNamed = CheckSiteNamed("work file still named");
constexpr CheckSite kSiteCloseWork = CheckSiteNamed("close changed work file");
constexpr CheckSite kSiteSourceUnchanged = CheckSiteNamed("source unchanged");
constexpr CheckSite kSiteReplace = CheckSiteNamed("replace source");
constexpr CheckSite kSiteWorkSwapped = CheckSiteNamed("work file swapped");
constexpr CheckSite kSiteChangedEnd = CheckSiteNamed("changed file end line");
constexpr CheckSite kSiteOpenDirectory = CheckSiteNamed("open directory");
constexpr CheckSite kSiteSyncDirectory = CheckSiteNamed("flush directory");
constexpr CheckSite kSiteSyncDirectoryLast = CheckSiteNamed("flush directory at the end");
constexpr CheckSite kSiteDropOldText = CheckSiteNamed("remove old text");

// At most this many files stay on their way while the next ones are converted.
constexpr size_t kMostOnTheirWay = 6;
// A file on its way holds at most two jobs of the flushers at once (its data's flush,
// or its directory's flush and its source's close), and one more file may be handed
// on before the oldest is waited for.
static_assert(2 * (kMostOnTheirWay + 1) <= kMostFlushes, "more jobs than the flushers take");

struct HandedOnFile {
  std::string SourceName;
  int SourceHandle = -1;
  FileIdentity Source;
  int WorkHandle = -1;
  FileIdentity Work;
  bool WorkNamed = false;  // the work file stands under its name
  uint64_t Step = 0;       // its place among the files handed on, from 1
  int DataTicket = -1;
  bool Replaced = false;
  int DirectoryTicket = -1;
  int CloseTicket = -1;  // the source's close, after the rename
  bool OldTextNamed = false;  // its old text stands under the work file's name
};

std::deque<HandedOnFile> OnTheirWay;
uint64_t FilesHandedOn = 0;
// How many files may stay on their way: none with named work files, else as many as
// the open-file limit leaves room for; none once a handle was missing.
size_t Window = 0;
bool WindowKnown = false;
// The files on their way are being moved on (a failure now is the oldest's), and
// what the console held is being let go (a failure now is the current file's).
bool Moving = false;
bool Releasing = false;
// A work file went since the directory was last flushed.
bool DropSinceFlush = false;
int Directory = -1;
bool HookSet = false;

const std::string& WorkName() {
  static const std::string name(kWorkFileName);
  return name;
}

// Each file being converted holds two handles, and so does each file on its way; one
// more is kept for the handle a listed file is first looked at through.
size_t WindowForRun() {
  if (!WorkFilesUnnamed()) return 0;
  int left = OsHandlesLeft();
  size_t room = left > 1 ? static_cast<size_t>(left - 1) / 2 : 0;
  return std::min(room, kMostOnTheirWay);
}

// The directory's flush after a rename is under way before any check, so an interrupt
// that came meanwhile ends the run only after it (the flushers finish a directory's
// flush at every end).
void StartDirectoryFlush(HandedOnFile& file) {
  int opened = Directory < 0 ? OsRunDirectory(Directory) : 0;
  if (opened == 0) file.DirectoryTicket = FlushStart(Directory, FlushKind::Directory);
  CheckResult(opened, kSiteOpenDirectory);
}

// Step 2 of the order in convert/replacement.h.
void TakeSourcesPlace(HandedOnFile& file) {
  CheckResult(FlushWait(file.DataTicket), kSiteSyncWork);
  file.DataTicket = -1;
  if (!file.WorkNamed) {
    bool taken = false;
    int linked = OsLinkUnnamed(file.WorkHandle, WorkName(), taken);
    if (linked == 0) {
      file.WorkNamed = true;
      OsNoteNamedWorkFile(&WorkName(), &file.Work);
    }
    // Another program's entry under the name is what a work file swapped under its
    // name meets too.
    CheckResult(linked, taken ? kSiteWorkStillNamed : kSiteLinkWork);
  }
  // Only the file written may take the source's place, and it may not replace what
  // another writer added to the source or put under its name while it was read.
  CheckResult(OsCheckStillNamed(WorkName(), file.Work), kSiteWorkStillNamed);
  int closed = OsClose(file.WorkHandle);
  file.WorkHandle = -1;
  CheckResult(closed, kSiteCloseWork);
  CheckResult(OsCheckSourceUnchanged(file.SourceHandle, file.SourceName, file.Source),
              kSiteSourceUnchanged);
  bool swapped = false;
  const bool keep_old_text = OsRunDirectoryUnordered();
  int replaced = OsReplaceChecked(WorkName(), file.SourceName, file.Work, file.Source, keep_old_text, swapped);
  if (replaced == 0) {
    file.Replaced = true;
    file.OldTextNamed = keep_old_text;
    OsNoteNamedWorkFile(nullptr, nullptr);
    if (keep_old_text) OsNoteOldTextNamed(&WorkName(), &file.Source);
    // The source, still open, is closed by a flusher: its last close frees the old text.
    file.CloseTicket = FlushStart(file.SourceHandle, FlushKind::Close);
    file.SourceHandle = -1;
    StartDirectoryFlush(file);
    DropSinceFlush = false;
  }
  CheckResult(replaced, swapped ? kSiteWorkSwapped : kSiteReplace);
}

bool Done(const HandedOnFile& file) {
  return (file.DirectoryTicket < 0 || FlushFinished(file.DirectoryTicket)) &&
         FlushFinished(file.CloseTicket);
}

void TakeDone(HandedOnFile& file) {
  if (file.DirectoryTicket >= 0) {
    int error = FlushWait(file.DirectoryTicket);
    file.DirectoryTicket = -1;
    CheckResult(error, kSiteSyncDirectory);
  }
  // Where the disk keeps no order, the old text's name goes only now that the
  // exchange is on disk; the removal is flushed with the next file's or at the end.
  if (file.OldTextNamed) {
    file.OldTextNamed = false;
    OsNoteOldTextNamed(nullptr, nullptr);
    DropSinceFlush = true;
    CheckResult(OsDropOldText(WorkName(), file.Source), kSiteDropOldText);
  }
  int error = FlushWait(file.CloseTicket);
  file.CloseTicket = -1;
  CheckResult(error, kSiteCloseSource);
}

// Moves the files on their way on as far as they go without waiting; while more than
// `keep` are on their way, or the console holds too much, waits for the oldest.
void MoveOn(size_t keep) {
  const bool was_moving = Moving;
  Moving = true;
  while (!OnTheirWay.empty()) {
    HandedOnFile& file = OnTheirWay.front();
    NoteEntryFinishing(file.SourceName);
    const bool wait = OnTheirWay.size() > keep || HeldOutputBytes() > kMostHeldBytes;
    if (!file.Replaced) {
      if (!wait && !FlushFinished(file.DataTicket)) break;
      TakeSourcesPlace(file);
    }
    if (!wait && !Done(file)) break;
    TakeDone(file);
    const uint64_t step = file.Step;
    OnTheirWay.pop_front();
    Releasing = true;
    OutputStepReached(step);
    Releasing = false;
  }
  NoteEntryFinishing({});
  Moving = was_moving;
}

void RunOneAtATime() {
  MoveOn(0);
  Window = 0;
}

// Registered with the failure stop. A failure of the file being converted finishes
// the files before it first; one of a file on its way drops the files after it. The
// failing file's work file is left under its name either way.
void BeforeFailureStop() {
  if (Releasing) {
    LeaveWorkFileNamed();
    return;
  }
  if (Moving) {
    HandedOnFile& failing = OnTheirWay.front();
    bool taken;
    if (!failing.WorkNamed && failing.WorkHandle >= 0) OsLinkUnnamed(failing.WorkHandle, WorkName(), taken);
    return;
  }
  MoveOn(0);
  LeaveWorkFileNamed();
}

}  // namespace

void OpenSourceForTurn(LineReader& source, const std::string& name) {
  if (!HookSet) {
    SetBeforeFailureStop(BeforeFailureStop);
    HookSet = true;
  }
  int handle = -1;
  FileIdentity identity;
  int error = OsOpenForReading(name, handle, identity);
  if (error == kErrorTooManyOpenFiles && !OnTheirWay.empty()) {
    RunOneAtATime();
    error = OsOpenForReading(name, handle, identity);
  }
  CheckResult(error, kSiteOpenSource);
  AttachReader(source, handle, kDiskBufferSize, false);
  source.Identity = identity;
  TakeLineEndsFromText(source);
}

void MakeWorkFileForTurn(LineWriter& work) {
  int error = MakeWorkFile(work);
  if (error == kErrorTooManyOpenFiles && !OnTheirWay.empty()) {
    RunOneAtATime();
    error = MakeWorkFile(work);
  }
  CheckResult(error, kSiteCreateWork);
  if (!WindowKnown) {
    Window = WindowForRun();
    WindowKnown = true;
  }
}

void ReplaceSource(LineReader& source, LineWriter& work, const std::string& name) {
  // What the disk helper met in this file is this file's failure, found while it is
  // still the one being converted: it never takes its source's place.
  HelperLetGo(work.Handle);
  CheckResult(0, kSiteSyncWork);
  HandedOnFile file;
  file.SourceName = name;
  file.SourceHandle = source.Handle;
  file.Source = source.Identity;
  file.WorkHandle = work.Handle;
  file.Work = work.Identity;
  file.WorkNamed = !WorkFilesUnnamed();
  file.Step = ++FilesHandedOn;
  file.DataTicket = FlushStart(work.Handle, FlushKind::Data);
  source.Handle = -1;
  work.Handle = -1;
  WorkFileHandedOn();
  OnTheirWay.push_back(file);
  // The empty line after the file, and all that follows, wait until it is done.
  HoldOutputUntil(file.Step);
  ConsoleWriteLine(kSiteChangedEnd, {});
  MoveOn(Window);
}

void DropUnchangedFile(LineReader& source, LineWriter& work) {
  Close(source, kSiteCloseSource);
  DropWorkFile(work);
  DropSinceFlush = true;
}

void MoveOnReplacements() { MoveOn(Window); }

void FinishReplacements() { MoveOn(0); }

void EndReplacements() {
  MoveOn(0);
  // A removal needs no flush of its own while a later replacement flushes the
  // directory; after the last file it is flushed, so no work file comes back after a
  // power cut. A flush per unchanged file would cost a disk round trip each.
  if (DropSinceFlush && kFlushesToDisk) {
    DropSinceFlush = false;
    int directory = -1;
    CheckResult(OsRunDirectory(directory), kSiteOpenDirectory);
    CheckResult(OsSyncDirectory(directory), kSiteSyncDirectoryLast);
  }
}
