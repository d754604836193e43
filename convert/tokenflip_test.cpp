/*
 * Checks the token flip at two levels. The FlipLine tests go through Flip, which puts console and
 * keyboard on files, sets the global line state, makes one call and hands back the line, the
 * console bytes and the change flag for comparison with literal expectations. The last test
 * compares FindToken alone with the plain rules on random lines.
 */
#include "convert/tokenflip.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "convert/convert.h"
#include "driver/console.h"
#include "driver/consolefile.h"
#include "driver/driver.h"
#include "tests/support/plainrules.h"
#include "tests/support/scratch.h"
#include "tests/support/screen.h"
#include "textcase/textcase.h"

namespace {

struct FlipOutcome {
  std::string Line;
  std::string Console;
  bool Changed;
};

// Runs FlipLine on one line with the console (and standard input) on files.
FlipOutcome Flip(const std::string& line, uint64_t number, bool detail,
                 const std::string& input = "\r\n") {
  int console = AnonymousFile();
  // The default input is one Enter, which SkipLine takes when a warning pauses; a line that is
  // flipped reads nothing.
  int keyboard = AnonymousFile(input);
  OpenStandardFiles(keyboard, console);
  DetailMode = detail;
  // FlipLine turns the digit in place, so it needs a writable copy; LineText points into this
  // local only until Flip returns.
  std::string storage = line;
  LineText = {storage.data(), storage.size()};
  LineNumber = number;
  // FlipLine only ever sets this to true, so a flag left from the case before would hide a missed
  // flip.
  FileChanged = false;
  FlipLine();
  // Console text still buffered must reach the file before it is read back below.
  EXPECT_EQ(ConsoleWriteOut(), 0);
  FlipOutcome outcome{std::string(LineText.Text()), ReadHandleBytes(console), FileChanged};
  close(console);
  close(keyboard);
  return outcome;
}

}  // namespace

TEST(FlipLine, TurnsTheFirstRecognisedToken) {
  struct Case { std::string In, Out; };
  const std::string pad(200, '.');
  const Case cases[] = {
      {"[tovrek 0]Hej", "[tovrek 1]Hej"},
      {"[Tovrek]1", "[Tovrek]0"},
      {"[TOVREK 1]x", "[TOVREK 0]x"},
      {"[tOvReK]0", "[tOvReK]1"},
      // Rule 1 is tried first, so the later token is turned and the earlier stays.
      {"[tovrek 1 a [tovrek 0 b", "[tovrek 1 a [tovrek 1 b"},
      {"[tovrek 0 [tovrek 0", "[tovrek 1 [tovrek 0"},
      {"[tovrek]1 [tovrek 1", "[tovrek]1 [tovrek 0"},
      {"[tovrek]0 [tovrek]1", "[tovrek]1 [tovrek]1"},
      {"[tovrek 2 [tovrek]0", "[tovrek 2 [tovrek]1"},
      {"[[tovrek 0", "[[tovrek 1"},
      {"abc[tovrek]0", "abc[tovrek]1"},  // the digit is the last byte
      {pad + "[tovrek 1" + pad, pad + "[tovrek 0" + pad},  // found past the first 65 bytes
  };
  for (const Case& c : cases) {
    FlipOutcome outcome = Flip(c.In, 7, false);
    EXPECT_EQ(outcome.Line, c.Out) << c.In;
    EXPECT_TRUE(outcome.Changed) << c.In;
    // The report shows the line after the flip, cut to 65 bytes; for the padded case that is 65
    // dots, with the turned digit out of sight.
    EXPECT_EQ(outcome.Console, ReportLine(7, c.Out.substr(0, 65))) << c.In;
  }
}

TEST(FlipLine, LeavesOtherFormsAloneAndWarnsOnlyInDetailMode) {
  struct Case { std::string Line; bool Warns; };
  // A warning needs only the bracket and the six letters right after it. The split literals keep
  // the 0 out of the escape before it, and the length 9 carries the line past its NUL.
  const Case cases[] = {
      {"[tovrek 2", true},        {"[tovrek  0", true},    {"end [tovrek]", true},
      {"[tovrek", true},          {"[TOVREK]x1", true},    {std::string("[tovrek\0" "0", 9), true},
      {"[tovre", false},          {"[ tovrek 0", false},   {"{tovrek 0", false},
      {"tovrek 0", false},        {"", false},             {"[tovrek\x9B" "0", true},
  };
  for (const Case& c : cases) {
    FlipOutcome quiet = Flip(c.Line, 3, false);
    EXPECT_EQ(quiet.Line, c.Line);
    EXPECT_FALSE(quiet.Changed);
    EXPECT_EQ(quiet.Console, "") << c.Line;
    FlipOutcome detailed = Flip(c.Line, 3, true);
    EXPECT_EQ(detailed.Line, c.Line);
    EXPECT_FALSE(detailed.Changed);
    std::string warning = "  *** WARNING ***\r\n" + ReportLine(3, c.Line) + "  *** WARNING ***\a";
    EXPECT_EQ(detailed.Console, c.Warns ? warning : "") << c.Line;
  }
}

TEST(FlipLine, ReportsLineNumbersInFullAndCountsPast32767) {
  // The number is padded to 4 columns and never cut: 1 gets three spaces, 9999 none, and 12345
  // runs over.
  EXPECT_EQ(Flip("[tovrek 0", 1, false).Console, ReportLine(1, "[tovrek 1"));
  EXPECT_EQ(Flip("[tovrek 0", 9999, false).Console, ReportLine(9999, "[tovrek 1"));
  EXPECT_EQ(Flip("[tovrek 0", 12345, false).Console, ReportLine(12345, "[tovrek 1"));
  EXPECT_EQ(Flip("[tovrek 0", 32768, false).Console, ReportLine(32768, "[tovrek 1"));
  EXPECT_EQ(Flip("[tovrek 0", 123456, false).Console, ReportLine(123456, "[tovrek 1"));
  // The token takes 9 bytes, so the 65-byte cut leaves 56 of the 100 x's.
  std::string long_line = "[tovrek]1" + std::string(100, 'x');
  EXPECT_EQ(Flip(long_line, 2, false).Console, ReportLine(2, "[tovrek]0" + std::string(56, 'x')));
}

TEST(FindToken, AgreesWithThePlainRulesOnRandomLines) {
  // Fragments join into tokens and near misses, such as "[", "tovrek", "]", "0"; the whole tokens
  // make several rules compete within one line.
  const std::string pieces[] = {"[",  "tovrek", "TOVREK", "ToVrEk", "tovre", " ",   "]",
                                "0",  "1",      "2",      "x",      "\x91",  "[tovrek 0",
                                "[TOVREK]1", "[tovrek]0", "[Tovrek 1", "\r", "k", "\x1A"};
  std::mt19937 random(20261222);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(0, 12);
  for (int round = 0; round < 200000; ++round) {
    std::string line;
    for (int n = length(random); n > 0; --n) line += pieces[pick(random)];
    TokenSearch fast = FindToken(line);
    TokenSearch plain = PlainFindToken(line);
    // ASSERT ends the test at the first line that differs.
    ASSERT_EQ(fast.DigitIndex, plain.DigitIndex) << line;
    ASSERT_EQ(fast.TokenWordFound, plain.TokenWordFound) << line;
  }
}
