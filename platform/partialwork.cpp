#include "platform/partialwork.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// The named work file being written, for its removal at an abrupt end; read by
// signal handlers on the main thread, so set with the flag down. The committer sets
// it too, but a signal's handler first waits for the committer's step under way and
// lets it begin no other (platform/committer.h), so the two never meet.
char NamedWorkPath[256] = {};
dev_t NamedWorkDevice = 0;
ino_t NamedWorkInode = 0;
std::atomic<int> NamedWorkSet{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads it");

std::string OldTextPath;
FileIdentity OldText;
bool OldTextSet = false;

// Removes `path` where it still leads to the file of `device` and `inode`.
void RemoveWhereStillThere(const char* path, dev_t device, ino_t inode) {
  int saved_errno = errno;
  struct stat info {};
  if (lstat(path, &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == device && info.st_ino == inode) {
    unlink(path);
  }
  errno = saved_errno;
}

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
  RemoveWhereStillThere(NamedWorkPath, NamedWorkDevice, NamedWorkInode);
}

void OsNoteOldTextNamed(const std::string* name, const FileIdentity* identity) {
  OldTextSet = name != nullptr && identity != nullptr;
  if (!OldTextSet) return;
  OldTextPath = *name;
  OldText = *identity;
}

void OsRemoveOldTextNamed() {
  if (!OldTextSet) return;
  OldTextSet = false;
  // The run ends by the interrupt all the same: a name that can't go stays.
  RemoveWhereStillThere(OldTextPath.c_str(), OldText.Device, OldText.Inode);
}

