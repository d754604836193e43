// Directory search on Windows: every entry of the current folder whose long name ends
// in ".mec" in any case, in byte order. The system's own pattern match would also
// take names whose 8.3 short name matches ("a.mecx" as "A~1.MEC"), so every entry is
// read and its long name alone is matched.
#include "platform/dirsearch.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/winsupport.h"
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
  WIN32_FIND_DATAW found{};
  // The basic level leaves the short names out.
  HANDLE directory = FindFirstFileExW(L"*", FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (directory == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND ? FindNextMec(search) : ErrorNumberFromWindowsError(code);
  }
  int status = 0;
  do {
    std::string name;
    // A name with a character code page 865 lacks stays listed under the bytes that
    // stand for it: its turn, which can't open it, stops the run before any change.
    NarrowName(found.cFileName, name);
    if (NameMatchesMec(name)) search.Matches.push_back(std::move(name));
  } while (FindNextFileW(directory, &found));
  if (DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES) status = ErrorNumberFromWindowsError(code);
  FindClose(directory);
  if (status != 0) {
    search.Matches.clear();
    return status;
  }
  std::sort(search.Matches.begin(), search.Matches.end());
  return FindNextMec(search);
}

int FindNextMec(SearchRecord& search) {
  if (search.NextMatch >= search.Matches.size()) return kErrorNoMoreFiles;
  search.FoundName = search.Matches[search.NextMatch++];
  return 0;
}
