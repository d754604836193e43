// Keys at a real (pseudo) terminal: read in the numbering of the terminal type in
// TERM, one key's bytes at a time, and never from before the question was shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/pty_run.h"
#include "tests/support/scratch.h"

namespace {

const std::string kTokenText = "[tovrek 0]Hej\r\n";

}  // namespace

// The same bytes are another key on another terminal: each answer key of the family
// answers, and keys that are answers elsewhere (rxvt's Shift+F8 is the Linux
// console's Shift+F6) are ignored.
TEST(Keys, AnswerKeysFollowTheTerminalType) {
  struct Case {
    const char* Term;  // null: unset
    std::vector<std::string> Ignored;
    std::vector<std::pair<std::string, std::string>> Answers;  // bytes, echo
  };
  const Case cases[] = {
      {"rxvt-unicode-256color",
       {"\x1B[32~", "\x1B[26~", "\x1B\x1B[19~", "\x1B[34~"},  // Shift+F8, F4, Alt+F8, Shift+F10
       {{"\x1B[29~", "Y"}, {"\x1B\x1B[13~", "J"}, {"\x1B\x1B[18~", "N"}, {"\x1B" "2", "Y"}}},
      {"xterm",
       {"\x1B[32~", "\x1B[29~", "\xB2", "\xC2\xB2", "\x1B[19;2~"},  // -, -, Alt+2 twice, Shift+F8
       {{"\x1B[17;2~", "Y"}, {"\x1B[1;3R", "J"}, {"\x1B[18;3~", "N"}, {"\x1B" "2", "Y"}}},
      // terminology, with its own Alt+F1 to F4.
      {"xterm-256color", {"\x1B[O3P", "\x1B[O2R"}, {{"\x1B[O3R", "J"}, {"\x1B[17;2~", "Y"}}},
      {"Eterm", {"\x1B[32~", "\x1B[34~"}, {{"\x1B[29~", "Y"}, {"\x1B\x1B[13~", "J"}}},
      {nullptr, {"\x1B[32~", "\x1B[29~"}, {{"\x1B[17;2~", "Y"}, {"\x1B\x1B[13~", "J"}}},
      {"linux", {"\x1B[34~", "\x1B[29~"}, {{"\x1B[32~", "Y"}, {"\x1B\x1B[[C", "J"}}},
  };
  for (const Case& c : cases) {
    const char* term = c.Term ? c.Term : "(unset)";
    {
      ScratchDir dir;
      WriteFileBytes(dir / "A.MEC", kTokenText);
      ToolRun run = StartTool({.Directory = dir.Path, .Term = c.Term});
      for (const std::string& key : c.Ignored) PressKey(run, key);
      EXPECT_FALSE(run.Ended) << term;
      EXPECT_EQ(run.Screen, StartupScreen()) << term;
      PressKey(run, "n");
      FinishRun(run);
      CloseRun(run);
      EXPECT_EQ(run.Screen, StartupScreen() + "N\r\n") << term;
      EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), kTokenText) << term;
    }
    for (const auto& [key, echo] : c.Answers) {
      ScratchDir dir;
      ToolRun run = RunWithAnswer({.Directory = dir.Path, .Term = c.Term}, key);
      EXPECT_EQ(run.Screen, StartupScreen() + echo + "\r\n") << term << ": " << key.substr(1);
      EXPECT_EQ(run.ExitStatus, 0) << term << ": " << key.substr(1);
    }
  }
}

// What was typed before the prompt was on the screen (during a `sleep 1; tovrek`)
// answers nothing, however it ends; the key typed after the prompt answers. Through
// tovrek-utf8 too, which passes on at once what it finds typed.
TEST(Keys, KeysTypedBeforeThePromptDoNotAnswerIt) {
  for (bool companion : {false, true}) {
    for (std::string ahead : {"y", "j\r", "\x1B[17;2~", "\x1B"}) {
      std::string what = (companion ? "tovrek-utf8, " : "") + ahead.substr(1);
      ScratchDir dir;
      WriteFileBytes(dir / "A.MEC", kTokenText);
      ToolRun run = StartTool({.Directory = dir.Path, .ThroughCompanion = companion, .TypedAhead = ahead});
      ASSERT_TRUE(WaitForKeyMode(run)) << what;
      EXPECT_FALSE(Watch(run, 200)) << what;
      if (!companion) {
        EXPECT_TRUE(run.Screen.ends_with(StartupScreen())) << what;
      }
      PressKey(run, "n");
      FinishRun(run);
      CloseRun(run);
      EXPECT_EQ(run.ExitStatus, 0) << what;
      EXPECT_TRUE(run.Screen.ends_with("N\r\n")) << what;
      EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), kTokenText) << what;
    }
  }
}

// The answer and Enter in one burst: the key reader takes the answer only, and the
// Enter is there for the pause after the warning.
TEST(Keys, AnswerAndEnterInOneWriteEndThePauseAfterAWarning) {
  for (std::string burst : {"j\r", "\x1B[17;2~\r", "x\x1B[1;3R\r"}) {
    ScratchDir dir;
    WriteFileBytes(dir / "A.MEC", "[tovrek 2]\r\n[tovrek 0]\r\n");
    ToolRun run = StartTool({.Directory = dir.Path, .Arguments = {"/D"}});
    ASSERT_TRUE(WaitForKeyMode(run));
    TypeText(run, burst);
    FinishRun(run, 10000);
    CloseRun(run);
    EXPECT_NE(run.Signal, SIGKILL) << burst.substr(1) << ": still at the pause";
    EXPECT_EQ(run.ExitStatus, 0) << burst.substr(1);
    EXPECT_TRUE(run.Screen.ends_with("  *** WARNING ***\a  Line:   2 \"[tovrek 1]\"\r\n\r\n")) << burst.substr(1);
    EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), "[tovrek 2]\r\n[tovrek 1]\r\n") << burst.substr(1);
  }
}
