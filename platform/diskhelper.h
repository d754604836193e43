// The disk helper: a thread off the main path that carries a changed file's bytes to
// disk while the conversion goes on, so the final flush has little left to do. It
// acts only on bytes already written, takes no part in the run's order, blocks every
// signal, and leaves its errors for the main thread's next check.
#pragma once

#include <sys/types.h>

// A changed file's bytes wait this long before they are started on their way to
// disk, and are flushed each time this many more have been written.
constexpr off_t kHelperStartStep = 8 << 20;
constexpr off_t kHelperFlushStep = 32 << 20;

// Bytes 0 to `written` of the file on `handle` are in the system's hands. The helper
// starts them on their way each kHelperStartStep and flushes them each
// kHelperFlushStep. One file at a time: a new handle replaces the last one.
void HelperWriteBack(int handle, off_t written);
// The helper lets go of the handle, waiting for a step under way on it, before the
// handle is flushed or closed by the main thread.
void HelperLetGo(int handle);

// The helper's two steps, each with a check site of its own.
enum class HelperStep { None, WriteBack, Flush };

// The first error the helper met (the tool's error number, 0 while none) and the step
// that met it. It stays until the run ends: the system reports a failed flush only
// once, so the final flush of the same file may succeed after it.
struct HelperFailure {
  int Error = 0;
  HelperStep Step = HelperStep::None;
};
HelperFailure HelperError();

// Every end of the run calls this first: a step under way is waited for and the
// thread is joined. Afterwards the helper does nothing more.
void StopHelper();
