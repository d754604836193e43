#include "convert/replacement.h"

#include <algorithm>
#include <deque>

#include "convert/workfile.h"
#include "driver/checksites.h"
#include "driver/console.h"
#include "driver/failstop.h"
#include "driver/stopline.h"
#include "driver/heldoutput.h"
#include "platform/committer.h"
#include "platform/diskhelper.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/flushers.h"
#include "platform/partialwork.h"
#include "platform/signals.h"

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
constexpr CheckSite kSitePutBack = CheckSiteNamed("put source back");
constexpr CheckSite kSiteChangedEnd = CheckSiteNamed("changed file end line");
constexpr CheckSite kSiteOpenDirectory = CheckSiteNamed("open directory");
constexpr CheckSite kSiteSyncDirectory = CheckSiteNamed("flush directory");
constexpr CheckSite kSiteSyncDirectoryLast = CheckSiteNamed("flush directory at the end");
constexpr CheckSite kSiteDropOldText = CheckSiteNamed("remove old text");

// At most this many unnamed files stay on their way while the next ones are
// converted, and at most this many renamed files wait for a directory flush to
// cover them.
constexpr size_t kMostOnTheirWay = 64;
constexpr size_t kMostInPlace = 64;
// A file on its way holds one job of the flushers (its data's flush), and one more may
// be handed on before the oldest is waited for; the directory's flush is one more,
// and closes the sources replaced before it.
static_assert(kMostOnTheirWay + 1 + 1 <= kMostFlushes, "more jobs than the flushers take");
static_assert(kMostInPlace <= kMostClosesAfterFlush, "more sources to close than a flush takes");
static_assert(kMostOnTheirWay <= kMostCommits, "more files on their way than the committer takes");

struct HandedOnFile {
  std::string SourceName;
  int SourceHandle = -1;
  FileIdentity Source;
  int WorkHandle = -1;
  FileIdentity Work;
  bool WorkNamed = false;  // the work file stands under its name
  uint64_t Step = 0;       // its place among the files handed on, from 1
  int DataTicket = -1;
  int DataError = 0;          // what its data's flush gave, once waited for
  bool OldTextNamed = false;  // its old text stands under the work file's name
  int CommitTicket = -1;      // handed to the committer, outcome not yet taken
  CheckSite CommitSite{};     // where the committer's steps failed
  int CommitErrno = 0;        // the system's errno behind that failure, where known
};

// Handed on, in list order: first those still on their way to their sources' places,
// then those in their places whose directory flush has not yet returned.
std::deque<HandedOnFile> OnTheirWay;
std::deque<HandedOnFile> InPlace;
uint64_t FilesHandedOn = 0;
uint64_t LastInPlace = 0;  // the step of the last file renamed
// The directory's flush under way, and the last step it covers: it began after the
// renames up to that step.
int DirectoryTicket = -1;
uint64_t DirectoryCovers = 0;
// The sources replaced since the directory's last flush began: the next one closes
// them once it has returned, since the last close frees the old text.
int SourcesToClose[kMostInPlace];
int SourcesToCloseCount = 0;
uint64_t CoveredThrough = 0;  // the last step a returned flush covers
// How many files may stay on their way: with named work files one (its work file
// holds the name until the next file needs it), else as many as the open-file limit
// leaves room for; none once a handle was missing.
size_t Window = 0;
bool WindowKnown = false;
// The files handed on are being moved on (a failure now is the oldest's, or the
// directory's), and what the console held is being let go (a failure now is the
// current file's).
bool Moving = false;
bool Releasing = false;
bool DirectoryFailed = false;
// A replaced file's old text still stands under the work file's name.
bool OldTextHoldsName = false;
// A work file went since the directory's last flush began.
bool DropSinceFlush = false;
int Directory = -1;
bool HookSet = false;
// With unnamed work files the committer (platform/committer.h) makes step 2 for the
// files handed on, in list order, while the main thread converts the next ones; the
// main thread takes its outcomes in the same order and does the rest.
bool UseCommitter = false;
bool CommitterTried = false;
// An unchanged file's look at the work file's name was put off while the committer
// might hold the name: it is made once no file is on its way.
bool NameCheckOwed = false;

const std::string& WorkName() {
  static const std::string name(kWorkFileName);
  return name;
}

