// The flushers: a few threads that flush a replaced file's data, or the directory,
// to disk while the main thread goes on with the next files. They block every signal,
// touch nothing but the handle they are given, and hand back the call's error number.
#pragma once

// How many flushers run: set when the program is linked (platform/flushercount.cpp,
// or a benchmark's own); 0 keeps every flush on the main thread, in its place.
extern const int kFlusherCount;

// At most this many flushes are handed out at once.
constexpr int kMostFlushes = 16;

// Hands a flush of `handle` (fdatasync, or fsync for a directory) to the flushers;
// the number it gives is the ticket of that flush. With no flusher running (none
// could be started) the flush is made here and now.
int FlushStart(int handle, bool directory);
// True once the flush of `ticket` has returned.
bool FlushFinished(int ticket);
// Waits for the flush of `ticket` and gives its error number; the ticket is free again.
int FlushWait(int ticket);
// Every end of the run calls this: the flushes under way are waited for and the
// threads joined; a ticket not yet waited for is dropped.
void StopFlushers();
