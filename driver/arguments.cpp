#include "driver/arguments.h"

#include "textcase/textcase.h"

namespace {
bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool IsAnswer(const std::string& argument) { return argument == "--yes" || argument == "-y"; }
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
  size_t at = !arguments.empty() && IsAnswer(arguments.front()) ? 1 : 0;
  return arguments.size() > at && UpcaseStr(arguments[at]) == "/D";
}

Request RequestGiven(std::string_view tail) {
  std::vector<std::string> arguments = SplitCommandTail(tail);
  if (arguments.empty()) return Request::Run;
  const std::string& first = arguments.front();
  if (first == "--help" || first == "-h" || first == "/?") return Request::Usage;
  if (first == "--version") return Request::Version;
  if (IsAnswer(first)) return Request::Answered;
  return Request::Run;
}
