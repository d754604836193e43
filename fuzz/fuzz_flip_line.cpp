// Fuzz target for the token flip: at most one byte of a line changes, and only the
// digit of a recognised token, turned into the other digit; the fast search agrees
// with the plain rules; the report (or, in detail mode, the warning) is well formed.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "convert/convert.h"
#include "driver/console.h"
#include "driver/consolefile.h"
#include "convert/tokenflip.h"
#include "driver/driver.h"
#include "tests/support/plainrules.h"
#include "tests/support/screen.h"
#include "textcase/textcase.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const int console = memfd_create("fuzz-console", 0);
  static const int no_input = open("/dev/null", O_RDONLY);
  Require(ftruncate(console, 0) == 0 && lseek(console, 0, SEEK_SET) == 0);
  OpenStandardFiles(no_input, console);

  DetailMode = data[0] & 1;
  LineNumber = 1 + static_cast<uint64_t>(data[1]) * 997 * (data[0] >> 1);
  const std::string original(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::string line = original;
  LineText = {line.data(), line.size()};
  FileChanged = false;
  FlipLine();
  Require(ConsoleWriteOut() == 0);
  std::string shown(static_cast<size_t>(lseek(console, 0, SEEK_END)), '\0');
  Require(pread(console, shown.data(), shown.size(), 0) == static_cast<ssize_t>(shown.size()));

  Require(LineText.Data == line.data() && LineText.Size == original.size());
  size_t changed_at = std::string::npos;
  for (size_t i = 0; i < original.size(); ++i) {
    if (line[i] == original[i]) continue;
    Require(changed_at == std::string::npos);
    changed_at = i;
  }
  Require(changed_at == PlainFindToken(original).DigitIndex);
  if (changed_at != std::string::npos) {
    std::string head = UpcaseStr(original.substr(changed_at - 8, 8));
    Require(head == "[TOVREK " || head == "[TOVREK]");
    Require((original[changed_at] == '0' && line[changed_at] == '1') ||
            (original[changed_at] == '1' && line[changed_at] == '0'));
    Require(FileChanged);
    Require(shown == ReportLine(LineNumber, line.substr(0, 65)));
    return 0;
  }
  Require(!FileChanged);
  bool word = PlainFindToken(original).TokenWordFound;
  std::string warning = "  *** WARNING ***\r\n" + ReportLine(LineNumber, original.substr(0, 65)) +
                        "  *** WARNING ***\a";
  Require(shown == (DetailMode && word ? warning : ""));
  return 0;
}
