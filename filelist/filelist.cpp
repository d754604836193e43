#include "filelist/filelist.h"

#include <new>

#include "driver/checksites.h"
#include "driver/console.h"
#include "driver/detailmode.h"
#include "driver/failstop.h"
#include "platform/dirsearch.h"
#include "platform/errors.h"

FileNode* ListHead = nullptr;
FileNode* ListCursor = nullptr;

namespace {
constexpr CheckSite kSiteFound = CheckSiteNamed("found name");
constexpr CheckSite kSiteNewNode = CheckSiteNamed("new list entry");
constexpr CheckSite kSiteSearch = CheckSiteNamed("directory search");
}  // namespace

void BuildCandidateList() {
  ListHead = nullptr;
  SearchRecord search;
  int status = FindFirstMec(search);
  for (; status == 0; status = FindNextMec(search)) {
    if (DetailMode) ConsoleWriteLine(kSiteFound, {"Found: ", Outside(search.FoundName)});
    FileNode* node = new (std::nothrow) FileNode;
    if (node == nullptr) RunError(kErrorOutOfMemory, kSiteNewNode);
    node->Name = search.FoundName;
    if (ListHead == nullptr) {
      ListHead = node;
    } else {
      ListCursor->Next = node;
    }
    ListCursor = node;
  }
  // The end of the directory ends the list. A directory that can't be opened or read
  // stops the run here, before any file is converted: a short list would leave files
  // unconverted in a run that ends as if all were done.
  CheckResult(status == kErrorNoMoreFiles ? 0 : status, kSiteSearch);
}