// Each file being converted holds two handles, and so does each file on its way; one
// more is kept for the handle a listed file is first looked at through.
size_t WindowForRun() {
  int left = OsHandlesLeft();
  size_t room = left > 1 ? static_cast<size_t>(left - 1) / 2 : 0;
  return std::min(room, WorkFilesUnnamed() ? kMostOnTheirWay : 1);
}

// One directory flush covers every rename made before it began: a rename while one
// is under way waits for the next, which starts once this one has returned (and,
// should the run end first, at its end).
// The run's handle on its directory, opened at the first need; 0 or the error.
int OpenRunDirectory() { return Directory < 0 ? OsRunDirectory(Directory) : 0; }

void StartDirectoryFlush() {
  int opened = OpenRunDirectory();
  if (opened == 0) {
    FlushOwed(-1);
    DirectoryTicket = FlushDirectoryThenClose(Directory, SourcesToClose, SourcesToCloseCount);
    SourcesToCloseCount = 0;
    DirectoryCovers = LastInPlace;
    DropSinceFlush = false;
  }
  // A check cut short by an interrupt ends the run only after the flush is due.
  CheckResult(opened, kSiteOpenDirectory);
}

bool TakeDirectoryFlush(bool wait);

// Where no directory flush is under way and files were renamed since the last one
// began, one begins.
void FlushRenamesNotYetCovered() {
  if (DirectoryTicket < 0 && LastInPlace > CoveredThrough) StartDirectoryFlush();
}

// Step 2 of the order in convert/replacement.h, once the file's data is flushed, on
// the main thread or the committer: 0 when the file has taken its source's place,
// else the error and, in `site`, where it stops the run. On the main thread each
// step's failure stops the run at once, and a step that succeeds looks for an
// interrupt; the last step's outcome is the caller's to check.
int PutInPlace(HandedOnFile& file, CheckSite& site, bool on_main) {
  auto fails = [&](int error, CheckSite at) {
    site = at;
    if (on_main) CheckResult(error, at);
    return error != 0;
  };
  if (!file.WorkNamed) {
    bool taken = false;
    int linked = OsLinkUnnamed(file.WorkHandle, WorkName(), taken);
    if (linked == 0) {
      file.WorkNamed = true;
      OsNoteNamedWorkFile(&WorkName(), &file.Work);
    }
    // Another program's entry under the name is what a work file swapped under its
    // name meets too.
    if (fails(linked, taken ? kSiteWorkStillNamed : kSiteLinkWork)) return linked;
  }
  // Only the file written may take the source's place, and it may not replace what
  // another writer added to the source or put under its name while it was read.
  if (int error = OsCheckStillNamed(WorkName(), file.Work); fails(error, kSiteWorkStillNamed)) return error;
  int closed = OsClose(file.WorkHandle);
  file.WorkHandle = -1;
  if (fails(closed, kSiteCloseWork)) return closed;
  if (int error = OsCheckSourceUnchanged(file.SourceHandle, file.SourceName, file.Source);
      fails(error, kSiteSourceUnchanged)) {
    return error;
  }
  ReplaceStep step = ReplaceStep::Replace;
  const bool keep_old_text = OsRunDirectoryUnordered();
  int replaced = OsReplaceChecked(WorkName(), file.SourceName, file.Work, file.Source, file.SourceHandle,
                                  keep_old_text, step);
  site = step == ReplaceStep::Swapped ? kSiteWorkSwapped : step == ReplaceStep::PutBack ? kSitePutBack : kSiteReplace;
  if (replaced == 0) {
    OsNoteNamedWorkFile(nullptr, nullptr);
    file.OldTextNamed = keep_old_text;
    // Whatever ends the run from now on, this rename is flushed before it ends.
    if (!on_main) FlushOwed(Directory);
  }
  return replaced;
}

// The oldest file on its way has taken its source's place. With `later`, a
// directory's flush for it is begun by the caller, once it has taken every file the
// committer has put in place by now, so that one flush covers them all.
void TakenInPlace(HandedOnFile& file, bool later = false) {
  if (file.OldTextNamed) {
    OsNoteOldTextNamed(&WorkName(), &file.Source);
    OldTextHoldsName = true;
  }
  // The source, still open, is closed by a flusher after the directory's flush.
  SourcesToClose[SourcesToCloseCount++] = file.SourceHandle;
  file.SourceHandle = -1;
  LastInPlace = file.Step;
  InPlace.push_back(std::move(file));
  OnTheirWay.pop_front();
  if (DirectoryTicket < 0 && !later) {
    StartDirectoryFlush();
  } else {
    FlushOwed(Directory);
  }
}

