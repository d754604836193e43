// What the tool shows, as the tests expect it on the screen.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>
#include <string_view>

// A line report: "  Line:", the number right-aligned in four places (more digits
// when it needs them), the line as shown in quotes, CR LF.
std::string ReportLine(uint64_t number, std::string_view shown);

// The same terminal settings: every flag and control character a program may change
// (the speeds and line discipline aside).
bool SameTerminalMode(const termios& a, const termios& b);
