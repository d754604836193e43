// The work file of the file being converted, of one of two kinds chosen at the run's
// first file: unnamed, where the folder's file system keeps a flushed unnamed file
// once it is linked, so that changed files can be sent ahead while the next ones are
// converted; or made under its name, one file after the other, everywhere else.
// Either way the name is the tool's only while the tool's own file stands under it:
// what another program put there is never removed or replaced.
#pragma once

#include <string_view>

#include "convert/linewriter.h"

// The fixed work file in the current directory, shared by every file of the run.
constexpr std::string_view kWorkFileName = "_Work_.$$$";

// At the run's first file a work file an earlier run left behind goes (what stands
// under the name must be a file the run may replace), whether or not a work file is
// made; `removed` tells whether one went. Later calls do nothing.
int ClearWorkFileName(bool& removed);
// Makes the work file of the file being converted, for a writer that may already hold
// bytes; the tool's error number, 0 on success. The name must be free: `taken` tells
// that another program's entry stands under it.
int MakeWorkFile(LineWriter& work, bool& taken);
// True when the run's work files are unnamed until their turn to take their source's
// place (known once the first one is made).
bool WorkFilesUnnamed();
// The current file's work file is handed on: it is no longer the one being written.
void WorkFileHandedOn();
// An unchanged file's work file goes: an unnamed one with its handle, a named one by
// its name, once the name is seen to be still the tool's file; one never made goes
// with what its writer held. Either way the name must then be free of anything
// another program put there, unless `name_held`: the work file of the file before,
// on its way, still holds it (and is looked at before it takes its source's place).
void DropWorkFile(LineWriter& work, bool name_held);
// A failure stops the run while the current file is converted: an unnamed work file
// gets the work file's name with what was written of it, as a named one has it.
void LeaveWorkFileNamed();
