// What a replaced file keeps of its source besides the text: owner, group, mode bits,
// and every extended attribute (the ACL among them). Where the owner or group can't
// be kept, the mode is narrowed so that no one gains access through the replacement.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>

// Who a file belongs to and what may be done with it, from the status of its handle.
// Fixed widths wide enough for every platform's ids (a Windows file index has 64 bits).
struct FileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  mode_t Mode = 0;  // type and all mode bits
  uint32_t Owner = 0;
  uint32_t Group = 0;
  off_t Size = 0;
  timespec Modified{};  // last change of the text
};

int OsIdentify(int handle, FileIdentity& identity);

// The mode bits a replacement may have: all of the source's when both owner and group
// are kept; without setuid and setgid otherwise. Nobody gains access, and nobody loses
// what everybody had: when the owner is not the source's, the old owner is in the
// group or among the others, so the group bits and the other bits each keep only
// what the old owner had too (0066 becomes 0000, 0664 stays); when the group is not
// the source's, they each become what both the old group and others had (0664
// becomes 0644).
mode_t KeptMode(mode_t source_mode, bool owner_kept, bool group_kept);

// The most the group and other bits may allow once the source's access ACL could not
// be kept: 07 each when nothing narrows them.
struct AclLimit {
  mode_t Group = 07;
  mode_t Other = 07;
};

// What the mode may still grant when the access ACL `acl` (in the kernel's extended
// attribute form) is lost: the group gets its own entry as the mask limits it, and
// neither the group nor others get more than a named user or group had, so nobody
// whom the ACL held back gains access through the bare mode.
AclLimit LimitWithoutAcl(const char* acl, size_t size);

// Gives the file `handle` (described by `current`) the source's owner and group as far
// as the user may. `current` is updated.
int OsCarryOverOwner(int handle, FileIdentity& current, const FileIdentity& source);

// Sets the mode bits the source's may keep on a file whose owner and group are
// `current`, within `limit`. `current` is updated.
int OsSetKeptMode(int handle, FileIdentity& current, const FileIdentity& source, AclLimit limit);

// Makes the extended attributes of `to` those of `from`: each of the source's is set,
// each the source lacks is removed. One the user may not set or remove is left as it
// is, without an error. When that one is the access ACL, `limit` says how far the mode
// must narrow in its place.
int OsCopyExtendedAttributes(int from, int to, AclLimit& limit);

// Gives `to` the file flags of `from` that a user may set (no-dump, no-atime,
// no-copy-on-write, compression), where the file system has them; one it refuses is
// left. Done while `to` is still empty, since some flags only take on an empty file.
int OsCopyFileFlags(int from, int to);
