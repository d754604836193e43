// Whether a folder lies on ext4 and whether that ext4 keeps a journal, as the kernel
// shows it: what decides the kind of work file and how a directory flush reaches the disk.
#pragma once

#include <sys/statfs.h>
#include <sys/types.h>

// What statfs gives as the type of ext4, and of ext2 and ext3, which share its layout.
constexpr decltype(statfs::f_type) kExt4Magic = 0xEF53;

// Whether the ext4 file system on `device` has a journal. Unknown counts as none.
bool Ext4HasJournal(dev_t device);
// Whether the folder open as `handle` lies on ext4 without a journal (or one not known
// to have one).
bool OnExt4WithoutJournal(int handle);
