// The tool's number of flushers. The only definition in its own archive member, so
// a benchmark that defines the value itself links that one instead.
#include "platform/flushers.h"

extern const int kFlusherCount = 4;
