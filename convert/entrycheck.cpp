#include "convert/entrycheck.h"

#include <string>
#include <vector>

#include "convert/linereader.h"
#include "convert/tokenflip.h"
#include "convert/workfile.h"
#include "driver/checksites.h"
#include "driver/failstop.h"
#include "driver/stopline.h"
#include "filelist/filelist.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/replaceable.h"

namespace {

constexpr CheckSite kSiteEntry = CheckSiteNamed("check listed entry");
constexpr CheckSite kSiteReadOnly = CheckSiteNamed("check read-only entry");
constexpr CheckSite kSiteWorkName = CheckSiteNamed("check work file name");
constexpr CheckSite kSiteFolderFlags = CheckSiteNamed("check folder flags");
constexpr CheckSite kSiteFolderAccess = CheckSiteNamed("check folder access");

// Where each rule that a file's replacement asks stops the run.
struct RuleSites {
  CheckSite Flags, Sticky, Mount;
};
constexpr RuleSites kEntrySites{CheckSiteNamed("check entry flags"),
                                CheckSiteNamed("check entry in sticky folder"),
                                CheckSiteNamed("check mount on entry")};
constexpr RuleSites kWorkSites{CheckSiteNamed("check work file flags"),
                               CheckSiteNamed("check work file in sticky folder"),
                               CheckSiteNamed("check mount on work file")};

// The number a replacement would fail with and the site of the rule that says so;
// Error 0 when nothing seen refuses it.
struct Refusal {
  int Error = 0;
  CheckSite Site{};
};

LineReader CheckedFile;
// The handles left open for the turns, one for each entry in list order (-1 for
// none), the next one to take, and how many may be left open.
std::vector<int> CheckedHandles;
size_t NextCheckedHandle = 0;
size_t RoomToHold = 0;
size_t HandlesHeld = 0;
// What the folder refuses every replacement in it, asked once before the first entry.
Refusal FolderRefusal;

// True when some line of the open file has a token the conversion would turn.
bool HasTokenToTurn(LineReader& file, CheckSite site) {
  do {
    LineSpan line = ReadLine(file, site);
    if (FindToken(line.Text()).DigitIndex != std::string::npos) return true;
  } while (!AtEndOfText(file, site));
  return false;
}

void AskFolder() {
  int refusal = 0;
  CheckResult(OsCheckFolderFlags(refusal), kSiteFolderFlags);
  if (refusal != 0) {
    FolderRefusal = {refusal, kSiteFolderFlags};
    return;
  }
  CheckResult(OsCheckFolderWritable(refusal), kSiteFolderAccess);
  if (refusal != 0) FolderRefusal = {refusal, kSiteFolderAccess};
}

// The first rule that renaming over or removing the file `name` (open on `handle`, or
// -1) would meet and that refuses it. A failure to ask stops the run at once.
Refusal ReplacementRefusal(const std::string& name, int handle, const RuleSites& sites) {
  int refusal = 0;
  CheckResult(OsCheckFileFlags(name, handle, refusal), sites.Flags);
  if (refusal != 0) return {refusal, sites.Flags};
  CheckResult(OsCheckStickyFolder(name, refusal), sites.Sticky);
  if (refusal != 0) return {refusal, sites.Sticky};
  CheckResult(OsCheckNotMountedOn(name, refusal), sites.Mount);
  return {refusal, sites.Mount};
}

void CheckEntry(const FileNode& entry) {
  NoteEntryAtWork(entry.Name);
  OpenForReading(CheckedFile, entry.Name, kSiteEntry);
  Refusal refusal;
  if (IsReadOnlyMode(CheckedFile.Identity.Mode)) refusal = {kErrorAccessDenied, kSiteReadOnly};
  if (refusal.Error == 0) refusal = ReplacementRefusal(entry.Name, CheckedFile.Handle, kEntrySites);
  if (refusal.Error == 0) refusal = FolderRefusal;
  // A file is replaced only when something in it changes: one with no token to turn
  // is left alone, and its turn stops nothing, whatever would refuse its replacement.
  bool refused = refusal.Error != 0 && HasTokenToTurn(CheckedFile, refusal.Site);
  // A file the check read no byte of is still at its start: its turn reads it on the
  // same handle.
  if (refusal.Error == 0 && HandlesHeld < RoomToHold) {
    CheckedHandles.push_back(CheckedFile.Handle);
    CheckedFile.Handle = -1;
    ++HandlesHeld;
    return;
  }
  CheckedHandles.push_back(-1);
  Close(CheckedFile, kSiteEntry);
  if (refused) RunError(refusal.Error, refusal.Site);
}

}  // namespace

int TakeCheckedHandle() {
  return NextCheckedHandle < CheckedHandles.size() ? CheckedHandles[NextCheckedHandle++] : -1;
}

void CheckListedEntries() {
  if (ListHead != nullptr) AskFolder();
  size_t listed = 0;
  for (const FileNode* entry = ListHead; entry != nullptr; entry = entry->Next) ++listed;
  RoomToHold = OsRoomToHoldHandles(listed);
  CheckedHandles.reserve(listed);
  for (const FileNode* entry = ListHead; entry != nullptr; entry = entry->Next) CheckEntry(*entry);
  // The first turn removes whatever stands under the work file's name.
  const std::string work_name(kWorkFileName);
  bool exists;
  CheckResult(OsCheckMayReplace(work_name, exists), kSiteWorkName);
  if (!exists) return;
  Refusal refusal = ReplacementRefusal(work_name, -1, kWorkSites);
  if (refusal.Error != 0) RunError(refusal.Error, refusal.Site);
}
