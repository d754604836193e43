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

const std::string& WorkName() {
  static const std::string name(kWorkFileName);
  return name;
}

// What an earlier run left under the name goes, as a new work file made under the
// name would replace it: after an end with 0 none is left.
int RemoveLeftover() {
  bool exists;
  if (int error = OsCheckMayReplace(WorkName(), exists)) return error;
  return exists ? OsDelete(WorkName()) : 0;
}

}  // namespace

int MakeWorkFile(LineWriter& work) {
  if (Kind == WorkFileKind::NotYetKnown) {
    if (int error = RemoveLeftover()) return error;
  }
  // Unnamed files are sent ahead to the flushers; without them they would only cost.
  if (Kind != WorkFileKind::Named && kFlusherCount > 0) {
    int handle = -1;
    FileIdentity identity;
    int error = OsCreateUnnamed(handle, identity);
    if (error != -1) {
      Kind = WorkFileKind::Unnamed;
      if (error != 0) return error;
      AttachWriter(work, handle, kDiskBufferSize, HandleKind::RegularFile);
      work.Identity = identity;
      CurrentUnnamed = handle;
      return 0;
    }
    // The file system has no unnamed files: this run's are made under their name.
    if (Kind == WorkFileKind::Unnamed) return kErrorGeneralFailure;
  }
  Kind = WorkFileKind::Named;
  int handle = -1;
  FileIdentity identity;
  if (int error = OsCreateForWriting(WorkName(), handle, identity)) return error;
  AttachWriter(work, handle, kDiskBufferSize, HandleKind::RegularFile);
  work.Identity = identity;
  OsNoteNamedWorkFile(&WorkName(), &identity);
  return 0;
}

bool WorkFilesUnnamed() { return Kind == WorkFileKind::Unnamed; }

void WorkFileHandedOn() { CurrentUnnamed = -1; }

void DropWorkFile(LineWriter& work) {
  const bool unnamed = CurrentUnnamed >= 0;
  CurrentUnnamed = -1;  // an unnamed work file is gone with its handle
  const FileIdentity identity = work.Identity;
  Close(work, kSiteCloseUnchangedWork);
  if (unnamed) {
    CheckResult(OsCheckNameFree(WorkName()), kSiteWorkStillNamed);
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
