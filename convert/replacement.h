// How a converted file takes its source's place: the one way the run replaces files,
// whatever kind of work file the folder's file system has (convert/workfile.h).
//
// A changed file's work file is made once its first bytes must be written (so a file
// with nothing to change never gets one). Complete, and given what its source keeps
// besides the text, it is handed on here with its source still open. Then, in this
// order:
//  1. its data is flushed to disk by a flusher (platform/flushers.h);
//  2. once the flush has returned, in list order (with unnamed work files by the
//     committer, platform/committer.h, while the main thread converts the next
//     files and takes its outcomes in the same order; else on the main thread): an
//     unnamed work file is given the work file's name; the name is checked to be the file
//     written and the source to be unchanged since it was opened; the work file is
//     closed; the two names are exchanged in one atomic step and looked at again, so
//     that no file the tool did not write ever takes a source's place
//     (OsReplaceChecked); the old text's name goes (where the disk keeps no order,
//     only after step 3, so that its freed inode can't reach the disk before the
//     entries that stop naming it);
//  3. the directory is flushed by a flusher, which then closes the replaced sources
//     (their last close frees the old text). One flush covers every rename made
//     before it began: renames made while it is under way wait for the next, which
//     begins once it has returned, so a group of files shares one disk round trip;
//  4. once the flush that covers a file has returned, the file is done: what the
//     console said of it and of the files after it goes out (driver/heldoutput.h).
// Named work files share one name, so a file has taken its source's place before the
// next work file is made. Unnamed ones are sent ahead: many files stay on their way
// (as many as the open-file limit leaves room for) while the next ones are converted.
// The console holds what it says of later files until the files before are done. So
// the console never reports a file before it and every file before it are switched
// and on disk, and a failure stop has switched exactly the files whose reports were
// shown; an end the tool can't see (a kill, a power cut) may also have switched the
// files after them that were renamed while their flush was under way, in list order.
//
// A failure of the file being converted first finishes the files before it, as a run
// of one file after another would have; a failure of a file on its way drops the
// files after it, and one of a directory flush drops every file not yet renamed.
// Either way a stop leaves the file being converted, as written so far, under the
// work file's name, and shows the files already renamed as switched.
#pragma once

#include <string>

#include "convert/linereader.h"
#include "convert/linewriter.h"

// Opens the entry for its turn, taking on the handle its check left open where there
// is one. When no handle is left, the files on their way are finished first and the
// run goes on one file at a time.
void OpenSourceForTurn(LineReader& source, const std::string& name, int checked_handle);
// Makes the work file of the file being converted, likewise.
void MakeWorkFileForTurn(LineWriter& work);
// The changed file takes its source's place as above; the empty line after its
// reports is written now and goes out once it is done. Both handles are the run's
// from now on.
void ReplaceSource(LineReader& source, LineWriter& work, const std::string& name);
// An unchanged file: its source is closed untouched and its work file goes.
void DropUnchangedFile(LineReader& source, LineWriter& work);
// The files on their way move on as far as they can without waiting, or further
// where the console holds too much; called often while a long file is converted.
void MoveOnReplacements();
// Every file handed on has taken its source's place, is on disk and reported. Called
// before a pause for the user.
void FinishReplacements();
// The same at the end of the run; a work file that went after the last replacement
// is gone on disk too.
void EndReplacements();
