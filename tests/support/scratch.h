// Test helpers: a scratch directory removed afterwards, and whole-file reads and writes.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

struct ScratchDir {
  std::string Path;
  ScratchDir();
  // Made under `root` instead of the temporary folder.
  explicit ScratchDir(const std::string& root);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string operator/(std::string_view name) const { return Path + "/" + std::string(name); }
};

void WriteFileBytes(const std::string& path, std::string_view bytes);
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
// The entry's own status, a link not followed (all zero when there is none).
struct stat Status(const std::string& path);
// The names the directory holds, sorted, without "." and "..".
std::vector<std::string> NamesIn(const std::string& dir);
// Everything a handle holds, read from offset 0.
std::string ReadHandleBytes(int handle);
// A temporary regular file, opened for reading and writing, already unlinked.
int AnonymousFile(std::string_view contents = {});

// Whether the tool makes its work files in `dir` without a name until their rename,
// by the tool's own rule.
bool WorkFilesUnnamedIn(const std::string& dir);
// A folder to make scratch folders in where work files are unnamed: the temporary
// folder, or else /dev/shm; empty when neither is such a folder.
std::string UnnamedWorkFilesRoot();
// Folders to make scratch folders in, one for each kind of work file to be had: the
// temporary folder, then the unnamed root where the temporary folder has named work
// files. The last is the one with unnamed work files, where there is any.
std::vector<std::string> WorkFileKindRoots();
// " (named work files)" or " (unnamed work files)", as work files are made under `root`.
std::string KindOf(const std::string& root);
