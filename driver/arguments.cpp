#include "driver/arguments.h"

#include "textcase/textcase.h"

namespace {
bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= 0x20; }
}

std::string CommandTailFromArgs(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

std::vector<std::string> SplitCommandTail(std::string_view tail) {
  std::vector<std::string> arguments;
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && IsSeparator(tail[i])) ++i;
    size_t start = i;
    while (i < tail.size() && !IsSeparator(tail[i])) ++i;
    if (i > start) arguments.emplace_back(tail.substr(start, i - start));
  }
  return arguments;
}

bool DetailSwitchGiven(std::string_view tail) {
  std::vector<std::string> arguments = SplitCommandTail(tail);
  return !arguments.empty() && UpcaseStr(arguments.front()) == "/D";
}

Request RequestGiven(std::string_view tail) {
  std::vector<std::string> arguments = SplitCommandTail(tail);
  if (arguments.empty()) return Request::Run;
  const std::string& first = arguments.front();
  if (first == "--help" || first == "-h" || first == "/?") return Request::Usage;
  if (first == "--version") return Request::Version;
  return Request::Run;
}
