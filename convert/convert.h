// Converting one listed file: every line through the token flip into the work file,
// which takes the source's place in one atomic step only when a token was turned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "convert/linereader.h"
#include "convert/linestate.h"
#include "convert/linewriter.h"
#include "filelist/filelist.h"

// Every line of `source`, counted and through the token flip, into `work`.
void FlipAllLines(LineReader& source, LineWriter& work);
void ConvertFile(const FileNode& entry);
