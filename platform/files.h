// Linux file services under the tool's text files and file replacement. Every call
// returns the tool's error number, 0 on success, never a raw errno.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/metadata.h"

enum class HandleKind { RegularFile, CharacterDevice, Other };

// Disk files are read and written in blocks of 1 MiB: no byte of any result changes
// with the size, but large files take fewer system calls and less page-cache work.
constexpr size_t kDiskBufferSize = 1 << 20;

// What kind of object an open handle refers to.
HandleKind OsHandleKind(int handle);
bool OsIsTerminal(int handle);

// Puts /dev/null, read-only, on any of handles 0 to 2 that is not open, so that no
// file the tool opens can land on a standard handle; writes to such a handle fail.
// Called while the program has one thread, it also makes room for every handle the
// run may hold at once.
void OsReserveStandardHandles();

// Opens an existing regular file for reading only. The entry is looked at through a
// handle that follows no link and opens nothing, so a FIFO or device under the name
// is never opened; anything but a regular file, a symbolic link included, is refused
// with 5. `identity` describes the file opened.
int OsOpenForReading(const std::string& name, int& handle, FileIdentity& identity);

// Takes on a handle that OsOpenForReading opened on `name` earlier. The name is
// looked at as OsOpenForReading looks at it: where it still leads to that file, the
// handle is kept, with `identity` as the file is now; where it leads to another
// regular file, that one is opened instead; otherwise the handle is closed and the
// look's failure returned, as a fresh open would fail.
int OsOpenAgainForReading(const std::string& name, int& handle, FileIdentity& identity);
// How many handles of listed files the run may hold open from the check of each
// entry until its turn, up to `wanted`, besides every handle its own work takes: the
// soft open-file limit is raised towards the hard one for them, and the handle table
// grown now, while the program has one thread. 0 where handles are not held.
size_t OsRoomToHoldHandles(size_t wanted);

// 0 when `name` is free or a regular file that is not read-only, which creating the
// work file may replace; 5 otherwise. `exists` says whether something is there.
int OsCheckMayReplace(const std::string& name, bool& exists);

// Creates the regular file private (0600 whatever the umask) and empty, where the
// name is free: it is never opened through a symbolic link, and whatever stands under
// the name (a file of another program, a link, a directory) is left as it is and
// refused with 5 (and `taken` set, where given).
int OsCreateForWriting(const std::string& name, int& handle, FileIdentity& identity,
                       bool* taken = nullptr);

// Creates a private (0600) regular file with no name in the current directory, for a
// work file that may be dropped without a trace. -1 where the file system has no such
// files (or /proc, through which one is given a name, is missing); otherwise 0 or the error.
int OsCreateUnnamed(int& handle, FileIdentity& identity);
// Gives the unnamed file on `handle` the name `name`, where the name is free; a name
// taken by anything is left as it is and refused with 5, `taken` set.
int OsLinkUnnamed(int handle, const std::string& name, bool& taken);
// How many more handles the process may open now: its open-file limit less the
// handles it holds (a large number where that can't be told).
int OsHandlesLeft();

// 0 when nothing stands under `name`; 5 when something does.
int OsCheckNameFree(const std::string& name);

// 0 when `name` is still the regular file that `identity` describes; 5 when another
// entry (a link, another file) has taken its place.
int OsCheckStillNamed(const std::string& name, const FileIdentity& identity);

// 0 when the file open on `handle` has the size and modification time it had when it
// was opened (`opened`) and `name` still leads to it; 32 when another writer changed
// or replaced it meanwhile, 2 when the name is gone.
int OsCheckSourceUnchanged(int handle, const std::string& name, const FileIdentity& opened);

// Reads up to `capacity` bytes, waiting on a non-blocking handle; `got` is 0 at the
// end of the data.
int OsRead(int handle, char* buffer, size_t capacity, size_t& got);
// The same from `offset` on, leaving the handle's position where it is.
int OsReadAt(int handle, char* buffer, size_t capacity, off_t offset, size_t& got);

