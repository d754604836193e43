// What kind of entry stands under a name, in words, on Windows.
#include "platform/entrykind.h"

#include <string>

#include "platform/winsupport.h"

std::string_view OsEntryKindWords(std::string_view name) {
  std::wstring wide;
  if (!WideName(std::string(name), wide)) return {};
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "is a symbolic link or junction";
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "is a directory";
  if (attributes & FILE_ATTRIBUTE_DEVICE) return "is a device";
  return {};
}
