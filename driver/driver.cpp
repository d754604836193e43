#include "driver/driver.h"

#include <array>
#include <string>
#include <string_view>

#include "convert/convert.h"
#include "convert/entrycheck.h"
#include "convert/replacement.h"
#include "driver/arguments.h"
#include "driver/checksites.h"
#include "driver/console.h"
#include "driver/consolefile.h"
#include "driver/failstop.h"
#include "driver/usage.h"
#include "filelist/filelist.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "textcase/textcase.h"

bool DetailMode = false;

namespace {

constexpr CheckSite kSitePrompt = CheckSiteNamed("prompt");
constexpr CheckSite kSiteEcho = CheckSiteNamed("answer echo");
constexpr CheckSite kSiteRunLock = CheckSiteNamed("run lock");

// Texts in code page 865: 0x91 is "æ", 0x9B is "ø".
constexpr std::string_view kStartupLines[] = {
    "Tovrek Version 1.0 - free to copy and pass on, unchanged and free of charge",
    "Danish/English switch for .MEC files, by the Tovrek team (22.12.2026)",
    "",
    "Disclaimer: Usage of this program is intirely on the users own risk.",
    "",
    "Dette program bruges til at skifte prim\x91rt sprog i samtlige .MEC filer i det",
    "aktuelle directory. (Dansk til Engelsk eller tilbage igen).",
    "",
    "F\x9Blgende bliver rettet:",
    "",
    "    \"[tovrek 0\"   ->  \"[tovrek 1\"",
    "    \"[tovrek 1\"   ->  \"[tovrek 0\"",
    "    \"[tovrek]0\"   ->  \"[tovrek]1\"",
    "    \"[tovrek]1\"   ->  \"[tovrek]0\"",
    "",
    "ADVARSEL: Lav altid en backup af dine .MEC filer f\x9Br dette program k\x9Bres!!!",
    "",
};
// Each start-up line has its own site.
constexpr auto kSiteStartupLines = []() consteval {
  std::array<CheckSite, std::size(kStartupLines)> sites{};
  for (unsigned i = 0; i < sites.size(); ++i) sites[i] = CheckSiteNamed("start-up line", i);
  return sites;
}();
constexpr std::string_view kPrompt = "Tast J for at forts\x91tte eller N for at stoppe: ";

bool IsAnswer(char key) { return key == 'J' || key == 'N' || key == 'Y'; }

}  // namespace

void WriteStartupTexts() {
  ShowAlsoOnDialogueTerminal(true);
  for (size_t i = 0; i < std::size(kStartupLines); ++i) {
    ConsoleWriteLine(kSiteStartupLines[i], {kStartupLines[i]});
  }
  ConsoleWrite(kSitePrompt, {kPrompt});
  ShowAlsoOnDialogueTerminal(false);
}

char ReadConfirmationKey(const KeySource& keys) {
  char key;
  do {
    key = UpcaseChar(static_cast<char>(ReadKey(keys)));
  } while (!IsAnswer(key));
  return key;
}

void RunTovrek(int argc, const char* const* argv) {
  OsReserveStandardHandles();
  InstallInterruptHooks();
  OpenStandardFiles(0, 1);

  // Asked for a text, the tool writes it and ends before the dialogue: no key is
  // awaited and the terminal is never opened. Answered on the command line, the run
  // writes the dialogue as a typed run does and needs no terminal.
  const std::string tail = CommandTailFromArgs(argc, argv);
  const Request request = RequestGiven(tail);
  switch (request) {
    case Request::Usage:
      WriteUsageText();
      NormalEnd();
    case Request::Version:
      WriteVersionLine();
      NormalEnd();
    case Request::Run:
      // The question is asked where the answer is read.
      DialogueTerminal = DialogueTerminalBesides(StandardOutput.Handle);
      break;
    case Request::Answered:
      break;
  }

  WriteStartupTexts();
  char answer = request == Request::Answered ? 'J' : ReadConfirmationKey(WaitForTerminalKey);
  ShowAlsoOnDialogueTerminal(true);
  ConsoleWriteLine(kSiteEcho, {std::string_view(&answer, 1)});
  ShowAlsoOnDialogueTerminal(false);
  if (answer == 'N') NormalEnd();

  DetailMode = DetailSwitchGiven(tail);

  // One run per directory: two runs would share the one work file.
  CheckResult(OsLockCurrentDirectory(), kSiteRunLock);

  BuildCandidateList();
  CheckListedEntries();
  for (ListCursor = ListHead; ListCursor != nullptr; ListCursor = ListCursor->Next) {
    ConvertFile(*ListCursor);
  }
  EndReplacements();
  NormalEnd();
}
