// Directory search for the tool's candidate files: every entry of the current
// directory whose name ends in ".mec" in any case, of any kind, in byte order.
#pragma once

#include "platform/searchorder.h"

// Returns 0 when an entry was found (its name in FoundName), 18 when no entry
// exists, or the error number of a failed search: the directory could not be opened
// or read to its end. The whole directory is read here; FindNextMec gives the rest.
int FindFirstMec(SearchRecord& search);
