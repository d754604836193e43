#include "platform/partialwork.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// The named work file being written, for its removal at an abrupt end; read by
// signal handlers, so set with the flag down.
char NamedWorkPath[256] = {};
dev_t NamedWorkDevice = 0;
ino_t NamedWorkInode = 0;
volatile std::sig_atomic_t NamedWorkSet = 0;

}  // namespace

void OsNoteNamedWorkFile(const std::string* name, const FileIdentity* identity) {
  NamedWorkSet = 0;
  if (name == nullptr || identity == nullptr || name->size() >= sizeof NamedWorkPath) return;
  std::memcpy(NamedWorkPath, name->c_str(), name->size() + 1);
  NamedWorkDevice = identity->Device;
  NamedWorkInode = identity->Inode;
  NamedWorkSet = 1;
}

void OsRemoveNamedWorkFile() {
  if (!NamedWorkSet) return;
  NamedWorkSet = 0;
  int saved_errno = errno;
  struct stat info {};
  if (lstat(NamedWorkPath, &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == NamedWorkDevice &&
      info.st_ino == NamedWorkInode) {
    unlink(NamedWorkPath);
  }
  errno = saved_errno;
}

