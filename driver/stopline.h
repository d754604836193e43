// The English line a failure stop writes on standard error before its message, as
// Unix tools say what failed and where: "tovrek: B.MEC: cannot be read: Input/output
// error". Standard output keeps the message alone, byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "driver/checksites.h"

// Writes the line for a stop with this number at this site; needs no memory.
void WriteStopLine(int error_number, CheckSite site);

// The entry the list check or the conversion works on, which a stop's line on
// standard error names; while a file sent ahead is being finished, that file
// (empty: none). Noting the entry at work forgets the last errno.
void NoteEntryAtWork(std::string_view name);
void NoteEntryFinishing(std::string_view name);
std::string_view EntryOfStop();

// The entry noted when a failure was met, kept while the stop finishes other work
// (which notes the files it takes), so that the stop names the failure's own file.
struct NotedEntry {
  std::string_view AtWork;
  std::array<char, 4096> Finishing;
  size_t FinishingSize;
};
NotedEntry EntryNoted();
void NoteEntryAgain(const NotedEntry& noted);
