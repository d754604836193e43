// The benchmark's build of the tool without its flushes to disk, to show what they cost.
#include "platform/files.h"

extern const bool kFlushesToDisk = false;
