// What a replaced file keeps besides its text, on Windows: the replacement itself
// (ReplaceFileW) carries the source's attributes, ACL and alternate streams over to
// the new text, so nothing is copied ahead of it.
#include "platform/metadata.h"

#include "platform/winsupport.h"

int OsIdentify(int handle, FileIdentity& identity) { return IdentityOf(SystemHandle(handle), identity); }

int OsCarryOverOwner(int, FileIdentity&, const FileIdentity&) { return 0; }

int OsSetKeptMode(int, FileIdentity&, const FileIdentity&, AclLimit) { return 0; }

int OsCopyExtendedAttributes(int, int, AclLimit&) { return 0; }

int OsCopyFileFlags(int, int) { return 0; }
