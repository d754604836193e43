// The check of every listed entry before the first file changes: each is checked as
// its own turn will check it, so that a run that can be seen to fail stops before it
// switches any file, and never leaves the folder half in one language.
#pragma once

// Walks the candidate list from its head: each entry must open for reading as a
// regular file, and one that its replacement would be refused for (read-only,
// immutable or append-only, another's in a sticky folder, a mount, a folder the
// run may not change) must have no token to turn; the work file's name must be free
// or a file the run may replace. The first failure stops the run with the number
// its turn would give.
void CheckListedEntries();

// The handle the check left open on the next entry of the list, for its turn to take
// on, so that an entry is opened once in the run; called once for each entry, in
// list order. -1 where the check left none (too few handles, or it read the file).
int TakeCheckedHandle();
