// What a directory search yields, the same on every platform: the names read that end
// in ".mec", in byte order, so that every run sees one order; none at all where the
// directory could not be read to its end.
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

// Keeps `name`, one entry's as the directory is read, where it is a candidate.
void KeepIfMec(SearchRecord& search, std::string name);
// The directory read: `status` 0 when it was read to its end, else the error number
// of the failed read. Orders the names kept and gives what FindNextMec gives, or
// drops them all and gives `status`.
int EndOfDirectoryRead(SearchRecord& search, int status);
// The next name in order: 0 with it in FoundName, or 18 when none is left.
int FindNextMec(SearchRecord& search);
