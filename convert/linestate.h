// The current file's line and counts: owned by the conversion, read and changed by
// the token flip.
#pragma once

#include <cstdint>

#include "convert/linereader.h"

extern LineSpan LineText;     // the current line, without its line end
extern uint64_t LineNumber;   // lines read from the current file, 1 for the first
extern bool FileChanged;      // a token of the current file was turned
