#include "driver/consolefile.h"

#include <algorithm>
#include <cstring>

#include "platform/charset.h"

ConsoleFile StandardOutput;

void OpenConsoleFile(int handle) {
  StandardOutput = ConsoleFile{};
  StandardOutput.Handle = handle;
  StandardOutput.Kind = OsHandleKind(handle);
  StandardOutput.ShowsControlsAsCarets = OsIsTerminal(handle);
  StandardOutput.ShowsEighthBitControls =
      StandardOutput.ShowsControlsAsCarets && SetActsOnEighthBitControls(LocaleCharacterSet());
}

int ConsoleAppend(std::string_view bytes) {
  ConsoleFile& out = StandardOutput;
  while (!bytes.empty()) {
    size_t taken = std::min(out.Buffer.size() - out.Used, bytes.size());
    std::memcpy(out.Buffer.data() + out.Used, bytes.data(), taken);
    out.Used += taken;
    bytes.remove_prefix(taken);
    if (out.Used == out.Buffer.size()) {
      if (int error = ConsoleWriteOut()) return error;
    }
  }
  return 0;
}

int ConsoleWriteOut() {
  ConsoleFile& out = StandardOutput;
  size_t count = out.Used;
  out.Used = 0;
  if (count == 0) return 0;
  return OsWriteAll(out.Handle, out.Buffer.data(), count, out.Kind);
}
