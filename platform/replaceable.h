// What renaming over or removing an entry of the current directory will ask, asked
// before the first change, so that a run the system would refuse partway stops before
// it switches any file. Each returns the error of asking (0 when the answer came) and
// sets `refusal` to the tool's number the replacement would fail with, 0 when nothing
// seen refuses it.
#pragma once

#include <string>

// The folder must let this process add, rename and remove entries: writable and
// searchable for the effective ids (5; 150 on a read-only file system).
int OsCheckFolderWritable(int& refusal);

// The folder must be neither immutable nor append-only (5): either forbids every
// rename and removal in it, root's included.
int OsCheckFolderFlags(int& refusal);

// The file `name` must be neither immutable nor append-only (5). Asked through
// `handle`, open on the file, where given (-1: by the name alone); a file system
// without such flags has none.
int OsCheckFileFlags(const std::string& name, int handle, int& refusal);

// In a sticky folder only the file's owner, the folder's owner and root may rename
// over or remove `name` (5).
int OsCheckStickyFolder(const std::string& name, int& refusal);

// `name` must lie on the folder's own mount (5): no rename replaces a file system or
// a bind mount mounted on a name.
int OsCheckNotMountedOn(const std::string& name, int& refusal);
