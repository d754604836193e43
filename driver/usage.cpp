#include "driver/usage.h"

#include <array>

#include "driver/checksites.h"
#include "driver/console.h"

namespace {

constexpr std::string_view kUsageLines[] = {
    "Usage: tovrek [/D]",
    "       tovrek --yes | -y [/D]",
    "       tovrek --help | -h | /?",
    "       tovrek --version",
    "",
    "Switches the primary language of the .MEC text files in the current directory",
    "between Danish and English: in every line the first token [tovrek 0, [tovrek 1,",
    "[tovrek]0 or [tovrek]1 (letters in any case) has its digit turned. It asks",
    "first: J or Y goes on, N stops with nothing changed (either case). Each changed",
    "file is replaced in one atomic step; take a backup all the same.",
    "",
    "  /D              list the names found, and show each line with a [tovrek",
    "                  token of another form, then wait for Enter (from a pipe or",
    "                  a file, for a CR)",
    "  --yes, -y       answer J at once, for scripts: no key is awaited and no",
    "                  terminal is needed; the texts and the echo J are written",
    "  --help, -h, /?  show this text and end",
    "  --version       show the version and end",
    "",
    "Any other argument is ignored. A failure ends the run with the last line",
    "\"Runtime error NNN at SSSS:OOOO.\", where NNN is the exit status.",
    "On a UTF-8 terminal, run tovrek-utf8 the same way.",
    "Every exit status and location, and more: man tovrek",
};
constexpr auto kSiteUsageLines = []() consteval {
  std::array<CheckSite, std::size(kUsageLines)> sites{};
  for (unsigned i = 0; i < sites.size(); ++i) sites[i] = CheckSiteNamed("usage line", i);
  return sites;
}();
constexpr CheckSite kSiteVersionLine = CheckSiteNamed("version line");

}  // namespace

void WriteUsageText() {
  for (size_t i = 0; i < std::size(kUsageLines); ++i) {
    ConsoleWrite(kSiteUsageLines[i], {kUsageLines[i], "\n"});
  }
}

void WriteVersionLine() { ConsoleWrite(kSiteVersionLine, {"tovrek " TOVREK_VERSION "\n"}); }
