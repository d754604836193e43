// Write statements to the console. Each statement goes into standard output's
// 128-byte buffer; on a character device the buffer is written out at the end of
// every statement, so a prompt shows before the tool waits. Every statement is
// checked at once.
#pragma once

#include <initializer_list>
#include <string_view>

#include "driver/failstop.h"

// Writes the parts with no line end.
void ConsoleWrite(CheckSite site, std::initializer_list<std::string_view> parts);
// Writes the parts and ends the line with CR LF.
void ConsoleWriteLine(CheckSite site, std::initializer_list<std::string_view> parts);
