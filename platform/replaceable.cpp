#include "platform/replaceable.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/files.h"

namespace {

int LastError() { return ErrorNumberFromErrno(errno); }

// A name looked at as it stands: a link is not followed, nothing is mounted on demand.
constexpr int kAsItStands = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

int StatusOf(const char* name, unsigned wanted, struct statx& info) {
  return statx(AT_FDCWD, name, kAsItStands, wanted, &info) == 0 ? 0 : LastError();
}

// Whether the object has the immutable or the append-only flag: asked through the
// handle where there is one, else (or where the file system has no flag ioctl) through
// the attributes the name's status reports; where neither knows, it has none.
int HasFixingFlag(const char* name, int handle, bool& fixed) {
  fixed = false;
  if (handle >= 0) {
    int flags = 0;
    if (ioctl(handle, FS_IOC_GETFLAGS, &flags) == 0) {
      fixed = (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
      return 0;
    }
    if (errno != ENOTTY && errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS) {
      return LastError();
    }
  }
  struct statx info {};
  if (int error = StatusOf(name, STATX_TYPE, info)) return error;
  fixed = (info.stx_attributes & info.stx_attributes_mask &
           (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0;
  return 0;
}

// The folder's own status, looked up once: the run stays in it, and every entry is
// compared with it.
struct FolderStatus {
  bool Known = false;
  struct statx Info {};
};
FolderStatus Folder;

int FolderInfo(const struct statx*& info) {
  if (!Folder.Known) {
    if (int error = StatusOf(".", STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_MNT_ID,
                             Folder.Info)) {
      return error;
    }
    Folder.Known = true;
  }
  info = &Folder.Info;
  return 0;
}

}  // namespace

int OsCheckFolderWritable(int& refusal) {
  refusal = 0;
  if (faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) == 0) return 0;
  if (errno != EACCES && errno != EPERM && errno != EROFS) return LastError();
  refusal = LastError();
  return 0;
}

int OsCheckFolderFlags(int& refusal) {
  refusal = 0;
  // The run's own handle on the folder, kept until the process ends.
  int folder;
  if (int error = OsRunDirectory(folder)) return error;
  bool fixed = false;
  int error = HasFixingFlag(".", folder, fixed);
  if (fixed) refusal = kErrorAccessDenied;
  return error;
}

int OsCheckFileFlags(const std::string& name, int handle, int& refusal) {
  refusal = 0;
  bool fixed = false;
  if (int error = HasFixingFlag(name.c_str(), handle, fixed)) return error;
  if (fixed) refusal = kErrorAccessDenied;
  return 0;
}

int OsCheckStickyFolder(const std::string& name, int& refusal) {
  refusal = 0;
  const struct statx* folder = nullptr;
  if (int error = FolderInfo(folder)) return error;
  if ((folder->stx_mode & S_ISVTX) == 0) return 0;
  struct statx entry {};
  if (int error = StatusOf(name.c_str(), STATX_UID, entry)) return error;
  const uid_t user = geteuid();
  if (user != 0 && entry.stx_uid != user && folder->stx_uid != user) refusal = kErrorAccessDenied;
  return 0;
}

int OsCheckNotMountedOn(const std::string& name, int& refusal) {
  refusal = 0;
  const struct statx* folder = nullptr;
  if (int error = FolderInfo(folder)) return error;
  struct statx entry {};
  if (int error = StatusOf(name.c_str(), STATX_INO | STATX_MNT_ID, entry)) return error;
  // A bind mount of a file from the same file system has the folder's device: the
  // mount itself is what the status marks, where the kernel tells it.
  bool mounted = entry.stx_dev_major != folder->stx_dev_major ||
                 entry.stx_dev_minor != folder->stx_dev_minor ||
                 (entry.stx_attributes & entry.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 ||
                 ((entry.stx_mask & folder->stx_mask & STATX_MNT_ID) != 0 &&
                  entry.stx_mnt_id != folder->stx_mnt_id);
  if (mounted) refusal = kErrorAccessDenied;
  return 0;
}
