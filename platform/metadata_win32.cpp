// What a replaced file keeps besides its text, on Windows: the replacement itself
// (ReplaceFileW) carries the source's attributes, ACL and alternate streams over to
// the new text; only the attributes a user sets are copied ahead of it, for the move
// that stands in for it where the file system can't replace.
#include "platform/metadata.h"

#include "platform/winsupport.h"

int OsIdentify(int handle, FileIdentity& identity) { return IdentityOf(SystemHandle(handle), identity); }

int OsCarryOverOwner(int, FileIdentity&, const FileIdentity&) { return 0; }

int OsSetKeptMode(int, FileIdentity&, const FileIdentity&, AclLimit) { return 0; }

int OsCopyExtendedAttributes(int, int, AclLimit&) { return 0; }

// Hidden, system and not indexed go to the work file while it is written: a move over
// the source keeps the work file's own attributes, and so does the ReplaceFileW of
// wine, which moves too. The archive attribute stays the work file's (set: the text
// changed).
int OsCopyFileFlags(int from, int to) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO source{}, work{};
  if (!GetFileInformationByHandleEx(SystemHandle(from), FileBasicInfo, &source, sizeof source)) {
    return LastErrorNumber();
  }
  const DWORD wanted = source.FileAttributes & kKept;
  if (wanted == 0) return 0;
  if (!GetFileInformationByHandleEx(SystemHandle(to), FileBasicInfo, &work, sizeof work)) return LastErrorNumber();
  if ((work.FileAttributes & wanted) == wanted) return 0;
  // Times of zero are left as they are; "normal" stands only alone.
  FILE_BASIC_INFO change{};
  change.FileAttributes = (work.FileAttributes & ~DWORD{FILE_ATTRIBUTE_NORMAL}) | wanted;
  if (!SetFileInformationByHandle(SystemHandle(to), FileBasicInfo, &change, sizeof change)) {
    return LastErrorNumber();
  }
  return 0;
}
