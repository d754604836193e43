// The usage text and the version line that "--help" and "--version" ask for: English,
// for the Unix side of the tool, each line ended by LF alone so that scripts and
// help2man read them as any other tool's.
#pragma once

#include <string_view>

void WriteUsageText();
void WriteVersionLine();
