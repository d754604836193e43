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
