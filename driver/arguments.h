// The command line as the tool sees it: one command tail, split into arguments at
// every byte from 00h to 20h; the first argument "/D" in either case asks for detail,
// "--help", "-h", "/?" or "--version", exactly so, asks for a text instead of a run,
// and "--yes" or "-y", exactly so, answers the question (then "/D" may follow it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The arguments after the program name, joined by single spaces.
std::string CommandTailFromArgs(int argc, const char* const* argv);
std::vector<std::string> SplitCommandTail(std::string_view tail);
bool DetailSwitchGiven(std::string_view tail);

// What the first argument asks for. Usage and Version end the tool before anything
// else, the terminal included, is touched; Answered is a run whose question is
// answered J without a key; any other argument leaves a run.
enum class Request { Run, Answered, Usage, Version };
Request RequestGiven(std::string_view tail);
