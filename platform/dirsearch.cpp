#include "platform/dirsearch.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>

#include "platform/errors.h"
#include "textcase/textcase.h"

bool NameMatchesMec(std::string_view name) {
  constexpr std::string_view kExtension = ".MEC";
  if (name.size() <= kExtension.size()) return false;
  std::string_view tail = name.substr(name.size() - kExtension.size());
  for (size_t i = 0; i < kExtension.size(); ++i) {
    if (UpcaseChar(tail[i]) != kExtension[i]) return false;
  }
  return true;
}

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
    if (NameMatchesMec(entry->d_name)) search.Matches.emplace_back(entry->d_name);
  }
  if (closedir(directory) != 0 && status == 0) status = ErrorNumberFromErrno(errno);
  // A search that failed part-way found no list at all, never a short one.
  if (status != 0) {
    search.Matches.clear();
    return status;
  }
  // Byte order (std::string compares as unsigned bytes): every run sees one order.
  std::sort(search.Matches.begin(), search.Matches.end());
  return FindNextMec(search);
}

int FindNextMec(SearchRecord& search) {
  if (search.NextMatch >= search.Matches.size()) return kErrorNoMoreFiles;
  search.FoundName = search.Matches[search.NextMatch++];
  return 0;
}
