// Names and lines on terminals of each character set: where the locale's set makes
// bytes 80h-9Fh controls (Latin-1, Latin-9, the C locale's ASCII), those from files
// and names show in a visible form, directly and through tovrek-utf8.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/pty_run.h"
#include "tests/support/scratch.h"
#include "tests/support/screen.h"

namespace {

// Locales of their own for the tests, made once with localedef where the system has
// none of that name; empty when they can't be made.
const std::string& TestLocales() {
  static ScratchDir folder;
  static const std::string path = [] {
    for (const char* set : {"ISO-8859-1", "ISO-8859-15", "IBM865"}) {
      std::string command = "localedef -i da_DK -f " + std::string(set) + " '" + folder.Path + "/da_DK." + set +
                            "' >/dev/null 2>&1";
      int status = std::system(command.c_str());
      // localedef warns with status 1 and still writes the locale.
      if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::string();
      if (!FileExists(folder.Path + "/da_DK." + set + "/LC_CTYPE")) return std::string();
    }
    return folder.Path;
  }();
  return path;
}

#define NEED_TEST_LOCALES()                                                                             \
  if (TestLocales().empty())                                                                            \
  GTEST_SKIP() << "needs localedef and the locales package's da_DK source and charmaps to make a Latin-1 " \
                  "locale"

// A name and lines that drive a terminal that takes 80h-9Fh as C1 controls: CSI 9Bh
// clears and moves, OSC 9Dh retitles (ended by ST 9Ch); the report's cut falls right
// after a CSI.
const std::string kName = "n\x9B" "2J\x9D" "2;PWNED\x9C\x91.MEC";
const std::string kFirst = "[tovrek 0]" + std::string(54, 'x') + "\x9B" "2J";
const std::string kSecond = "[tovrek 1]\x9B" "10;10H\x1B[H\x89\x80\x9F\t\xA0\xFF hj\x91lp";

std::string ScreenAfterKey(const std::string& name, const std::string& first, const std::string& second) {
  return "J\r\nUpdating: " + name + "\r\n" + ReportLine(1, first) + ReportLine(2, second) + "\r\n";
}

ToolRun ConvertIn(const ScratchDir& dir, const char* locale, bool companion = false, std::string output = {}) {
  WriteFileBytes(dir / kName, kFirst + "\r\n" + kSecond + "\r\n");
  return RunWithAnswer({.Directory = dir.Path, .OutputPath = output, .ThroughCompanion = companion,
                        .Locale = locale, .LocalePath = TestLocales()},
                       "j");
}

}  // namespace

TEST(Locales, EighthBitControlsOfNamesAndLinesShowOnlyWhereTheSetHasThem) {
  NEED_TEST_LOCALES();
  const std::string notation = ScreenAfterKey(
      "nM-^[2JM-^]2;PWNEDM-^\\M-^Q.MEC", "[tovrek 1]" + std::string(54, 'x') + "M-^[",
      "[tovrek 0]M-^[10;10H^[[HM-^IM-^@M-^_\t\xA0\xFF hjM-^Qlp");
  const std::string as_is = ScreenAfterKey("n\x9B" "2J\x9D" "2;PWNED\x9C\x91.MEC",
                                           "[tovrek 1]" + std::string(54, 'x') + "\x9B",
                                           "[tovrek 0]\x9B" "10;10H^[[H\x89\x80\x9F\t\xA0\xFF hj\x91lp");
  struct Case {
    const char* Locale;
    const std::string& Shown;
  };
  const Case cases[] = {
      {"da_DK.ISO-8859-1", notation}, {"da_DK.ISO-8859-15", notation}, {"C", notation},
      {"C.UTF-8", as_is},             {"da_DK.IBM865", as_is},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    ToolRun run = ConvertIn(dir, c.Locale);
    EXPECT_EQ(run.ExitStatus, 0) << c.Locale;
    // The start-up text is the tool's own, its code page 865 letters as they are.
    EXPECT_EQ(run.Screen, StartupScreen() + c.Shown) << c.Locale;
  }
  // Redirected output keeps every byte, in any set.
  ScratchDir dir, out;
  ToolRun run = ConvertIn(dir, "da_DK.ISO-8859-1", false, out / "console");
  EXPECT_EQ(run.ExitStatus, 0);
  std::string flipped_second = kSecond;
  flipped_second[8] = '0';
  EXPECT_EQ(ReadFileBytes(out / "console"),
            StartupScreen() + ScreenAfterKey(kName, "[tovrek 1]" + kFirst.substr(10, 55), flipped_second));
}

// tovrek-utf8 shows the dialogue in the locale's set: in Latin-1 the code page 865
// letters become Latin-1's own, a character Latin-1 lacks shows as "?", and no byte
// 80h-9Fh reaches the terminal.
TEST(Locales, CompanionShowsTheDialogueInLatin1) {
  NEED_TEST_LOCALES();
  auto latin1 = [](std::string text) {
    for (char& c : text) {
      if (c == '\x91') c = '\xE6';  // ae
      if (c == '\x9B') c = '\xF8';  // o with a stroke
    }
    return text;
  };
  ScratchDir dir;
  ToolRun run = ConvertIn(dir, "da_DK.ISO-8859-1", true);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Screen, latin1(StartupScreen()) +
                            ScreenAfterKey("n\xF8" "2J\xD8" "2;PWNED\xA3\xE6.MEC",
                                           "[tovrek 1]" + std::string(54, 'x') + "\xF8",
                                           "[tovrek 0]\xF8" "10;10H^[[H\xEB\xC7?\t\xE1\xA0 hj\xE6lp"));
  for (char c : run.Screen) {
    EXPECT_FALSE(static_cast<unsigned char>(c) >= 0x80 && static_cast<unsigned char>(c) <= 0x9F);
  }
}
