// Held console statements on their own: each goes out, in order and byte for byte,
// exactly when the replacements reach its step, to a pipe and to a terminal alike.
#include "driver/heldoutput.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/consolefile.h"

namespace {

// What the console's far side has been given so far.
std::string Arrived(int far_side) {
  std::string bytes;
  char chunk[256];
  pollfd wanted{far_side, POLLIN, 0};
  while (poll(&wanted, 1, 0) == 1 && (wanted.revents & POLLIN)) {
    ssize_t got = read(far_side, chunk, sizeof chunk);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  return bytes;
}

}  // namespace

TEST(HeldOutput, EachStatementGoesOutWhenItsStepIsReached) {
  struct Statement {
    uint64_t Gate;  // held until this step
    std::string Bytes;
  };
  // Longer than the console's buffer too, and a step reached past two gates at once.
  const std::string long_line(3 * kConsoleBufferSize + 5, 'x');
  const Statement statements[] = {{1, "Updating: A.MEC\r\n"}, {2, "  Line:   1 \"a\"\r\n"}, {2, long_line},
                                  {3, "\r\n"},                 {5, "Updating: B.MEC\r\n"}};
  struct Reached {
    uint64_t Step;
    std::string Out;  // what goes out then
  };
  const Reached reached[] = {{0, ""},
                             {1, "Updating: A.MEC\r\n"},
                             {1, ""},
                             {2, "  Line:   1 \"a\"\r\n" + long_line},
                             {4, "\r\n"},
                             {5, "Updating: B.MEC\r\n"}};
  for (bool terminal : {false, true}) {
    int far_side = -1, near_side = -1;
    if (terminal) {
      ASSERT_EQ(openpty(&far_side, &near_side, nullptr, nullptr, nullptr), 0);
      termios raw{};
      tcgetattr(near_side, &raw);
      cfmakeraw(&raw);
      tcsetattr(near_side, TCSANOW, &raw);
    } else {
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      far_side = ends[0];
      near_side = ends[1];
    }
    OpenConsoleFile(near_side);
    ASSERT_EQ(StandardOutput.Kind == HandleKind::CharacterDevice, terminal);
    HoldOutputUntil(0);
    OutputStepReached(0);
    EXPECT_FALSE(OutputMustWait());
    size_t bytes = 0;
    for (const Statement& statement : statements) {
      HoldOutputUntil(statement.Gate);
      EXPECT_TRUE(OutputMustWait());
      HoldStatement(CheckSite{}, statement.Bytes);
      bytes += statement.Bytes.size();
    }
    EXPECT_EQ(HeldOutputBytes(), bytes);
    for (const Reached& step : reached) {
      OutputStepReached(step.Step);
      ASSERT_EQ(ConsoleWriteOut(), 0);
      EXPECT_EQ(Arrived(far_side), step.Out) << (terminal ? "terminal, step " : "pipe, step ") << step.Step;
      bytes -= step.Out.size();
      EXPECT_EQ(HeldOutputBytes(), bytes) << step.Step;
    }
    EXPECT_FALSE(OutputMustWait());
    close(near_side);
    close(far_side);
  }
}
