// The flushers: a few threads that flush a replaced file's data, or the directory,
// to disk, or close a replaced source, while the main thread goes on with the next
// files. They block every signal,
// touch nothing but the handle they are given, and hand back the call's error number.
#pragma once

// How many flushers run: set when the program is linked (platform/flushercount.cpp,
// or a benchmark's own); 0 keeps every flush on the main thread, in its place.
extern const int kFlusherCount;

// At most this many jobs are handed out at once, and a directory's flush closes at
// most this many handles after it.
constexpr int kMostFlushes = 160;
constexpr int kMostClosesAfterFlush = 64;

// What a flusher does with a handle: flush a file's data (fdatasync), flush a
// directory (fsync), or close it. A source replaced by a rename is closed by a
// flusher, since freeing the old text's blocks on its last close takes a journal
// update that the main thread need not wait for.
enum class FlushKind { Data, Directory, Close };

// Hands a job on `handle` to the flushers; the number it gives is the ticket of that
// job. With no flusher running (none could be started) the job is done here and now.
int FlushStart(int handle, FlushKind kind);
// Hands on the flush of the directory on `directory`, after which the same flusher
// closes the `count` handles of `closes` (the sources replaced before it began): one
// job, one wake-up, for a whole group of renames.
int FlushDirectoryThenClose(int directory, const int* closes, int count);
// True once the job of `ticket` has returned.
bool FlushFinished(int ticket);
// Waits for the job of `ticket` and gives its error number; the ticket is free again.
// `close_error`, where given, gets the first error of the closes after a directory's
// flush.
int FlushWait(int ticket, int* close_error = nullptr);
// As FlushWait, but jobs handed on in groups and not yet woken for are left to wait
// for their batch, as long as its first job has waited less than a moment: for a
// thread that waits for files in turn while the main thread hands on more.
int FlushWaitInTurn(int ticket);
// The jobs handed on and not yet woken for are woken for now: the main thread is about
// to wait for one of them through another thread.
void FlushHurry();
// The directory on `handle` has changed since its last flush began, and no flush of it
// is due yet: if the run ends before the next one is begun, StopFlushers makes it.
// -1 once a flush that covers the change has been handed out. Any thread may tell it.
void FlushOwed(int handle);
// From now on, the data and directory flushes due together on the file system of
// `handle` go to disk as a group: one flush of the whole file system (syncfs) first,
// so that its journal takes every file of the group in one commit. Where it tells
// of failed writes (Linux 5.17 on) and tells of none, the jobs are done; else each
// job's own call follows, which finds its data there and tells that file's error, and
// so for every later group, since the failed write told may be a later file's. Jobs
// handed on while a group's flush is under way wait for the next group. For file
// systems whose whole flush reaches every file, where many files are on their way.
void FlushInGroups(int handle);
// Every end of the run calls this: the flushes under way are waited for, and so are
// the directory flushes not yet begun and one that is owed; any other job not yet
// begun is dropped. Then the threads are joined; a ticket not yet waited for is dropped.
void StopFlushers();
