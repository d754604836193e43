#include "platform/unnamedfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr decltype(statfs::f_type) kExt4Magic = 0xEF53;
constexpr decltype(statfs::f_type) kXfsMagic = 0x58465342;
constexpr decltype(statfs::f_type) kTmpfsMagic = 0x01021994;

// Whether the ext4 file system on `device` has a journal: the journal's entry under
// /proc/fs/jbd2 is named after the device, and its journal task names a thread where
// one without a journal shows "<none>". Unknown counts as none.
bool Ext4HasJournal(dev_t device) {
  std::string block = "/sys/dev/block/" + std::to_string(major(device)) + ":" +
                      std::to_string(minor(device));
  char target[PATH_MAX];
  ssize_t length = readlink(block.c_str(), target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  const char* slash = std::strrchr(target, '/');
  const std::string name = slash == nullptr ? target : slash + 1;
  if (DIR* journals = opendir("/proc/fs/jbd2")) {
    bool found = false;
    while (const dirent* entry = readdir(journals)) {
      found |= std::string_view(entry->d_name).starts_with(name + "-");
    }
    closedir(journals);
    if (found) return true;
  }
  std::string task_path = "/sys/fs/ext4/" + name + "/journal_task";
  int handle = open(task_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) return false;
  char task[64];
  ssize_t got = read(handle, task, sizeof task);
  close(handle);
  return got > 0 && std::string_view(task, static_cast<size_t>(got)).find("<none>") == std::string_view::npos;
}

}  // namespace

bool KeepsLinkedUnnamedFiles(const char* directory) {
  struct statfs system {};
  if (statfs(directory, &system) != 0) return false;
  if (system.f_type == kXfsMagic || system.f_type == kTmpfsMagic) return true;
  struct stat info {};
  return system.f_type == kExt4Magic && stat(directory, &info) == 0 && Ext4HasJournal(info.st_dev);
}
