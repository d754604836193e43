// The English line a failure stop writes on standard error before its message, as
// Unix tools say what failed and where: "tovrek: B.MEC: cannot be read: Input/output
// error". Standard output keeps the message alone, byte for byte.
#pragma once

#include "driver/checksites.h"

// Writes the line for a stop with this number at this site; needs no memory.
void WriteStopLine(int error_number, CheckSite site);
