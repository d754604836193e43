// Which file systems keep a flushed unnamed file (O_TMPFILE) once it is linked under a
// name: ext4 with a journal (the link and the rename go in one commit) and XFS do, and
// tmpfs, where nothing outlasts a power cut. Without a journal (ext2, or ext4 made
// without one) the flush leaves the file's link count 0 on the disk until its inode is
// written again, and btrfs logs nothing of a file without a name; nothing else is
// known to keep it.
#pragma once

bool KeepsLinkedUnnamedFiles(const char* directory);
