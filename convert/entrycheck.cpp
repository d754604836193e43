#include "convert/entrycheck.h"

#include <string>

#include "convert/convert.h"
#include "convert/linereader.h"
#include "convert/tokenflip.h"
#include "driver/checksites.h"
#include "driver/failstop.h"
#include "filelist/filelist.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace {

constexpr CheckSite kSiteEntry = CheckSiteNamed("check listed entry");
constexpr CheckSite kSiteReadOnly = CheckSiteNamed("check read-only entry");
constexpr CheckSite kSiteWorkName = CheckSiteNamed("check work file name");

LineReader CheckedFile;

// True when some line of the open file has a token the conversion would turn.
bool HasTokenToTurn(LineReader& file) {
  do {
    LineSpan line = ReadLine(file, kSiteReadOnly);
    if (FindToken(line.Text()).DigitIndex != std::string::npos) return true;
  } while (!AtEndOfText(file, kSiteReadOnly));
  return false;
}

void CheckEntry(const FileNode& entry) {
  NoteEntryAtWork(entry.Name);
  OpenForReading(CheckedFile, entry.Name, kSiteEntry);
  // A read-only file is left alone when nothing in it changes; its turn stops the run
  // only when it would have to be replaced.
  bool refused = IsReadOnlyMode(CheckedFile.Identity.Mode) && HasTokenToTurn(CheckedFile);
  Close(CheckedFile, kSiteEntry);
  if (refused) RunError(kErrorAccessDenied, kSiteReadOnly);
}

}  // namespace

void CheckListedEntries() {
  for (const FileNode* entry = ListHead; entry != nullptr; entry = entry->Next) CheckEntry(*entry);
  bool exists;
  CheckResult(OsCheckMayReplace(std::string(kWorkFileName), exists), kSiteWorkName);
}
