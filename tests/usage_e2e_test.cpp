// The help and version forms of the command line: their text on a terminal, in a file
// and with no terminal at all, and that nothing else happens: no dialogue, no key
// awaited, no file touched, the terminal's mode as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/pty_run.h"
#include "tests/support/scratch.h"
#include "tests/support/screen.h"

namespace {

const std::string kTokenText = "[tovrek 0]Hej\r\n";

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

timespec ModifiedAt(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mtim;
}

}  // namespace

TEST(Usage, HelpAndVersionPrintTheirTextAndEndAtOnceTouchingNothing) {
  enum class Where { Terminal, File, NoTerminal };
  struct Case { const char* Argument; Where Output; };
  const Case cases[] = {
      {"--help", Where::Terminal}, {"-h", Where::Terminal},   {"/?", Where::Terminal},
      {"--version", Where::Terminal}, {"--help", Where::File}, {"--version", Where::File},
      {"-h", Where::NoTerminal},   {"--version", Where::NoTerminal},
  };
  std::string usage_text;  // as the first help form wrote it
  for (const Case& c : cases) {
    const std::string what = std::string(c.Argument) + " to " +
                             (c.Output == Where::Terminal ? "a terminal"
                              : c.Output == Where::File  ? "a file"
                                                         : "a pipe, no terminal");
    ScratchDir dir;
    ScratchDir out;
    WriteFileBytes(dir / "A.MEC", kTokenText);
    const timespec before = ModifiedAt(dir / "A.MEC");
    RunSetup setup{.Directory = dir.Path, .Arguments = {c.Argument, "/D"}};
    if (c.Output == Where::File) setup.OutputPath = out / "out.txt";
    setup.NoTerminal = c.Output == Where::NoTerminal;
    // No key is typed: a run that waited for one would be killed at the time limit.
    ToolRun run = StartTool(setup);
    FinishRun(run);
    EXPECT_EQ(run.ExitStatus, 0) << what;
    if (c.Output != Where::NoTerminal) {
      EXPECT_TRUE(SameTerminalMode(run.ModeAtStart, TerminalMode(run))) << what;
    }
    CloseRun(run);

    const std::string text = c.Output == Where::File ? ReadFileBytes(out / "out.txt") : run.Screen;
    if (std::string(c.Argument) == "--version") {
      EXPECT_EQ(text, "tovrek 1.0\n") << what;
    } else if (usage_text.empty()) {
      usage_text = text;
      EXPECT_EQ(text.rfind("Usage: tovrek [/D]\n", 0), 0u) << text;
      for (const char* part : {"/D ", "--version", "--yes, -y ", "J or Y", "N stops", "man tovrek"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
      }
      EXPECT_EQ(text.find('\r'), std::string::npos) << "lines end in LF alone";
      EXPECT_EQ(text.back(), '\n');
    } else {
      EXPECT_EQ(text, usage_text) << what;
    }
    EXPECT_EQ(text.find("Tast J"), std::string::npos) << what;
    EXPECT_EQ(Entries(dir.Path), std::set<std::string>{"A.MEC"}) << what;
    EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), kTokenText) << what;
    const timespec after = ModifiedAt(dir / "A.MEC");
    EXPECT_TRUE(after.tv_sec == before.tv_sec && after.tv_nsec == before.tv_nsec) << what;
  }
}

// Only the exact forms, as the first argument, ask for a text; anything else is the
// dialogue as always.
TEST(Usage, OtherFormsAndLaterPositionsGiveTheDialogue) {
  for (auto arguments : {std::vector<std::string>{"--HELP"}, {"-H"}, {"/D", "--help"},
                         {"x", "--version"}, {"--help=1"}}) {
    ScratchDir dir;
    ToolRun run = RunWithAnswer({.Directory = dir.Path, .Arguments = arguments}, "n");
    EXPECT_EQ(run.Screen, StartupScreen() + "N\r\n") << arguments.front();
    EXPECT_EQ(run.ExitStatus, 0) << arguments.front();
  }
}
