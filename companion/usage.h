// The companion's own help and version texts, which need no terminal: given as the
// first argument, exactly as the tool takes them, they are written to standard
// output with LF line ends and nothing is started.
#pragma once

// The exit status after the text that `first_argument` asks for (0, or 162 when it
// could not be written); -1 when it asks for none and the tool is to be run.
int WriteUsageOrVersion(const char* first_argument);
