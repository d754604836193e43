#include "convert/convert.h"

#include "convert/inflight.h"
#include "convert/passthrough.h"
#include "convert/tokenflip.h"
#include "driver/checksites.h"
#include "driver/console.h"
#include "driver/failstop.h"
#include "platform/errors.h"
#include "platform/diskhelper.h"
#include "platform/files.h"
#include "platform/flushers.h"

LineSpan LineText;
uint64_t LineNumber = 0;
bool FileChanged = false;

namespace {

constexpr CheckSite kSiteUpdating = CheckSiteNamed("updating line");
constexpr CheckSite kSiteOpenSource = CheckSiteNamed("open source");
constexpr CheckSite kSiteCreateWork = CheckSiteNamed("create work file");
constexpr CheckSite kSiteReadLine = CheckSiteNamed("read line");
constexpr CheckSite kSiteWriteLine = CheckSiteNamed("write line");
constexpr CheckSite kSiteEndOfText = CheckSiteNamed("end of text");
constexpr CheckSite kSiteCloseSource = CheckSiteNamed("close source");
constexpr CheckSite kSiteWriteOutWork = CheckSiteNamed("write out work file");
constexpr CheckSite kSiteReadOnlySource = CheckSiteNamed("read-only source");
constexpr CheckSite kSiteWorkPermissions = CheckSiteNamed("work file permissions");
constexpr CheckSite kSiteSyncWork = CheckSiteNamed("flush work file");
constexpr CheckSite kSiteCloseWork = CheckSiteNamed("close changed work file");
constexpr CheckSite kSiteReplace = CheckSiteNamed("replace source");
constexpr CheckSite kSiteChangedEnd = CheckSiteNamed("changed file end line");
constexpr CheckSite kSiteDeleteWork = CheckSiteNamed("delete unchanged work file");
constexpr CheckSite kSiteWorkAttributes = CheckSiteNamed("work file attributes");
constexpr CheckSite kSiteWorkStillNamed = CheckSiteNamed("work file still named");
constexpr CheckSite kSiteCloseUnchangedWork = CheckSiteNamed("close unchanged work file");
constexpr CheckSite kSiteWorkOwner = CheckSiteNamed("work file owner");
constexpr CheckSite kSiteSourceUnchanged = CheckSiteNamed("source unchanged");
constexpr CheckSite kSiteWorkFlags = CheckSiteNamed("work file flags");
constexpr CheckSite kSiteSyncDirectory = CheckSiteNamed("flush directory");
constexpr CheckSite kSiteSyncDirectoryLast = CheckSiteNamed("flush directory at the end");

LineReader SourceFile;
LineWriter WorkFile;

// How the run's work files are made: unnamed, so that changed files can be sent ahead
// while the next ones are converted, or under their name, one file after the other,
// where the file system has no unnamed files (or no flusher runs).
enum class WorkFileWay { NotYetKnown, Unnamed, Named };
WorkFileWay Way = WorkFileWay::NotYetKnown;

void CreateWorkFile() {
  if (Way != WorkFileWay::Named && kFlusherCount > 0) {
    if (Way == WorkFileWay::NotYetKnown) {
      // The name is checked as a work file made under it would be: what stands there
      // must be replaceable, or the run stops here as it always has. Each link checks
      // it again.
      bool exists;
      CheckResult(OsCheckMayReplace(std::string(kWorkFileName), exists), kSiteCreateWork);
      // A work file an earlier run left behind goes, as a new one made under the name
      // would replace it: after an end with 0 none is left.
      if (exists) CheckResult(OsDelete(std::string(kWorkFileName)), kSiteCreateWork);
    }
    int handle = -1;
    FileIdentity identity;
    int error = OsCreateUnnamed(handle, identity);
    if (error != -1 || Way == WorkFileWay::Unnamed) {
      if (Way == WorkFileWay::NotYetKnown) {
        Way = WorkFileWay::Unnamed;
        FinishBeforeFailure = FinishBeforeFailureOfCurrentFile;
      }
      CheckResult(error, kSiteCreateWork);
      AttachWriter(WorkFile, handle, kDiskBufferSize, HandleKind::RegularFile);
      WorkFile.Identity = identity;
      CurrentUnnamedWork = handle;
      return;
    }
  }
  Way = WorkFileWay::Named;
  CreateForWriting(WorkFile, std::string(kWorkFileName), kSiteCreateWork);
}

// The work file, complete, gets what the source keeps besides its text: owner and
// group as far as they may be kept, then the attributes (a change of owner clears
// some, such as file capabilities), then the mode, which has the last word (setting
// an ACL changes the group bits; where the group could not be kept they are narrowed).
// A read-only source is never replaced: the run stops with the new text in the work file.
void GiveWorkFileTheSourcesKeeping() {
  WriteOut(WorkFile, kSiteWriteOutWork);
  if (IsReadOnlyMode(SourceFile.Identity.Mode)) RunError(kErrorAccessDenied, kSiteReadOnlySource);
  CheckResult(OsCarryOverOwner(WorkFile.Handle, WorkFile.Identity, SourceFile.Identity),
              kSiteWorkOwner);
  AclLimit limit;
  CheckResult(OsCopyExtendedAttributes(SourceFile.Handle, WorkFile.Handle, limit),
              kSiteWorkAttributes);
  CheckResult(OsSetKeptMode(WorkFile.Handle, WorkFile.Identity, SourceFile.Identity, limit),
              kSiteWorkPermissions);
}

// The converted text takes the source's place: on disk first, then in one rename, so
// the name holds the old or the whole new text at every moment.
void ReplaceSourceWithWorkFile(const std::string& source_name) {
  const std::string work_name(kWorkFileName);
  if (kFlushesToDisk) FlushToDisk(WorkFile, kSiteSyncWork);
  Close(WorkFile, kSiteCloseWork);
  // Another writer in the directory may have put something else under the work
  // file's name since it was written; only the file written may take the source's place.
  CheckResult(OsCheckStillNamed(work_name, WorkFile.Identity), kSiteWorkStillNamed);
  // Nor may the conversion replace what another writer added to the source or put
  // under its name while it was read: that text stays, and the new one in the work file.
  CheckResult(OsCheckSourceUnchanged(SourceFile.Handle, source_name, SourceFile.Identity),
              kSiteSourceUnchanged);
  Close(SourceFile, kSiteCloseSource);
  // The rename holds after a power cut only once the directory is on disk: before the
  // next file is reported and before the run ends, also when a console interrupt that
  // came meanwhile is what ends it, so a rename made is flushed before any check.
  int replaced = OsReplace(work_name, source_name);
  if (replaced == 0 && kFlushesToDisk) CheckResult(OsSyncCurrentDirectory(), kSiteSyncDirectory);
  CheckResult(replaced, kSiteReplace);
}

}  // namespace

