#include "driver/console.h"

#include <string>

#include "driver/consolefile.h"
#include "driver/heldoutput.h"

LineReader StandardInput;
int DialogueTerminal = -1;

namespace {

// Control bytes a terminal would act on: 00h-1Fh but TAB, and DEL. Bytes from 80h
// on are code page 865 letters; where the terminal's character set makes 80h-9Fh
// controls of their own, those are shown too, as "M-" and the caret form of the
// byte less 80h (9Bh, a CSI there, as M-^[).
bool IsShownAsCaret(unsigned char byte) { return (byte < 0x20 && byte != '\t') || byte == 0x7F; }
bool IsShownAsEighthBitCaret(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9F && StandardOutput.ShowsEighthBitControls;
}

// Where the statement's bytes go: the console, or the held statement being made.
std::string* HoldingInto = nullptr;

// A statement goes out whole: a console interrupt recorded meanwhile is acted on by
// the check after it. Only a write that failed, or that the interrupt cut short at
// a full terminal, stops it here.
void Append(std::string_view bytes, CheckSite site) {
  if (HoldingInto != nullptr) {
    HoldingInto->append(bytes);
    return;
  }
  if (int error = ConsoleAppend(bytes)) CheckResult(error, site);
}

void WriteShown(std::string_view bytes, CheckSite site) {
  size_t plain_from = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(bytes[i]);
    bool eighth_bit = IsShownAsEighthBitCaret(byte);
    if (!eighth_bit && !IsShownAsCaret(byte)) continue;
    Append(bytes.substr(plain_from, i - plain_from), site);
    if (eighth_bit) Append("M-", site);
    // ESC 1Bh: ^[, DEL 7Fh: ^?; CSI 9Bh: M-^[
    const char caret[2] = {'^', static_cast<char>((byte & 0x7F) ^ 0x40)};
    Append(std::string_view(caret, 2), site);
    plain_from = i + 1;
  }
  Append(bytes.substr(plain_from), site);
}

void WriteToStandardOutput(CheckSite site, std::initializer_list<ConsolePart> parts, bool end_line) {
  // While earlier files are still on their way to their names, the statement is
  // made as it would go out and held until they are.
  std::string held;
  if (OutputMustWait()) HoldingInto = &held;
  for (const ConsolePart& part : parts) {
    if (part.FromOutside && StandardOutput.ShowsControlsAsCarets) {
      WriteShown(part.Bytes, site);
    } else {
      Append(part.Bytes, site);
    }
  }
  if (end_line) Append("\r\n", site);
  if (HoldingInto != nullptr) {
    HoldingInto = nullptr;
    HoldStatement(site, held);
    CheckResult(0, site);
    return;
  }
  if (StandardOutput.Kind == HandleKind::CharacterDevice && StandardOutput.Used > 0) {
    CheckResult(ConsoleWriteOut(), site);
  }
  CheckResult(0, site);
}

bool AlsoOnTerminal = false;

// The statement as a terminal shows it, in one write.
void ShowOnDialogueTerminal(CheckSite site, std::initializer_list<ConsolePart> parts, bool end_line) {
  std::string shown;
  HoldingInto = &shown;
  for (const ConsolePart& part : parts) {
    if (part.FromOutside) {
      WriteShown(part.Bytes, site);
    } else {
      Append(part.Bytes, site);
    }
  }
  if (end_line) Append("\r\n", site);
  HoldingInto = nullptr;
  CheckResult(OsWriteAll(DialogueTerminal, shown.data(), shown.size(), HandleKind::CharacterDevice), site);
}

void WriteStatement(CheckSite site, std::initializer_list<ConsolePart> parts, bool end_line) {
  WriteToStandardOutput(site, parts, end_line);
  // Once standard output has taken it, as a screen would have shown it.
  if (AlsoOnTerminal && DialogueTerminal >= 0) ShowOnDialogueTerminal(site, parts, end_line);
}

}  // namespace

void OpenStandardFiles(int input_handle, int output_handle) {
  // A line at a time is all the console is read for; a small buffer does.
  AttachReader(StandardInput, input_handle, kConsoleBufferSize, OsIsTerminal(input_handle));
  OpenConsoleFile(output_handle);
}

void ShowAlsoOnDialogueTerminal(bool on) { AlsoOnTerminal = on; }

void ConsoleWrite(CheckSite site, std::initializer_list<ConsolePart> parts) {
  WriteStatement(site, parts, false);
}

void ConsoleWriteLine(CheckSite site, std::initializer_list<ConsolePart> parts) {
  WriteStatement(site, parts, true);
}
