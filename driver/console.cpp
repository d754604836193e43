#include "driver/console.h"

#include "convert/textline.h"

namespace {

// Control bytes a terminal would act on: 00h-1Fh but TAB, and DEL. Bytes from 80h
// on are code page 865 letters and are shown as they are.
bool IsShownAsCaret(unsigned char byte) { return (byte < 0x20 && byte != '\t') || byte == 0x7F; }

void WriteShown(std::string_view bytes, CheckSite site) {
  size_t plain_from = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(bytes[i]);
    if (!IsShownAsCaret(byte)) continue;
    WriteBytes(StandardOutput, bytes.substr(plain_from, i - plain_from), site);
    const char caret[2] = {'^', static_cast<char>(byte ^ 0x40)};  // ESC 1Bh: ^[, DEL 7Fh: ^?
    WriteBytes(StandardOutput, std::string_view(caret, 2), site);
    plain_from = i + 1;
  }
  WriteBytes(StandardOutput, bytes.substr(plain_from), site);
}

void WriteStatement(CheckSite site, std::initializer_list<ConsolePart> parts, bool end_line) {
  for (const ConsolePart& part : parts) {
    if (part.FromOutside && StandardOutput.ShowsControlsAsCarets) {
      WriteShown(part.Bytes, site);
    } else {
      WriteBytes(StandardOutput, part.Bytes, site);
    }
  }
  if (end_line) WriteBytes(StandardOutput, "\r\n", site);
  if (StandardOutput.Kind == HandleKind::CharacterDevice && StandardOutput.Position > 0) {
    WriteOut(StandardOutput, site);
  }
  CheckResult(0, site);
}

}  // namespace

void ConsoleWrite(CheckSite site, std::initializer_list<ConsolePart> parts) {
  WriteStatement(site, parts, false);
}

void ConsoleWriteLine(CheckSite site, std::initializer_list<ConsolePart> parts) {
  WriteStatement(site, parts, true);
}
