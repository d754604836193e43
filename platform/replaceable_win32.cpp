// What the replacement will ask, on Windows: the read-only attribute is asked by the
// check itself; the folder's read-only attribute forbids nothing there, and there are
// no file flags, sticky folders or mounts on a file's name to ask about.
#include "platform/replaceable.h"

int OsCheckFolderWritable(int& refusal) {
  refusal = 0;
  return 0;
}

int OsCheckFolderFlags(int& refusal) {
  refusal = 0;
  return 0;
}

int OsCheckFileFlags(const std::string&, int, int& refusal) {
  refusal = 0;
  return 0;
}

int OsCheckStickyFolder(const std::string&, int& refusal) {
  refusal = 0;
  return 0;
}

int OsCheckNotMountedOn(const std::string&, int& refusal) {
  refusal = 0;
  return 0;
}
