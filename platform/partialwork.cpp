#include "platform/partialwork.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// The named work file being written, for its removal at an abrupt end. Read by
// signal handlers on the main thread and set by the main thread or the committer, so
// each change goes between two counts of its version (odd while it is made), and a
// reader takes what it read only where the version was even and stayed.
char NamedWorkPath[256] = {};
dev_t NamedWorkDevice = 0;
ino_t NamedWorkInode = 0;
bool NamedWorkSet = false;
std::atomic<unsigned> NamedWorkVersion{0};
// The main thread is making a change: a handler that cut into it finds none noted.
volatile std::sig_atomic_t NotingOnMain = 0;
static_assert(std::atomic<unsigned>::is_always_lock_free, "a signal handler reads it");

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
  const bool on_main = gettid() == getpid();
  if (on_main) NotingOnMain = 1;
  NamedWorkVersion.fetch_add(1);
  std::atomic_thread_fence(std::memory_order_release);
  NamedWorkSet = name != nullptr && identity != nullptr && name->size() < sizeof NamedWorkPath;
  if (NamedWorkSet) {
    std::memcpy(NamedWorkPath, name->c_str(), name->size() + 1);
    NamedWorkDevice = identity->Device;
    NamedWorkInode = identity->Inode;
  }
  NamedWorkVersion.fetch_add(1);
  if (on_main) NotingOnMain = 0;
}

void OsRemoveNamedWorkFile() {
  char path[sizeof NamedWorkPath];
  dev_t device;
  ino_t inode;
  for (;;) {
    const unsigned before = NamedWorkVersion.load();
    if (before % 2 != 0) {
      if (NotingOnMain) return;
      continue;  // being set by the committer, which goes on meanwhile
    }
    const bool set = NamedWorkSet;
    std::memcpy(path, NamedWorkPath, sizeof path);
    device = NamedWorkDevice;
    inode = NamedWorkInode;
    std::atomic_thread_fence(std::memory_order_acquire);
    if (NamedWorkVersion.load() != before) continue;
    if (!set) return;
    break;
  }
  path[sizeof path - 1] = '\0';
  RemoveWhereStillThere(path, device, inode);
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

