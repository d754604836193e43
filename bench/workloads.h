// The benchmark's workloads: generated once from a fixed seed, then copied afresh
// (and synced) before every timed run, so each tool starts from the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One ".MEC" file of `mebibytes` MiB of realistic lines.
void MakeLargeFile(const std::string& directory, size_t mebibytes);
// `count` files of about 4 KiB; every `token_every`-th carries tokens (0: none does).
void MakeSmallFiles(const std::string& directory, size_t count, size_t token_every);

// Replaces `target` with a copy of the files of `source`, then flushes the file system
// of `target` to disk, so no write-back of the copy runs during a timed run.
void FreshCopy(const std::string& source, const std::string& target);
void RemoveTree(const std::string& path);

// Names of the ".MEC" files of a directory, in byte order.
std::vector<std::string> MecNames(const std::string& directory);
// A 64-bit hash of every file's name and bytes, to compare what two tools left.
uint64_t HashDirectory(const std::string& directory);
