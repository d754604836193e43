// What a replaced file keeps of its source besides the text: owner, group, mode bits,
// and every extended attribute (the ACL among them). Where the owner or group can't
// be kept, the mode is narrowed so that no one gains access through the replacement.
#pragma once

#include <sys/types.h>

// Who a file belongs to and what may be done with it, from fstat of its handle.
struct FileIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;
  mode_t Mode = 0;  // type and all mode bits
  uid_t Owner = 0;
  gid_t Group = 0;
};

int OsIdentify(int handle, FileIdentity& identity);

// The mode bits a replacement may have: all of the source's when both owner and group
// are kept; without setuid and setgid otherwise, and without group and other bits
// when the group the file ends up with is not the source's.
mode_t KeptMode(mode_t source_mode, bool owner_kept, bool group_kept);

// Gives the file `handle` (described by `current`) the source's owner and group as far
// as the user may. `current` is updated.
int OsCarryOverOwner(int handle, FileIdentity& current, const FileIdentity& source);

// Sets the mode bits the source's may keep on a file whose owner and group are
// `current`. `current` is updated.
int OsSetKeptMode(int handle, FileIdentity& current, const FileIdentity& source);

// Makes the extended attributes of `to` those of `from`: each of the source's is set,
// each the source lacks is removed. One the user may not set or remove is left as it
// is, without an error.
int OsCopyExtendedAttributes(int from, int to);
