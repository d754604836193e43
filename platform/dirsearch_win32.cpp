// Directory search on Windows: every entry of the current folder whose long name ends
// in ".mec" in any case, in byte order. The system's own pattern match would also
// take names whose 8.3 short name matches ("a.mecx" as "A~1.MEC"), so every entry is
// read and its long name alone is matched.
#include "platform/dirsearch.h"

#include <utility>

#include "platform/searchorder.h"
#include "platform/winsupport.h"

int FindFirstMec(SearchRecord& search) {
  search = SearchRecord{};
  WIN32_FIND_DATAW found{};
  // The basic level leaves the short names out.
  HANDLE directory = FindFirstFileExW(L"*", FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (directory == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    return EndOfDirectoryRead(search, code == ERROR_FILE_NOT_FOUND ? 0 : ErrorNumberFromWindowsError(code));
  }
  int status = 0;
  do {
    std::string name;
    // A name with a character code page 865 lacks stays listed under the bytes that
    // stand for it: its turn, which can't open it, stops the run before any change.
    NarrowName(found.cFileName, name);
    KeepIfMec(search, std::move(name));
  } while (FindNextFileW(directory, &found));
  if (DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES) status = ErrorNumberFromWindowsError(code);
  FindClose(directory);
  return EndOfDirectoryRead(search, status);
}
