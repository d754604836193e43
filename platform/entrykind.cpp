#include "platform/entrykind.h"

#include <limits.h>
#include <sys/stat.h>

#include <cstring>

std::string_view OsEntryKindWords(std::string_view name) {
  // Made in place: a stop may be the answer to memory running out.
  char path[PATH_MAX];
  if (name.empty() || name.size() >= sizeof path) return {};
  std::memcpy(path, name.data(), name.size());
  path[name.size()] = '\0';
  struct stat info {};
  if (lstat(path, &info) != 0) return {};
  if (S_ISLNK(info.st_mode)) return "is a symbolic link";
  if (S_ISDIR(info.st_mode)) return "is a directory";
  if (S_ISFIFO(info.st_mode)) return "is a FIFO";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "is a device";
  if (S_ISSOCK(info.st_mode)) return "is a socket";
  return {};
}
