// Windows file services under the tool's text files and file replacement: the same
// contract as on Linux, through the system's own calls. Names are the tool's bytes in
// code page 865; links and junctions (reparse points) are never followed.
#include "platform/files.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <climits>

#include "platform/errors.h"
#include "platform/winconsole.h"
#include "platform/winsupport.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `name` itself (a reparse point is opened, not followed) with `access`.
HANDLE OpenEntry(const std::string& name, DWORD access, DWORD flags, int& error) {
  std::wstring wide;
  if (!WideName(name, wide)) {
    error = kErrorFileNotFound;
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = CreateFileW(wide.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                              flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  error = handle == INVALID_HANDLE_VALUE ? LastErrorNumber() : 0;
  return handle;
}

// The attributes of `name` itself; false with `error` 0 when nothing is there.
bool EntryAttributes(const std::string& name, DWORD& attributes, int& error) {
  error = 0;
  std::wstring wide;
  if (!WideName(name, wide)) return false;
  attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return true;
  DWORD code = GetLastError();
  if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) error = ErrorNumberFromWindowsError(code);
  return false;
}

// Whether `name` is still the regular file `identity` describes; 0 or the error of
// looking (2 when nothing is there).
int NameIsFile(const std::string& name, const FileIdentity& identity, bool& same) {
  same = false;
  int error = 0;
  HANDLE handle = OpenEntry(name, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS, error);
  if (handle == INVALID_HANDLE_VALUE) return error;
  FileIdentity now;
  DWORD attributes = 0;
  error = IdentityOf(handle, now, &attributes);
  CloseHandle(handle);
  if (error != 0) return error;
  same = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
         now.Device == identity.Device && now.Inode == identity.Inode;
  return 0;
}

}  // namespace

HandleKind OsHandleKind(int handle) {
  switch (GetFileType(SystemHandle(handle))) {
    case FILE_TYPE_DISK: return HandleKind::RegularFile;
    case FILE_TYPE_CHAR: return HandleKind::CharacterDevice;
    default: return HandleKind::Other;
  }
}

bool OsIsTerminal(int handle) {
  DWORD mode = 0;
  return GetConsoleMode(SystemHandle(handle), &mode) != 0;
}

void OsReserveStandardHandles() {
  for (int handle = 0; handle <= 2; ++handle) {
    if (SystemHandle(handle) != INVALID_HANDLE_VALUE) continue;
    int placeholder = _open("NUL", _O_RDONLY | _O_BINARY);
    if (placeholder >= 0 && placeholder != handle) {
      _dup2(placeholder, handle);
      _close(placeholder);
    }
  }
}

int OsOpenForReading(const std::string& name, int& handle, FileIdentity& identity) {
  handle = -1;
  int error = 0;
  // Shared for deleting too, so that the replacement may take the name while the
  // source is still open.
  HANDLE opened = OpenEntry(name, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN, error);
  if (opened == INVALID_HANDLE_VALUE) return error;
  DWORD attributes = 0;
  error = IdentityOf(opened, identity, &attributes);
  // Only a regular file on a disk: no link, junction, directory or device.
  if (error == 0 && ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
                     GetFileType(opened) != FILE_TYPE_DISK)) {
    error = kErrorAccessDenied;
  }
  if (error != 0) {
    CloseHandle(opened);
    return error;
  }
  handle = HandleNumberFor(opened);
  return handle < 0 ? kErrorTooManyOpenFiles : 0;
}

int OsCheckMayReplace(const std::string& name, bool& exists) {
  DWORD attributes = 0;
  int error = 0;
  exists = EntryAttributes(name, attributes, error);
  if (error != 0 || !exists) return error;
  const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
  return (attributes & refused) != 0 ? kErrorAccessDenied : 0;
}

int OsCreateForWriting(const std::string& name, int& handle, FileIdentity& identity, bool* taken) {
  handle = -1;
  if (taken != nullptr) *taken = false;
  std::wstring wide;
  if (!WideName(name, wide)) return kErrorPathNotFound;
  // CREATE_NEW: whatever stands under the name, a link too, is left and refused.
  HANDLE created = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (created == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (taken != nullptr) *taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    return ErrorNumberFromWindowsError(code);
  }
  if (int error = IdentityOf(created, identity)) {
    CloseHandle(created);
    DeleteFileW(wide.c_str());
    return error;
  }
  handle = HandleNumberFor(created);
  if (handle < 0) {
    DeleteFileW(wide.c_str());
    return kErrorTooManyOpenFiles;
  }
  return 0;
}

