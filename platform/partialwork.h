// The work file being written under its name, if any: at an end by the console
// interrupt or by a signal it is removed, where the name still leads to it, since
// its partial text serves nobody; a failure leaves it for the user to see.
#pragma once

#include <string>

#include "platform/metadata.h"

// The work file now written under `name`, or none (nullptr).
void OsNoteNamedWorkFile(const std::string* name, const FileIdentity* identity);
// Removes the noted work file. Safe in a signal handler.
void OsRemoveNamedWorkFile();
// The old text of a replaced file left under `name` until the directory's flush after
// the exchange has returned (OsRunDirectoryUnordered), or none (nullptr). An end by
// the console interrupt removes it once the flushers have finished that flush; a
// signal's end leaves it, as the flush may still be under way.
void OsNoteOldTextNamed(const std::string* name, const FileIdentity* identity);
void OsRemoveOldTextNamed();
