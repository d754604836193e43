#include "platform/metadata.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace {

int LastError() { return ErrorNumberFromErrno(errno); }

// An attribute or owner the user has no right to set (security.*, trusted.*, another
// user's id), or one the file system holding the file can't take.
bool NotPermittedHere(int error) {
  return error == EPERM || error == EACCES || error == ENOTSUP || error == EINVAL;
}

// The names of a handle's extended attributes, each ended by NUL; none where the file
// system has no attributes.
int ListAttributeNames(int handle, std::string& names) {
  for (;;) {
    ssize_t size = flistxattr(handle, nullptr, 0);
    if (size < 0) {
      names.clear();
      return errno == ENOTSUP ? 0 : LastError();
    }
    names.resize(static_cast<size_t>(size));
    if (size == 0) return 0;
    ssize_t got = flistxattr(handle, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return LastError();  // ERANGE: it grew meanwhile, ask again
  }
}

// `present` is false when the attribute went away meanwhile.
int ReadAttribute(int handle, const char* name, std::string& value, bool& present) {
  present = false;
  for (;;) {
    ssize_t size = fgetxattr(handle, name, nullptr, 0);
    if (size < 0) return errno == ENODATA ? 0 : LastError();
    value.resize(static_cast<size_t>(size));
    ssize_t got = size == 0 ? 0 : fgetxattr(handle, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      present = true;
      return 0;
    }
    if (errno == ENODATA) return 0;
    if (errno != ERANGE) return LastError();
  }
}

bool HasName(std::string_view names, std::string_view name) {
  for (size_t at = 0; at < names.size();) {
    size_t end = names.find('\0', at);
    if (end == std::string_view::npos) end = names.size();
    if (names.substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

int OsIdentify(int handle, FileIdentity& identity) {
  struct stat info {};
  if (fstat(handle, &info) != 0) return LastError();
  identity = {info.st_dev, info.st_ino, info.st_mode, info.st_uid,
              info.st_gid, info.st_size, info.st_mtim};
  return 0;
}

mode_t KeptMode(mode_t source_mode, bool owner_kept, bool group_kept) {
  mode_t mode = source_mode & 07777;
  if (owner_kept && group_kept) return mode;
  mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  mode_t group = (mode >> 3) & 07, other = mode & 07;
  if (!owner_kept) {
    // The old owner is one of the group or of the others now.
    const mode_t owners = (mode >> 6) & 07;
    group &= owners;
    other &= owners;
  }
  if (!group_kept) {
    // The old group is among the others now, and the others may be in the new group.
    group &= other;
    other = group;
  }
  return (mode & ~static_cast<mode_t>(077)) | group << 3 | other;
}

AclLimit LimitWithoutAcl(const char* acl, size_t size) {
  constexpr size_t kHeader = 4, kEntry = 8;
  constexpr unsigned kNamedUser = 0x02, kOwningGroup = 0x04, kNamedGroup = 0x08, kMask = 0x10;
  auto little16 = [](const char* at) {
    return static_cast<unsigned>(static_cast<unsigned char>(at[0]) |
                                 static_cast<unsigned char>(at[1]) << 8);
  };
  mode_t owning_group = 07, mask = 07, named = 07;
  for (size_t at = kHeader; at + kEntry <= size; at += kEntry) {
    unsigned tag = little16(acl + at);
    mode_t permissions = little16(acl + at + 2) & 07;
    if (tag == kOwningGroup) owning_group = permissions;
    if (tag == kMask) mask = permissions;
    if (tag == kNamedUser || tag == kNamedGroup) named &= permissions;
  }
  // The mask limits every entry but the owner's and others'.
  named &= mask;
  return {owning_group & mask & named, named};
}

int OsCarryOverOwner(int handle, FileIdentity& current, const FileIdentity& source) {
  if (current.Owner == source.Owner && current.Group == source.Group) return 0;
  if (fchown(handle, source.Owner, source.Group) == 0) {
    current.Owner = source.Owner;
    current.Group = source.Group;
    return 0;
  }
  if (!NotPermittedHere(errno)) return LastError();
  if (current.Group == source.Group) return 0;
  // Not root: a user may still give the file one of the user's own groups.
  if (fchown(handle, static_cast<uid_t>(-1), source.Group) == 0) {
    current.Group = source.Group;
  } else if (!NotPermittedHere(errno)) {
    return LastError();
  }
  return 0;
}

int OsSetKeptMode(int handle, FileIdentity& current, const FileIdentity& source, AclLimit limit) {
  mode_t mode = KeptMode(source.Mode, current.Owner == source.Owner, current.Group == source.Group);
  mode &= ~static_cast<mode_t>(077) | limit.Group << 3 | limit.Other;
  if (fchmod(handle, mode) != 0) return LastError();
  current.Mode = (current.Mode & ~static_cast<mode_t>(07777)) | mode;
  return 0;
}

int OsCopyExtendedAttributes(int from, int to, AclLimit& limit) {
  constexpr std::string_view kAccessAcl = "system.posix_acl_access";
  limit = AclLimit{};
  std::string wanted, present;
  if (int error = ListAttributeNames(from, wanted)) return error;
  if (int error = ListAttributeNames(to, present)) return error;
  // What the work file got from its directory (a default ACL) but the source lacks.
  for (const char* name = present.data(); name < present.data() + present.size();
       name += std::strlen(name) + 1) {
    if (HasName(wanted, name)) continue;
    if (fremovexattr(to, name) != 0 && errno != ENODATA && !NotPermittedHere(errno)) {
      return LastError();
    }
  }
  std::string value;
  for (const char* name = wanted.data(); name < wanted.data() + wanted.size();
       name += std::strlen(name) + 1) {
    bool still_there = false;
    if (int error = ReadAttribute(from, name, value, still_there)) return error;
    if (!still_there) continue;
    if (fsetxattr(to, name, value.data(), value.size(), 0) == 0) continue;
    if (!NotPermittedHere(errno)) return LastError();
    if (name == kAccessAcl) limit = LimitWithoutAcl(value.data(), value.size());
  }
  return 0;
}

int OsCopyFileFlags(int from, int to) {
  constexpr int kKeptFlags[] = {FS_NODUMP_FL, FS_NOATIME_FL, FS_NOCOW_FL, FS_COMPR_FL};
  auto refused = [] { return NotPermittedHere(errno) || errno == ENOTTY; };
  int source_flags = 0, flags = 0;
  // A file system without flags has nothing to carry.
  if (ioctl(from, FS_IOC_GETFLAGS, &source_flags) != 0) return refused() ? 0 : LastError();
  int wanted_flags = 0;
  for (int flag : kKeptFlags) wanted_flags |= source_flags & flag;
  if (wanted_flags == 0) return 0;
  if (ioctl(to, FS_IOC_GETFLAGS, &flags) != 0) return refused() ? 0 : LastError();
  int wanted = flags | wanted_flags;
  if (wanted == flags || ioctl(to, FS_IOC_SETFLAGS, &wanted) == 0) return 0;
  if (!refused()) return LastError();
  // Refused together (compression and no-copy-on-write exclude each other on some
  // file systems): each on its own, keeping the ones taken.
  for (int flag : kKeptFlags) {
    if ((wanted_flags & flag) == 0) continue;
    int one_more = flags | flag;
    if (ioctl(to, FS_IOC_SETFLAGS, &one_more) == 0) {
      flags = one_more;
    } else if (!refused()) {
      return LastError();
    }
  }
  return 0;
}
