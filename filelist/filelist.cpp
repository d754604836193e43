#include "filelist/filelist.h"

#include <new>

#include "driver/console.h"
#include "driver/driver.h"
#include "driver/failstop.h"
#include "platform/dirsearch.h"
#include "platform/errors.h"

FileNode* ListHead = nullptr;
FileNode* ListCursor = nullptr;

namespace {
constexpr CheckSite kSiteFound{kSegmentFileList, 0x0001};
constexpr CheckSite kSiteNewNode{kSegmentFileList, 0x0002};
}  // namespace

void BuildCandidateList() {
  ListHead = nullptr;
  SearchRecord search;
  // A search that fails only ends the list; it is never reported.
  for (int status = FindFirstMec(search); status == 0; status = FindNextMec(search)) {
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
}
