#include "convert/convert.h"

#include "convert/entrycheck.h"
#include "convert/passthrough.h"
#include "convert/replacement.h"
#include "convert/tokenflip.h"
#include "convert/workfile.h"
#include "driver/checksites.h"
#include "driver/console.h"
#include "driver/failstop.h"
#include "driver/stopline.h"
#include "platform/errors.h"
#include "platform/files.h"

LineSpan LineText;
uint64_t LineNumber = 0;
bool FileChanged = false;

namespace {

constexpr CheckSite kSiteUpdating = CheckSiteNamed("updating line");
constexpr CheckSite kSiteReadLine = CheckSiteNamed("read line");
constexpr CheckSite kSiteWriteLine = CheckSiteNamed("write line");
constexpr CheckSite kSiteEndOfText = CheckSiteNamed("end of text");
constexpr CheckSite kSiteWriteOutWork = CheckSiteNamed("write out work file");
constexpr CheckSite kSiteReadOnlySource = CheckSiteNamed("read-only source");
constexpr CheckSite kSiteWorkPermissions = CheckSiteNamed("work file permissions");
constexpr CheckSite kSiteWorkAttributes = CheckSiteNamed("work file attributes");
constexpr CheckSite kSiteWorkOwner = CheckSiteNamed("work file owner");
constexpr CheckSite kSiteWorkFlags = CheckSiteNamed("work file flags");
constexpr CheckSite kSiteCopyStart = CheckSiteNamed("copy unchanged start");

LineReader SourceFile;
LineWriter WorkFile;
// The bytes at the file's start that went by unchanged before its work file was made:
// they were let go from the reader's buffer unwritten, and a work file made later
// starts with a copy of them taken from the source.
off_t UnchangedStart = 0;

// A file's work file is made only once something of it has to be written: one with no
// token to turn reads its source and nothing more.
void MakeWorkFileNow(void*) {
  MakeWorkFileForTurn(WorkFile);
  CheckResult(OsCopyFileFlags(SourceFile.Handle, WorkFile.Handle), kSiteWorkFlags);
  if (UnchangedStart > 0) {
    CheckResult(OsCopyStart(SourceFile.Handle, WorkFile.Handle, UnchangedStart), kSiteCopyStart);
    WorkFile.WrittenOut = UnchangedStart;
  }
}

// Before the reader's buffer is refilled: a run of lines that follows straight on the
// unchanged start, with no work file yet and nothing changed, joins that start instead
// of being written. Anything else is written out as usual.
void BeforeRefillOfSource(void* context) {
  PassThroughRun& run = *static_cast<PassThroughRun*>(context);
  const LineReader& reader = *run.Reader;
  const LineWriter& writer = *run.Writer;
  if (writer.Handle < 0 && writer.Used == 0 && !FileChanged && run.Length > 0 &&
      reader.BufferOffset + (run.Start - reader.Buffer.data()) == UnchangedStart) {
    UnchangedStart += static_cast<off_t>(run.Length);
    run.Length = 0;
    return;
  }
  WriteOutRun(run);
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

}  // namespace

void FlipAllLines(LineReader& source, LineWriter& work) {
  PassThroughRun run{&source, &work};
  const BeforeRefill before{BeforeRefillOfSource, &run};
  LineNumber = 0;
  // The end test follows each line, so even an empty file is one (empty) line.
  for (;;) {
    // Lines without a "[" hold no token: they go by in blocks, only counted.
    LineBlock block = TakeLinesWithout(source, '[');
    if (block.Lines > 0) {
      uint64_t before_block = LineNumber;
      LineNumber += block.Lines;
      WriteLinesPassingThrough(run, block.Bytes, kSiteWriteLine);
      if ((before_block >> 8) != (LineNumber >> 8)) MoveOnReplacements();
      if (AtEndOfText(source, kSiteEndOfText, before)) break;
    }
    LineText = ReadLine(source, kSiteReadLine, before);
    ++LineNumber;
    FlipLine();
    // Only a file that will replace its source is worth starting on its way to disk.
    if (FileChanged) work.WriteBehind = true;
    WriteLinePassingThrough(run, LineText.Text(), kSiteWriteLine);
    // A long file lets the files before it take their places meanwhile, so the
    // console shows how far the run has come as a serial run would, and holds little.
    if ((LineNumber & 0xFF) == 0) MoveOnReplacements();
    if (AtEndOfText(source, kSiteEndOfText, before)) break;
  }
  // A file with nothing to change is dropped with its work file: its last run need
  // not be written.
  if (FileChanged) WriteOutRun(run);
}

void ConvertFile(const FileNode& entry) {
  NoteEntryAtWork(entry.Name);
  FileChanged = false;
  MoveOnReplacements();
  ConsoleWriteLine(kSiteUpdating, {"Updating: ", Outside(entry.Name)});
  OpenSourceForTurn(SourceFile, entry.Name, TakeCheckedHandle());
  AttachWriter(WorkFile, -1, kDiskBufferSize, HandleKind::RegularFile);
  WorkFile.MakeFile = {MakeWorkFileNow, nullptr};
  UnchangedStart = 0;
  FlipAllLines(SourceFile, WorkFile);
  if (FileChanged) {
    if (WorkFile.Handle < 0) MakeWorkFileNow(nullptr);
    GiveWorkFileTheSourcesKeeping();  // read from the source's handle, still open
    ReplaceSource(SourceFile, WorkFile, entry.Name);
  } else {
    DropUnchangedFile(SourceFile, WorkFile);
  }
}