// Writes all bytes, continuing after a short write: a continuation that fails gives
// that failure's number (a full disk or a file-size limit 101, an I/O error 162), a
// regular file that stores nothing more gives 101, and a device that takes nothing
// counts as done. A handle that is not ready (non-blocking) is waited for. A write cut
// short by the console interrupt is not continued: it fails, whether or not some of
// its bytes were taken. `written`, where given, gets how many bytes were taken.
int OsWriteAll(int handle, const char* data, size_t length, HandleKind kind,
               size_t* written = nullptr);

// Copies the first `length` bytes of the file on `from` to where the file on `to`
// stands (its start, for a new file) and moves `to` past them; `from` keeps its
// position. In the kernel where it can (a file system may share the blocks), else
// through a buffer.
int OsCopyStart(int from, int to, off_t length);

int OsClose(int handle);
int OsSyncData(int handle);
// False only in the benchmark's build that shows what flushing to disk costs: set
// when the program is linked (platform/flushes.cpp, or the benchmark's own), so that
// build links the very objects the tool is made of.
extern const bool kFlushesToDisk;
// Starts writing a range of the file to disk without waiting for it, so that the
// flush at the end has little left to do. Where the file system can't, nothing happens.
int OsStartWriteBack(int handle, off_t offset, off_t length);
int OsDelete(const std::string& name);
// Where a replacement that failed met its failure.
enum class ReplaceStep {
  Replace,  // the exchange or rename itself, or the old text's removal after it
  Swapped,  // another entry took `from` before the exchange; the source has its text back
  PutBack,  // the source's text could not be put back in its place after that
};

// Puts the file `from` (described by `moved`) in the place of `to` (described by
// `replaced`) in one atomic step: the two names are exchanged, the name `to` is looked
// at, and only when it holds `moved` does the old text's name `from` go. When another
// entry took the name `from` before the exchange, the source's text goes back under
// `to` and the result is 32 at ReplaceStep::Swapped: the source itself, through
// `source_handle`, open on it, or a copy of it where another writer has taken its
// last name away meanwhile. Where the file system can't exchange names, `from` is
// renamed over `to` after the same checks the caller made. A link under `to` is
// replaced, not followed. With `keep_old_text` the old text stays under `from` after
// the exchange, for OsDropOldText once the directory's flush has returned. No signal
// cuts into it. On failure, `step` says where it failed.
int OsReplaceChecked(const std::string& from, const std::string& to, const FileIdentity& moved,
                     const FileIdentity& replaced, int source_handle, bool keep_old_text, ReplaceStep& step);
// The old text's name `from` goes, when it still holds that text (`replaced`).
int OsDropOldText(const std::string& from, const FileIdentity& replaced);
// Whether the disk may keep the run directory's writes between two flushes in any
// order (ext4 without a journal). There the old text keeps its name after an exchange
// until the directory's flush has returned: its link count, dropped when the name
// goes, could reach the disk before the entries that no longer name it and leave the
// source's name on a deleted file.
bool OsRunDirectoryUnordered();
// The run's handle on the current directory, read-only, for the flushes of its
// entries: the handle of the one-run lock where it is held, else one opened here
// and kept until the process ends.
int OsRunDirectory(int& handle);
// Flushes a directory's entries to disk, so that a rename or removal made in it
// holds also after a power cut. On ext4 without a journal a directory's fsync can
// return with its blocks only in the disk's cache: some kernels send the disk a
// cache flush there only when the directory's own inode has changes waiting, which
// a rename there leaves none of and the kernel's write-back may clear at any moment.
// So there the directory's file system is synced after its fsync, a sync that ends
// with a cache flush on every kernel.
int OsSyncDirectory(int handle);
// The same calls for a flusher thread: 0, or -1 with errno set; the caller makes an
// interrupted one again.
int SyncDirectoryToDisk(int handle);

// True when the mode has no write bit for anyone: such a file is never replaced.
constexpr bool IsReadOnlyMode(mode_t permission_bits) {
  return (permission_bits & 0222) == 0;
}

// Takes the one-run-per-directory lock on the current directory for the rest of the
// process; 32 when another process holds it.
int OsLockCurrentDirectory();
