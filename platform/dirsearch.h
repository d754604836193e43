// Directory search for the tool's candidate files: every entry of the current
// directory whose name ends in ".mec" in any case, of any kind, in byte order.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct SearchRecord {
  std::vector<std::string> Matches;
  size_t NextMatch = 0;
  std::string FoundName;  // the entry the last successful call found
};

// True for a name of at least one byte followed by ".mec" in any case.
bool NameMatchesMec(std::string_view name);

// Each returns 0 when an entry was found (its name in FoundName), 18 when no further
// entry exists, or the error number of a failed search: the directory could not be
// opened or read to its end. The whole directory is read by FindFirstMec.
int FindFirstMec(SearchRecord& search);
int FindNextMec(SearchRecord& search);