// At most kMostInPlace files wait for a directory's flush to cover them: at that many
// the flush under way is waited for, begun first where none is.
void MakeRoomInPlace() {
  if (InPlace.size() < kMostInPlace) return;
  FlushRenamesNotYetCovered();
  TakeDirectoryFlush(true);
}

// Step 2 for the oldest file on its way, on the main thread.
void TakeSourcesPlace(HandedOnFile& file) {
  if (file.DataTicket >= 0) {
    file.DataError = FlushWait(file.DataTicket);
    file.DataTicket = -1;
  }
  CheckResult(file.DataError, kSiteSyncWork);
  CheckSite site{};
  int replaced = PutInPlace(file, site, true);
  if (replaced == 0) TakenInPlace(file);
  CheckResult(replaced, site);
}

// The committer's two steps for a file handed to it.
int WaitForDataInTurn(void* item) {
  HandedOnFile& file = *static_cast<HandedOnFile*>(item);
  file.DataError = FlushWaitInTurn(file.DataTicket);
  file.DataTicket = -1;
  file.CommitSite = kSiteSyncWork;
  return file.DataError;
}

int CommitInTurn(void* item) {
  HandedOnFile& file = *static_cast<HandedOnFile*>(item);
  int error = PutInPlace(file, file.CommitSite, false);
  // Kept on this thread: the main thread's stop gives it in the system's own words.
  file.CommitErrno = ErrnoBehind(error);
  return error;
}

// A failure the committer met for `file` stops the run at its site, named for the
// file, with the system's words for it.
void CheckCommitted(HandedOnFile& file, int error) {
  if (error == 0) return;
  NoteEntryFinishing(file.SourceName);
  if (file.CommitErrno != 0) ErrorNumberFromErrno(file.CommitErrno);
  CheckResult(error, file.CommitSite);
}

// The run ends at the main thread's next check: no file is put in place after it.
bool InterruptRecorded() { return InterruptPending != 0; }

// Takes the committer's outcome for the oldest file on its way; false while it is still
// under way. A file it did not begin takes its place here.
bool TakeCommitted(HandedOnFile& file, bool wait) {
  if (wait) {
    // The files taken before need not wait for this one to be flushed.
    FlushRenamesNotYetCovered();
    FlushHurry();
  }
  int error = 0;
  CommitOutcome outcome = CommitTaken(file.CommitTicket, wait, error);
  if (outcome == CommitOutcome::Pending) return false;
  file.CommitTicket = -1;
  MakeRoomInPlace();
  NoteEntryFinishing(file.SourceName);
  if (outcome == CommitOutcome::NotBegun) {
    TakeSourcesPlace(file);
    return true;
  }
  CheckCommitted(file, error);
  TakenInPlace(file, true);
  return true;
}

// At a failure stop: the committer finishes the file it is on and begins no other.
// The files it put in place are in place; the first one it did not, and those after
// it, are the main thread's again. With `tell`, a failure it met is the one the run
// stops with, as the main thread's own step would have been.
void TakeBackFromCommitter(bool tell) {
  if (!UseCommitter) return;
  UseCommitter = false;
  HaltCommitter(true);
  // With the console failing, what the committer renamed stays renamed untold; the
  // end of the run flushes the directory after it all the same.
  if (Releasing) return;
  bool in_place = true;
  for (size_t i = 0; i < OnTheirWay.size();) {
    HandedOnFile& file = OnTheirWay[i];
    int error = 0;
    CommitOutcome outcome =
        file.CommitTicket >= 0 ? CommitTaken(file.CommitTicket, true, error) : CommitOutcome::NotBegun;
    file.CommitTicket = -1;
    in_place = in_place && outcome == CommitOutcome::Done && error == 0;
    if (in_place) {
      MakeRoomInPlace();
      TakenInPlace(file);
      continue;
    }
    if (outcome == CommitOutcome::Done && tell) CheckCommitted(file, error);
    ++i;
  }
}

// What the console said of the files up to `step` and of the file after them goes out.
void Release(uint64_t step) {
  Releasing = true;
  OutputStepReached(step);
  Releasing = false;
}

