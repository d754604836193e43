// The tool's own threads start with every signal blocked from their first instruction
// on, so that signal handlers run on the main thread only.
#pragma once

#include <thread>

// Starts `thread` on `main`; false where the system gives no thread.
bool StartQuietThread(std::thread& thread, void (*main)());
