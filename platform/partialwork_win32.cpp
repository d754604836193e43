// The work file being written under its name, removed at an end by the console
// interrupt or by closing the console, where the name still leads to it.
#include "platform/partialwork.h"

#include "platform/winsupport.h"

namespace {

// Read by the console's control handler, which runs on a thread of its own while the
// main thread goes on: the record is only touched under the lock, so the handler
// never sees a name half written.
SRWLOCK RecordLock = SRWLOCK_INIT;
std::wstring NamedWorkPath;
FileIdentity NamedWork;
bool NamedWorkSet = false;

// Removes the file the record names, where the name still leads to it.
void RemoveRecordedWorkFile() {
  HANDLE file = CreateFileW(NamedWorkPath.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  FileIdentity now;
  DWORD attributes = 0;
  bool same = IdentityOf(file, now, &attributes) == 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
              now.Device == NamedWork.Device && now.Inode == NamedWork.Inode;
  CloseHandle(file);
  if (same) DeleteFileW(NamedWorkPath.c_str());
}

}  // namespace

void OsNoteNamedWorkFile(const std::string* name, const FileIdentity* identity) {
  AcquireSRWLockExclusive(&RecordLock);
  NamedWorkSet = name != nullptr && identity != nullptr && WideName(*name, NamedWorkPath);
  if (NamedWorkSet) NamedWork = *identity;
  ReleaseSRWLockExclusive(&RecordLock);
}

void OsRemoveNamedWorkFile() {
  AcquireSRWLockExclusive(&RecordLock);
  const bool set = NamedWorkSet;
  NamedWorkSet = false;
  if (set) RemoveRecordedWorkFile();
  ReleaseSRWLockExclusive(&RecordLock);
}

// No old text is ever left under the work file's name here (OsRunDirectoryUnordered).
void OsNoteOldTextNamed(const std::string*, const FileIdentity*) {}
void OsRemoveOldTextNamed() {}