// Takes the directory's flush once it has returned (or, with `wait`, once it returns):
// the files it covers are done, and a flush for the renames made meanwhile begins.
// False when it is still under way.
bool TakeDirectoryFlush(bool wait) {
  if (DirectoryTicket < 0 || (!wait && !FlushFinished(DirectoryTicket))) return false;
  const uint64_t covers = DirectoryCovers;
  if (!InPlace.empty()) NoteEntryFinishing(InPlace.back().SourceName);
  int close_error = 0;
  int error = FlushWait(DirectoryTicket, &close_error);
  DirectoryTicket = -1;
  if (error != 0) DirectoryFailed = true;
  CheckResult(error, kSiteSyncDirectory);
  CoveredThrough = covers;
  while (!InPlace.empty() && InPlace.front().Step <= covers) {
    HandedOnFile& file = InPlace.front();
    // Where the disk keeps no order, the old text's name goes only now that the
    // exchange is on disk; the removal is flushed with the next file's or at the end.
    if (file.OldTextNamed) {
      file.OldTextNamed = false;
      OldTextHoldsName = false;
      OsNoteOldTextNamed(nullptr, nullptr);
      DropSinceFlush = true;
      NoteEntryFinishing(file.SourceName);
      CheckResult(OsDropOldText(WorkName(), file.Source), kSiteDropOldText);
    }
    InPlace.pop_front();
  }
  CheckResult(close_error, kSiteCloseSource);
  if (LastInPlace > covers) StartDirectoryFlush();
  NoteEntryFinishing({});
  Release(covers);
  return true;
}

// Every rename made is on disk.
void CoverEveryRename() {
  FlushRenamesNotYetCovered();
  while (TakeDirectoryFlush(true)) {
  }
}

// The directory's flushes that have returned, or with `all` every rename on disk.
void TakeDirectoryFlushes(bool all) {
  if (all) {
    CoverEveryRename();
    return;
  }
  while (TakeDirectoryFlush(false)) {
  }
}

// Moves the files handed on as far as they go without waiting. While more than `keep`
// are on their way, the oldest is waited for; with `finish`, or while the console
// holds too much, every one is, and the directory flushes after them.
void MoveOn(size_t keep, bool finish) {
  const bool was_moving = Moving;
  Moving = true;
  finish = finish || HeldOutputBytes() > kMostHeldBytes;
  // What an earlier flush met is told before a later file is renamed, wherever it is
  // known by then: when finishing, the renames made are on disk first.
  TakeDirectoryFlushes(finish);
  while (!OnTheirWay.empty()) {
    HandedOnFile& file = OnTheirWay.front();
    const bool wait = finish || OnTheirWay.size() > keep;
    if (file.CommitTicket >= 0) {
      if (!TakeCommitted(file, wait)) break;
      continue;
    }
    if (!wait && !FlushFinished(file.DataTicket)) break;
    MakeRoomInPlace();
    NoteEntryFinishing(file.SourceName);
    TakeSourcesPlace(file);
  }
  NoteEntryFinishing({});
  // The files the committer put in place, taken above, share one directory flush.
  FlushRenamesNotYetCovered();
  TakeDirectoryFlushes(finish);
  Moving = was_moving;
  if (NameCheckOwed && OnTheirWay.empty()) {
    NameCheckOwed = false;
    CheckResult(OsCheckNameFree(WorkName()), kSiteWorkStillNamed);
  }
}

void RunOneAtATime() {
  MoveOn(0, true);
  Window = 0;
}

// Registered with the failure stop. A failure of the file being converted finishes
// the files before it first; one of a file on its way drops the files after it, and
// one of the directory's flush drops every file not yet renamed. The files already
// in their sources' places are shown as done either way: their renames stand. The
// failing file's work file is left under its name. A failure met while the files
// before it are finished (`again`) is the file's on its way, as one met while moving on.
void BeforeFailureStop(bool again) {
  TakeBackFromCommitter(!Moving && !Releasing);
  if (Releasing) {
    LeaveWorkFileNamed();
    return;
  }
  if (Moving || again) {
    // The oldest file not yet in its source's place keeps its converted text under the
    // work file's name, as a named work file has it already.
    if (!OnTheirWay.empty()) {
      HandedOnFile& oldest = OnTheirWay.front();
      bool taken;
      if (!oldest.WorkNamed && oldest.WorkHandle >= 0) OsLinkUnnamed(oldest.WorkHandle, WorkName(), taken);
    } else {
      LeaveWorkFileNamed();
    }
    if (!DirectoryFailed) CoverEveryRename();
    Release(LastInPlace);
    return;
  }
  MoveOn(0, true);
  LeaveWorkFileNamed();
}

}  // namespace

