// The benchmark's build of the tool with 1 flusher, beside the tool's own count.
#include "platform/flushers.h"

extern const int kFlusherCount = 1;
