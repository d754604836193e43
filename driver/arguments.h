// The command line as the tool sees it: one command tail, split into arguments at
// every byte from 00h to 20h; the first argument "/D" in either case asks for detail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The arguments after the program name, joined by single spaces.
std::string CommandTailFromArgs(int argc, const char* const* argv);
std::vector<std::string> SplitCommandTail(std::string_view tail);
bool DetailSwitchGiven(std::string_view tail);
