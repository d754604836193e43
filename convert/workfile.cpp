#include "convert/workfile.h"

#include <string>

#include "driver/checksites.h"
#include "driver/failstop.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/flushers.h"
#include "platform/partialwork.h"

namespace {

constexpr CheckSite kSiteCloseUnchangedWork = CheckSiteNamed("close unchanged work file");
constexpr CheckSite kSiteWorkStillNamed = CheckSiteNamed("work file still named");
constexpr CheckSite kSiteDeleteWork = CheckSiteNamed("delete unchanged work file");

enum class WorkFileKind { NotYetKnown, Unnamed, Named };
WorkFileKind Kind = WorkFileKind::NotYetKnown;

// The current file's unnamed work file, -1 while there is none.
int CurrentUnnamed = -1;
bool LeftoverLookedAt = false;

const std::string& WorkName() {
  static const std::string name(kWorkFileName);
  return name;
}

// The writer keeps what it holds: the file is made as its first bytes go out.
void TakeHandle(LineWriter& work, int handle, const FileIdentity& identity) {
  work.Handle = handle;
  work.Kind = HandleKind::RegularFile;
  work.Identity = identity;
}

}  // namespace

int ClearWorkFileName(bool& removed) {
  removed = false;
  if (LeftoverLookedAt) return 0;
  LeftoverLookedAt = true;
  bool exists;
  if (int error = OsCheckMayReplace(WorkName(), exists)) return error;
  if (!exists) return 0;
  removed = true;
  return OsDelete(WorkName());
}

int MakeWorkFile(LineWriter& work, bool& taken) {
  taken = false;
  // Unnamed files are sent ahead to the flushers; without them they would only cost.
  if (Kind != WorkFileKind::Named && kFlusherCount > 0) {
    int handle = -1;
    FileIdentity identity;
    int error = OsCreateUnnamed(handle, identity);
    if (error != -1) {
      Kind = WorkFileKind::Unnamed;
      if (error != 0) return error;
      TakeHandle(work, handle, identity);
      CurrentUnnamed = handle;
      return 0;
    }
    // The file system has no unnamed files: this run's are made under their name.
    if (Kind == WorkFileKind::Unnamed) return kErrorGeneralFailure;
  }
  Kind = WorkFileKind::Named;
  int handle = -1;
  FileIdentity identity;
  if (int error = OsCreateForWriting(WorkName(), handle, identity, &taken)) return error;
  TakeHandle(work, handle, identity);
  OsNoteNamedWorkFile(&WorkName(), &identity);
  return 0;
}

bool WorkFilesUnnamed() { return Kind == WorkFileKind::Unnamed; }

void WorkFileHandedOn() { CurrentUnnamed = -1; }

void DropWorkFile(LineWriter& work, bool name_held) {
  if (work.Handle < 0) {
    work.Used = 0;
    work.MakeFile = {};
    if (!name_held) CheckResult(OsCheckNameFree(WorkName()), kSiteWorkStillNamed);
    return;
  }
  const bool unnamed = CurrentUnnamed >= 0;
  CurrentUnnamed = -1;  // an unnamed work file is gone with its handle
  const FileIdentity identity = work.Identity;
  Close(work, kSiteCloseUnchangedWork);
  if (unnamed) {
    if (!name_held) CheckResult(OsCheckNameFree(WorkName()), kSiteWorkStillNamed);
    return;
  }
  CheckResult(OsCheckStillNamed(WorkName(), identity), kSiteWorkStillNamed);
  CheckResult(OsDelete(WorkName()), kSiteDeleteWork);
  OsNoteNamedWorkFile(nullptr, nullptr);
}

void LeaveWorkFileNamed() {
  // A name taken meanwhile leaves nothing behind; the run's own failure is the one told.
  bool taken;
  if (CurrentUnnamed >= 0) OsLinkUnnamed(CurrentUnnamed, WorkName(), taken);
  CurrentUnnamed = -1;
}
