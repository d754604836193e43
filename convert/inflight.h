// Changed files converted ahead: while a file's data is flushed by the flushers, the
// next files are converted; each file then takes the work file's name and its
// source's place on the main thread, one at a time, in list order, only after its
// own flush returned. The console holds back what it says of later files meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/metadata.h"

// At most this many files are in flight.
constexpr size_t kMostInFlight = 6;

// The file being converted: its unnamed work file, -1 while there is none. A failure
// while it is converted leaves its text under the work file's name, as a run that
// writes the work file under its name would.
extern int CurrentUnnamedWork;

// Starts a converted file on its way: its data flush goes to the flushers, the empty
// line after it waits for its rename, and what the console says next waits until it
// is done. The handles are the run's to close from now on.
void SendAhead(const std::string& source_name, int source_handle, const FileIdentity& source,
               int work_handle, const FileIdentity& work);
// Moves the files in flight on as far as they can go without waiting, or, while
// more than `keep` are in flight, waiting for the oldest.
void MoveOnInFlight(size_t keep);
constexpr size_t kWaitForNone = static_cast<size_t>(-1);
// Every file in flight replaced and its directory flushed, the console told of it.
void FinishInFlight();
// Called by the failure stop before a failure of the file being converted: the files
// before it are finished first, since a serial run had finished them.
void FinishBeforeFailureOfCurrentFile();
