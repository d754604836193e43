// What an endless key sequence costs: ESC [ followed by N digits, first through the
// decoder alone, then typed into the tool at its prompt on a pseudo terminal until
// the N that follows ends the run. The time per byte should stay flat as N doubles.
//
//   tovrek_key_sequence [TOOL]   (TOOL: the tovrek to type into, the one built here by default)
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/keydecode.h"
#include "tests/support/terminal_child.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string EndlessSequence(size_t digits) { return "\x1B[" + std::string(digits, '1') + "~n"; }

double DecodeSeconds(const std::string& bytes) {
  auto start = Clock::now();
  KeyDecoder decoder{.Family = KeyFamily::Xterm};
  unsigned keys = 0;
  for (unsigned char byte : bytes) {
    DecodeStep step = FeedKeyByte(decoder, byte);
    if (!step.ByteTaken) step = FeedKeyByte(decoder, byte);
    keys += step.Status == DecodeStatus::Key;
  }
  double seconds = SecondsSince(start);
  if (keys != 1) std::fprintf(stderr, "expected one key, got %u\n", keys);
  return seconds;
}

// Starts the tool at a pseudo terminal in an empty folder, waits for its key mode,
// types the bytes and waits for its end; the seconds from the first byte to the end,
// or a negative number when it did not end on its own within the limit.
double ToolSeconds(const char* tool, const std::string& bytes, double limit_seconds) {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "tovrek-keybench";
  std::filesystem::create_directories(folder);
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    TakeTerminalAsSession(slave, master);
    if (chdir(folder.c_str()) != 0) _exit(120);
    setenv("TERM", "xterm", 1);
    execl(tool, tool, static_cast<char*>(nullptr));
    _exit(121);
  }
  // The screen is read along the way so the tool never waits to write.
  auto drain = [&] {
    char sink[4096];
    pollfd wanted{master, POLLIN, 0};
    while (poll(&wanted, 1, 0) == 1 && (wanted.revents & POLLIN) && read(master, sink, sizeof sink) > 0) {
    }
  };
  for (;;) {
    termios mode{};
    tcgetattr(slave, &mode);
    if (!(mode.c_lflag & ICANON)) break;
    drain();
    usleep(1000);
  }
  auto start = Clock::now();
  size_t written = 0;
  int status = 0;
  bool ended = false;
  while (!ended && SecondsSince(start) < limit_seconds) {
    if (written < bytes.size()) {
      pollfd room{master, POLLOUT, 0};
      if (poll(&room, 1, 10) == 1) {
        ssize_t count = write(master, bytes.data() + written, std::min<size_t>(4096, bytes.size() - written));
        if (count > 0) written += static_cast<size_t>(count);
      }
    } else {
      usleep(1000);
    }
    drain();
    ended = waitpid(pid, &status, WNOHANG) == pid;
  }
  double seconds = SecondsSince(start);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    seconds = -seconds;
  }
  close(master);
  close(slave);
  std::filesystem::remove_all(folder);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tool = argc > 1 ? argv[1] : TOVREK_BINARY;
  std::printf("%10s  %12s %10s  %12s %10s\n", "digits", "decoder s", "ns/byte", "tool s", "us/byte");
  for (size_t digits = 100'000; digits <= 1'600'000; digits *= 2) {
    std::string bytes = EndlessSequence(digits);
    double decode = DecodeSeconds(bytes);
    double typed = ToolSeconds(tool, bytes, 60);
    std::printf("%10zu  %12.4f %10.1f  %11.2f%s %10.2f\n", digits, decode, decode * 1e9 / static_cast<double>(bytes.size()),
                typed < 0 ? -typed : typed, typed < 0 ? "+" : " ",
                (typed < 0 ? -typed : typed) * 1e6 / static_cast<double>(bytes.size()));
  }
  std::printf("(+: did not end within the limit and was stopped)\n");
  return 0;
}