void FlipAllLines(LineReader& source, LineWriter& work) {
  PassThroughRun run{&source, &work};
  const BeforeRefill before = RefillNotice(run);
  LineNumber = 0;
  // The end test follows each line, so even an empty file is one (empty) line.
  do {
    LineText = ReadLine(source, kSiteReadLine, before);
    ++LineNumber;
    FlipLine();
    // Only a file that will replace its source is worth starting on its way to disk.
    if (FileChanged) work.WriteBehind = true;
    WriteLinePassingThrough(run, LineText.Text(), kSiteWriteLine);
    // A long file lets the files before it take their places meanwhile, so the
    // console shows how far the run has come as a serial run would.
    if ((LineNumber & 0xFFF) == 0) MoveOnInFlight(kWaitForNone);
  } while (!AtEndOfText(source, kSiteEndOfText, before));
  // A file with nothing to change is dropped with its work file: its last run need
  // not be written.
  if (FileChanged) WriteOutRun(run);
}

void ConvertFile(const FileNode& entry) {
  NoteEntryAtWork(entry.Name);
  FileChanged = false;
  if (Way == WorkFileWay::Unnamed) MoveOnInFlight(kWaitForNone);
  ConsoleWriteLine(kSiteUpdating, {"Updating: ", Outside(entry.Name)});
  OpenForReading(SourceFile, entry.Name, kSiteOpenSource);
  CreateWorkFile();
  CheckResult(OsCopyFileFlags(SourceFile.Handle, WorkFile.Handle), kSiteWorkFlags);
  FlipAllLines(SourceFile, WorkFile);
  if (FileChanged) {
    GiveWorkFileTheSourcesKeeping();  // read from the source's handle, still open
    if (Way == WorkFileWay::Unnamed) {
      HelperLetGo(WorkFile.Handle);
      // What the helper met in this file is this file's failure, found while it is
      // still the one being converted: it never takes its source's place.
      CheckResult(0, kSiteSyncWork);
      SendAhead(entry.Name, SourceFile.Handle, SourceFile.Identity, WorkFile.Handle,
                WorkFile.Identity);
      SourceFile.Handle = -1;
      WorkFile.Handle = -1;
      return;
    }
    ReplaceSourceWithWorkFile(entry.Name);
    ConsoleWriteLine(kSiteChangedEnd, {});
  } else {
    Close(SourceFile, kSiteCloseSource);
    CurrentUnnamedWork = -1;  // an unnamed work file is gone with its handle
    Close(WorkFile, kSiteCloseUnchangedWork);
    if (Way != WorkFileWay::Unnamed) {
      CheckResult(OsDelete(std::string(kWorkFileName)), kSiteDeleteWork);
    }
    // A removal needs no flush of its own while a later replacement flushes the
    // directory; after the last file it is flushed, so no work file comes back after
    // a power cut. A flush per unchanged file would cost a disk round trip each.
    if (kFlushesToDisk && entry.Next == nullptr) {
      if (Way == WorkFileWay::Unnamed) FinishInFlight();  // their flushes come first
      CheckResult(OsSyncCurrentDirectory(), kSiteSyncDirectoryLast);
    }
  }
}
