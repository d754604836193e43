// Journaled ext4 and XFS for the benchmark: a loop image in /dev/shm, mounted under
// the bench's folder, and taken away again on every way the bench can end.
#pragma once

#include <cstddef>
#include <string>

// Makes a sparse image of `mebibytes` MiB in /dev/shm, a file system of `kind`
// ("ext4", with a journal, or "xfs") on it, and mounts it on `directory` (made here).
// The image's name is removed as soon as it is mounted: the loop device holds it,
// and the unmount frees it. Gives "" when mounted, otherwise why not, with all it
// made already removed. One such file system at a time.
std::string MountLoopImage(const std::string& kind, size_t mebibytes, const std::string& directory);

// Unmounts what MountLoopImage mounted (waiting a while for a killed child's files to
// close, then detaching it), removes its folder and any image left. Gives "" or what
// went wrong. Safe to call twice, and from a signal handler.
const char* RemoveLoopImage();

// Unmounts a file system that a bench killed outright left on `directory`; true if
// there was one.
bool UnmountLeftOver(const std::string& directory);

// From here on, a signal that ends the bench (Ctrl-C, a hang-up, a kill, a crash)
// and an exit() first kill the running child and remove the loop image; a signal
// then ends the bench as it would have.
void RemoveLoopImageOnEveryEnd();
