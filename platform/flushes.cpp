// The tool flushes every replacement to disk. This is the only definition in its own
// archive member, so a program that defines the value itself (the benchmark's build
// without flushes) links that one instead.
#include "platform/files.h"

extern const bool kFlushesToDisk = true;
