// The disk helper on Windows: there is none, since the system writes a file's data
// out on its own; the flush before the replacement waits for all of it.
#include "platform/diskhelper.h"

void HelperWriteBack(int, off_t) {}

void HelperLetGo(int) {}

HelperFailure HelperError() { return {}; }

void StopHelper() {}
