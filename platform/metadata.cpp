#include "platform/metadata.h"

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
  identity = {info.st_dev, info.st_ino, info.st_mode, info.st_uid, info.st_gid};
  return 0;
}

mode_t KeptMode(mode_t source_mode, bool owner_kept, bool group_kept) {
  mode_t mode = source_mode & 07777;
  if (owner_kept && group_kept) return mode;
  mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (!group_kept) mode &= ~static_cast<mode_t>(077);
  return mode;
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

int OsSetKeptMode(int handle, FileIdentity& current, const FileIdentity& source) {
  mode_t mode = KeptMode(source.Mode, current.Owner == source.Owner, current.Group == source.Group);
  if (fchmod(handle, mode) != 0) return LastError();
  current.Mode = (current.Mode & ~static_cast<mode_t>(07777)) | mode;
  return 0;
}

int OsCopyExtendedAttributes(int from, int to) {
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
    if (fsetxattr(to, name, value.data(), value.size(), 0) != 0 && !NotPermittedHere(errno)) {
      return LastError();
    }
  }
  return 0;
}