// Windows has no files without a name: every work file is made under its name.
int OsCreateUnnamed(int& handle, FileIdentity&) {
  handle = -1;
  return -1;
}

int OsLinkUnnamed(int, const std::string&, bool& taken) {
  taken = false;
  return kErrorGeneralFailure;
}

int OsHandlesLeft() { return INT_MAX; }

int OsCheckNameFree(const std::string& name) {
  DWORD attributes = 0;
  int error = 0;
  if (EntryAttributes(name, attributes, error)) return kErrorAccessDenied;
  return error;
}

// Here no handle is held from an entry's check to its turn: each turn opens its
// entry afresh.
int OsOpenAgainForReading(const std::string& name, int& handle, FileIdentity& identity) {
  int closed = OsClose(handle);
  handle = -1;
  return closed != 0 ? closed : OsOpenForReading(name, handle, identity);
}

size_t OsRoomToHoldHandles(size_t) { return 0; }

int OsCheckStillNamed(const std::string& name, const FileIdentity& identity) {
  bool same = false;
  if (int error = NameIsFile(name, identity, same)) return error;
  return same ? 0 : kErrorAccessDenied;
}

int OsCheckSourceUnchanged(int handle, const std::string& name, const FileIdentity& opened) {
  FileIdentity now;
  if (int error = IdentityOf(SystemHandle(handle), now)) return error;
  if (now.Size != opened.Size || now.Modified.tv_sec != opened.Modified.tv_sec ||
      now.Modified.tv_nsec != opened.Modified.tv_nsec) {
    return kErrorSharingViolation;
  }
  bool same = false;
  if (int error = NameIsFile(name, opened, same)) return error;
  return same ? 0 : kErrorSharingViolation;
}

int OsRead(int handle, char* buffer, size_t capacity, size_t& got) {
  got = 0;
  DWORD count = 0;
  DWORD asked = capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
  while (!ReadFile(SystemHandle(handle), buffer, asked, &count, nullptr)) {
    DWORD code = GetLastError();
    // A pipe whose writer is gone has reached its end.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    // Ctrl-C or Ctrl-Break cuts a console read short, and the read may end before the
    // control handler's thread has recorded the interrupt: once it has, the caller's
    // check ends the run with 255. Cut short by anything else (Ctrl-C ignored), the
    // read is made again, as a read cut short by a signal is on Linux.
    if (code != ERROR_OPERATION_ABORTED || InterruptArrives()) return ErrorNumberFromWindowsError(code);
  }
  got = count;
  return 0;
}

int OsReadAt(int handle, char* buffer, size_t capacity, off_t offset, size_t& got) {
  got = 0;
  HANDLE system_handle = SystemHandle(handle);
  // A read at an offset moves the file's position on a handle opened for plain reads:
  // it is put back after.
  LARGE_INTEGER zero{}, position{};
  if (!SetFilePointerEx(system_handle, zero, &position, FILE_CURRENT)) return LastErrorNumber();
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD count = 0;
  DWORD asked = capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
  int error = 0;
  if (!ReadFile(system_handle, buffer, asked, &count, &at)) {
    DWORD code = GetLastError();
    if (code != ERROR_HANDLE_EOF) error = ErrorNumberFromWindowsError(code);
    count = 0;
  }
  if (!SetFilePointerEx(system_handle, position, nullptr, FILE_BEGIN) && error == 0) error = LastErrorNumber();
  got = error == 0 ? count : 0;
  return error;
}

int OsWriteAll(int handle, const char* data, size_t length, HandleKind kind, size_t* written) {
  HANDLE system_handle = SystemHandle(handle);
  size_t done = 0;
  int error = 0;
  while (done < length) {
    size_t rest = length - done;
    DWORD asked = rest > (1u << 30) ? (1u << 30) : static_cast<DWORD>(rest);
    DWORD count = 0;
    if (!WriteFile(system_handle, data + done, asked, &count, nullptr)) {
      error = LastErrorNumber();
      break;
    }
    // A device's count says nothing: what it took is done.
    if (kind == HandleKind::CharacterDevice) {
      done = length;
      break;
    }
    if (count == 0) {
      error = kind == HandleKind::RegularFile ? kErrorDiskWrite : kErrorWriteFault;
      break;
    }
    done += count;
  }
  if (written != nullptr) *written = done;
  return error;
}

