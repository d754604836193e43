// The token flip: the first recognised language token of a line has its digit turned
// (0 to 1, 1 to 0) and the line is reported; an unrecognised form of the token word
// brings a warning and a pause in detail mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/failstop.h"

struct TokenSearch {
  size_t DigitIndex;       // index of the digit to turn, or npos when no form is recognised
  bool TokenWordFound;     // "[tovrek" in any case occurs somewhere in the line
};

// Where the rules, tried in order "[TOVREK 0", "[TOVREK 1", "[TOVREK]0", "[TOVREK]1",
// each at its first occurrence and letters in any case, find a digit to turn.
// One pass over the line.
TokenSearch FindToken(std::string_view line);

// The report of one line: "  Line:", the number in 4 columns, a space, and the first
// 65 bytes of the line in double quotes, then CR LF; checked at `site`.
void WriteLineReport(CheckSite site, uint64_t line_number, std::string_view line);

// Applies the rules to LineText: turns at most one digit, sets FileChanged and
// reports the line; in detail mode warns about an unrecognised form and waits for
// Enter on standard input.
void FlipLine();
