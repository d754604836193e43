// The candidate names of a directory search and their order, shared by both
// platforms' searches.
#include "platform/searchorder.h"

#include <algorithm>
#include <utility>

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

void KeepIfMec(SearchRecord& search, std::string name) {
  if (NameMatchesMec(name)) search.Matches.push_back(std::move(name));
}

int EndOfDirectoryRead(SearchRecord& search, int status) {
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