int OsCopyStart(int from, int to, off_t length) {
  static char block[64 << 10];
  off_t offset = 0;
  while (offset < length) {
    size_t got = 0;
    size_t wanted = static_cast<size_t>(std::min<off_t>(length - offset, sizeof block));
    if (int error = OsReadAt(from, block, wanted, offset, got)) return error;
    if (got == 0) return kErrorSharingViolation;  // another writer shortened it meanwhile
    if (int error = OsWriteAll(to, block, got, HandleKind::RegularFile)) return error;
    offset += static_cast<off_t>(got);
  }
  return 0;
}

int OsClose(int handle) { return _close(handle) == 0 ? 0 : ErrorNumberFromErrno(errno); }

int OsSyncData(int handle) {
  return FlushFileBuffers(SystemHandle(handle)) ? 0 : LastErrorNumber();
}

// The system writes a file's data out on its own; a flush at the end waits for it.
int OsStartWriteBack(int, off_t, off_t) { return 0; }

int OsDelete(const std::string& name) {
  std::wstring wide;
  if (!WideName(name, wide)) return kErrorFileNotFound;
  return DeleteFileW(wide.c_str()) ? 0 : LastErrorNumber();
}

namespace {

// The whole path of a name in the current folder: ReplaceFileW takes no other.
bool FullPath(const std::wstring& name, std::wstring& full) {
  DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  full.resize(size);
  DWORD length = GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return false;
  full.resize(length);
  return true;
}

}  // namespace

// The work file takes the source's place keeping the source's attributes, ACL and
// alternate streams (ReplaceFileW); where the file system can't do that, it is moved
// over the source with the move written through to disk. Windows exchanges no names:
// the checks the caller made just before stand, and the name is looked at after.
int OsReplaceChecked(const std::string& from, const std::string& to, const FileIdentity& moved,
                     const FileIdentity&, int, bool, ReplaceStep& step) {
  step = ReplaceStep::Replace;
  std::wstring name_from, name_to, wide_from, wide_to;
  if (!WideName(from, name_from) || !WideName(to, name_to)) return kErrorFileNotFound;
  if (!FullPath(name_from, wide_from) || !FullPath(name_to, wide_to)) return LastErrorNumber();
  bool same = false;
  if (int error = NameIsFile(from, moved, same)) return error;
  if (!same) {
    step = ReplaceStep::Swapped;
    return kErrorSharingViolation;
  }
  if (!ReplaceFileW(wide_to.c_str(), wide_from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                    nullptr, nullptr)) {
    DWORD code = GetLastError();
    // ERROR_UNABLE_TO_MOVE_REPLACEMENT(_2): the source is as it was, the work file
    // stays under its name.
    if (code != ERROR_UNABLE_TO_MOVE_REPLACEMENT && code != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 &&
        code != ERROR_UNABLE_TO_REMOVE_REPLACED && code != ERROR_INVALID_PARAMETER) {
      return ErrorNumberFromWindowsError(code);
    }
    if (!MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return LastErrorNumber();
    }
  }
  return 0;
}

int OsRunDirectory(int& handle) {
  static int directory = -1;
  if (directory < 0) {
    int error = 0;
    HANDLE opened = OpenEntry(".", FILE_READ_ATTRIBUTES | GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS, error);
    if (opened == INVALID_HANDLE_VALUE) return error;
    directory = HandleNumberFor(opened);
    if (directory < 0) return kErrorTooManyOpenFiles;
  }
  handle = directory;
  return 0;
}

// The file system logs a rename in its own journal, and a move is written through;
// a folder's entries have no flush of their own for a user who is not an administrator.
int OsSyncDirectory(int) { return 0; }

int OsLockCurrentDirectory() {
  // One lock per folder, named by the folder's volume and file index, kept until the
  // process ends: the system frees it with the process, however that ends.
  int error = 0;
  HANDLE folder = OpenEntry(".", FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS, error);
  if (folder == INVALID_HANDLE_VALUE) return error;
  FileIdentity identity;
  error = IdentityOf(folder, identity);
  CloseHandle(folder);
  if (error != 0) return error;
  wchar_t lock_name[64];
  swprintf(lock_name, 64, L"tovrek-run-%08llx-%016llx", static_cast<unsigned long long>(identity.Device),
           static_cast<unsigned long long>(identity.Inode));
  HANDLE lock = CreateMutexW(nullptr, FALSE, lock_name);
  if (lock == nullptr) return LastErrorNumber();
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(lock);
    return kErrorSharingViolation;
  }
  return 0;
}

// The replacement takes the old text away in the same step: none is ever left under
// the work file's name.
int OsDropOldText(const std::string&, const FileIdentity&) { return 0; }

bool OsRunDirectoryUnordered() { return false; }
