// Converting one listed file: every line through the token flip into the work file,
// which takes the source's place in one atomic step only when a token was turned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "convert/linereader.h"
#include "convert/linewriter.h"
#include "filelist/filelist.h"

// The fixed work file in the current directory, shared by every file of the run.
constexpr std::string_view kWorkFileName = "_Work_.$$$";

extern LineSpan LineText;     // the current line, without its line end
extern uint64_t LineNumber;   // lines read from the current file, 1 for the first
extern bool FileChanged;      // a token of the current file was turned

// Every line of `source`, counted and through the token flip, into `work`.
void FlipAllLines(LineReader& source, LineWriter& work);
void ConvertFile(const FileNode& entry);
