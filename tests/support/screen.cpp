#include "tests/support/screen.h"

#include <cstring>

std::string ReportLine(uint64_t number, std::string_view shown) {
  std::string digits = std::to_string(number);
  std::string padding(digits.size() < 4 ? 4 - digits.size() : 0, ' ');
  return "  Line:" + padding + digits + " \"" + std::string(shown) + "\"\r\n";
}

bool SameTerminalMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}