void OpenSourceForTurn(LineReader& source, const std::string& name, int checked_handle) {
  if (!HookSet) {
    SetBeforeFailureStop(BeforeFailureStop);
    HookSet = true;
  }
  int handle = checked_handle;
  FileIdentity identity;
  int error = handle >= 0 ? OsOpenAgainForReading(name, handle, identity)
                          : OsOpenForReading(name, handle, identity);
  if (error == kErrorTooManyOpenFiles && !(OnTheirWay.empty() && InPlace.empty())) {
    RunOneAtATime();
    error = OsOpenForReading(name, handle, identity);
  }
  CheckResult(error, kSiteOpenSource);
  bool removed = false;
  CheckResult(ClearWorkFileName(removed), kSiteCreateWork);
  if (removed) DropSinceFlush = true;
  AttachReader(source, handle, kDiskBufferSize, false);
  source.Identity = identity;
  TakeLineEndsFromText(source);
}

void MakeWorkFileForTurn(LineWriter& work) {
  // A named work file takes the name from the file before, which must have taken its
  // source's place first, and whose old text must have left the name.
  if (!WorkFilesUnnamed()) MoveOn(0, false);
  if (OldTextHoldsName) {
    const bool was_moving = Moving;
    Moving = true;
    CoverEveryRename();
    Moving = was_moving;
  }
  bool taken = false;
  int error = MakeWorkFile(work, taken);
  if (error == kErrorTooManyOpenFiles && !(OnTheirWay.empty() && InPlace.empty())) {
    RunOneAtATime();
    error = MakeWorkFile(work, taken);
  }
  // Another program's entry under the name stops the run as a work file's link meets it.
  CheckResult(error, taken ? kSiteWorkStillNamed : kSiteCreateWork);
  if (!WindowKnown) {
    Window = WindowForRun();
    WindowKnown = true;
    // Unnamed work files are where many files are on their way at once, on file
    // systems whose whole flush reaches every file (platform/unnamedfiles.h): their
    // flushes go to disk in groups, one journal commit for many files.
    if (WorkFilesUnnamed()) {
      CheckResult(OpenRunDirectory(), kSiteOpenDirectory);
      FlushInGroups(Directory);
    }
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
  // Started after the flushers, which the first flush starts.
  if (!CommitterTried && WorkFilesUnnamed()) {
    CommitterTried = true;
    UseCommitter = Window > 1 && !OsRunDirectoryUnordered() &&
                   StartCommitter({WaitForDataInTurn, CommitInTurn, InterruptRecorded});
  }
  source.Handle = -1;
  work.Handle = -1;
  WorkFileHandedOn();
  OnTheirWay.push_back(std::move(file));
  // The committer alone touches it from now until its outcome is taken; a deque's
  // entries stay where they are while others are added and taken away.
  if (UseCommitter) OnTheirWay.back().CommitTicket = CommitHandOn(&OnTheirWay.back());
  // The empty line after the file, and all that follows, wait until it is done.
  HoldOutputUntil(OnTheirWay.back().Step);
  ConsoleWriteLine(kSiteChangedEnd, {});
  MoveOn(Window, false);
}

void DropUnchangedFile(LineReader& source, LineWriter& work) {
  Close(source, kSiteCloseSource);
  const bool made = work.Handle >= 0;
  // The name may be held by the file before, or by one the committer is putting in
  // place; the committer's is looked at once none is on its way.
  const bool committers = UseCommitter && !OnTheirWay.empty();
  if (committers) NameCheckOwed = true;
  DropWorkFile(work, (!WorkFilesUnnamed() && !OnTheirWay.empty()) || committers || OldTextHoldsName);
  if (made && !WorkFilesUnnamed()) DropSinceFlush = true;
}

void MoveOnReplacements() { MoveOn(Window, false); }

void FinishReplacements() { MoveOn(0, true); }

void EndReplacements() {
  MoveOn(0, true);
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
