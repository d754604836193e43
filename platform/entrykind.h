// What kind of entry stands under a name, in words, for a stop that refused it as
// not a regular file.
#pragma once

#include <string_view>

// "is a symbolic link", "is a directory" and so on; empty for a regular file or a
// name that can't be looked at. The name is at most a directory entry's length.
std::string_view OsEntryKindWords(std::string_view name);
