// The candidate list: every ".MEC" entry of the current directory, collected in full
// before any file is opened, so a file the conversion writes is never found again.
#pragma once

#include <string>

struct FileNode {
  std::string Name;
  FileNode* Next = nullptr;
};

// Entries live until the process ends and are never released.
extern FileNode* ListHead;
extern FileNode* ListCursor;  // the last entry while building; the current one while converting

void BuildCandidateList();
