#include "platform/dirsearch.h"

#include <dirent.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/searchorder.h"

int FindFirstMec(SearchRecord& search) {
  search = SearchRecord{};
  DIR* directory = opendir(".");
  if (directory == nullptr) return ErrorNumberFromErrno(errno);
  int status = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(directory);
    if (entry == nullptr) {
      status = ErrorNumberFromErrno(errno);  // 0 at the end of the directory
      break;
    }
    KeepIfMec(search, entry->d_name);
  }
  if (closedir(directory) != 0 && status == 0) status = ErrorNumberFromErrno(errno);
  return EndOfDirectoryRead(search, status);
}
