#include "driver/console.h"

#include "convert/textline.h"

namespace {

void WriteStatement(CheckSite site, std::initializer_list<std::string_view> parts, bool end_line) {
  for (std::string_view part : parts) WriteBytes(StandardOutput, part, site);
  if (end_line) WriteBytes(StandardOutput, "\r\n", site);
  if (StandardOutput.Kind == HandleKind::CharacterDevice && StandardOutput.Position > 0) {
    WriteOut(StandardOutput, site);
  }
  CheckResult(0, site);
}

}  // namespace

void ConsoleWrite(CheckSite site, std::initializer_list<std::string_view> parts) {
  WriteStatement(site, parts, false);
}

void ConsoleWriteLine(CheckSite site, std::initializer_list<std::string_view> parts) {
  WriteStatement(site, parts, true);
}
