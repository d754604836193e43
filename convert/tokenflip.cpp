#include "convert/tokenflip.h"

#include <charconv>
#include <cstring>

#include "convert/linereader.h"
#include "convert/linestate.h"
#include "convert/replacement.h"
#include "driver/checksites.h"
#include "driver/console.h"
#include "driver/detailmode.h"

namespace {

constexpr CheckSite kSiteReport = CheckSiteNamed("line report");
constexpr CheckSite kSiteWarningHead = CheckSiteNamed("warning head");
constexpr CheckSite kSiteWarningReport = CheckSiteNamed("warning line report");
constexpr CheckSite kSiteWarningTail = CheckSiteNamed("warning tail");
constexpr CheckSite kSitePause = CheckSiteNamed("warning pause");

constexpr size_t kTokenWordLength = 7;  // "[TOVREK"
constexpr size_t kTokenLength = 9;      // "[TOVREK 0"
constexpr size_t kReportedBytes = 65;
constexpr size_t kRuleCount = 4;

// "TOVREK" after the bracket, letters in any case (b | 20h is lower case only for
// the one upper- and one lower-case form of each letter).
bool IsTokenWordAfterBracket(const char* p) {
  return (p[0] | 0x20) == 't' && (p[1] | 0x20) == 'o' && (p[2] | 0x20) == 'v' &&
         (p[3] | 0x20) == 'r' && (p[4] | 0x20) == 'e' && (p[5] | 0x20) == 'k';
}

// The rule a recognised token belongs to: its place in the order of the rules.
size_t RuleOf(char separator, char digit) {
  return (separator == ' ' ? 0 : 2) + (digit == '1' ? 1 : 0);
}

}  // namespace

TokenSearch FindToken(std::string_view line) {
  size_t first_of_rule[kRuleCount] = {std::string_view::npos, std::string_view::npos,
                                      std::string_view::npos, std::string_view::npos};
  bool word_found = false;
  const char* data = line.data();
  size_t size = line.size();
  size_t from = 0;
  while (from + kTokenWordLength <= size) {
    const void* bracket = std::memchr(data + from, '[', size - from - kTokenWordLength + 1);
    if (bracket == nullptr) break;
    size_t at = static_cast<size_t>(static_cast<const char*>(bracket) - data);
    from = at + 1;
    if (!IsTokenWordAfterBracket(data + at + 1)) continue;
    word_found = true;
    if (at + kTokenLength > size) continue;
    char separator = data[at + 7];
    char digit = data[at + 8];
    if ((separator != ' ' && separator != ']') || (digit != '0' && digit != '1')) continue;
    size_t rule = RuleOf(separator, digit);
    if (first_of_rule[rule] == std::string_view::npos) first_of_rule[rule] = at;
    if (rule == 0) break;  // the first rule's first occurrence wins outright
  }
  for (size_t position : first_of_rule) {
    if (position != std::string_view::npos) return {position + kTokenLength - 1, true};
  }
  return {std::string_view::npos, word_found};
}

void WriteLineReport(CheckSite site, uint64_t line_number, std::string_view line) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, line_number);
  (void)error;  // 24 places hold every 64-bit number
  std::string_view number(digits, static_cast<size_t>(end - digits));
  std::string_view padding = "    ";
  padding.remove_prefix(number.size() < 4 ? number.size() : 4);
  ConsoleWriteLine(site, {"  Line:", padding, number, " \"",
                                 Outside(line.substr(0, kReportedBytes)), "\""});
}

void FlipLine() {
  TokenSearch found = FindToken(LineText.Text());
  if (found.DigitIndex != std::string_view::npos) {
    char& digit = LineText.Data[found.DigitIndex];
    digit = digit == '0' ? '1' : '0';
    FileChanged = true;
    WriteLineReport(kSiteReport, LineNumber, LineText.Text());
    return;
  }
  if (!found.TokenWordFound || !DetailMode) return;
  // The warning shows before the wait, after the files before this one are finished
  // and what the console held of them is out; where the answer key came from another
  // terminal than standard output, on that terminal too.
  FinishReplacements();
  ShowAlsoOnDialogueTerminal(true);
  ConsoleWriteLine(kSiteWarningHead, {"  *** WARNING ***"});
  WriteLineReport(kSiteWarningReport, LineNumber, LineText.Text());
  ConsoleWrite(kSiteWarningTail, {"  *** WARNING ***\a"});
  ShowAlsoOnDialogueTerminal(false);
  SkipLine(StandardInput, kSitePause);
  CheckResult(0, kSitePause);
}
