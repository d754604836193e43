// The benchmark's build of the tool with 2 flushers, beside the tool's own count.
#include "platform/flushers.h"

extern const int kFlusherCount = 2;
