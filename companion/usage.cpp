/*
 * Answers a first argument that asks for help or the version by writing a fixed text to standard
 * output. The result steers the caller: 0 once the whole text is out, -1 when nothing was written.
 * A failed write ends in CompanionStop instead.
 */
#include "companion/usage.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "companion/fail.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: tovrek-utf8 [/D]\n"
    "       tovrek-utf8 --help | -h | /?\n"
    "       tovrek-utf8 --version\n"
    "\n"
    "Runs the tovrek that lies beside it, with the same arguments, on a terminal of\n"
    "its own, and shows its dialogue and reports in the locale's character set\n"
    "(UTF-8, Latin-1, ...) instead of code page 865. Keys pass on as typed, and the\n"
    "exit status is the tool's. What tovrek does: tovrek --help.\n"
    "More: man tovrek-utf8\n";
constexpr std::string_view kVersion = "tovrek-utf8 " TOVREK_VERSION "\n";

int WriteAll(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Standard output left non-blocking by whoever started us: wait for room.
      pollfd room{STDOUT_FILENO, POLLOUT, 0};
      // An interrupted wait just tries the write again. Any other poll failure falls through to
      // the stop below, since `written` is still negative.
      if (poll(&room, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (written <= 0) CompanionStop("writing the text");
    // A write may take only part of the text; the loop goes on with the rest.
    text.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

}  // namespace

int WriteUsageOrVersion(const char* first_argument) {
  if (first_argument == nullptr) return -1;
  std::string_view first = first_argument;
  if (first == "--help" || first == "-h" || first == "/?") return WriteAll(kUsage);
  if (first == "--version") return WriteAll(kVersion);
  return -1;
}
