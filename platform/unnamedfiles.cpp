#include "platform/unnamedfiles.h"

#include <sys/stat.h>
#include <sys/statfs.h>

#include "platform/ext4journal.h"

namespace {

constexpr decltype(statfs::f_type) kXfsMagic = 0x58465342;
constexpr decltype(statfs::f_type) kTmpfsMagic = 0x01021994;

}  // namespace

bool KeepsLinkedUnnamedFiles(const char* directory) {
  struct statfs system {};
  if (statfs(directory, &system) != 0) return false;
  if (system.f_type == kXfsMagic || system.f_type == kTmpfsMagic) return true;
  struct stat info {};
  return system.f_type == kExt4Magic && stat(directory, &info) == 0 && Ext4HasJournal(info.st_dev);
}
