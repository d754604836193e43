// Reads whether an ext4 file system keeps a journal from /proc and /sys.
#include "platform/ext4journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <string_view>

// The journal's entry under /proc/fs/jbd2 is named after the device, and its journal
// task names a thread where one without a journal shows "<none>".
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

bool OnExt4WithoutJournal(int handle) {
  struct statfs system {};
  struct stat info {};
  return fstatfs(handle, &system) == 0 && system.f_type == kExt4Magic && fstat(handle, &info) == 0 &&
         !Ext4HasJournal(info.st_dev);
}
