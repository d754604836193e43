#include "platform/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/committer.h"
#include "platform/errors.h"
#include "platform/ext4journal.h"
#include "platform/signalbasics.h"
#include "platform/signals.h"
#include "platform/unnamedfiles.h"

namespace {

int LastError() { return ErrorNumberFromErrno(errno); }

// A system call cut short by a signal is repeated, unless the signal was the
// console interrupt, which the caller's check then acts on.
bool RetryAfterSignal() { return errno == EINTR && !InterruptPending; }

// A handle that a parent left non-blocking (a shared terminal or pipe) says "not now"
// instead of waiting: wait for it here, as a blocking handle would. False when the
// wait itself fails (errno says why).
bool WaitWhenNotReady(int handle, short events) {
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  for (;;) {
    pollfd wanted{handle, events, 0};
    // Ready, or in error or hung up: the next call says which.
    if (poll(&wanted, 1, -1) >= 0) return true;
    if (!RetryAfterSignal()) return false;
  }
}

}  // namespace

HandleKind OsHandleKind(int handle) {
  struct stat info {};
  if (fstat(handle, &info) != 0) return HandleKind::Other;
  if (S_ISREG(info.st_mode)) return HandleKind::RegularFile;
  if (S_ISCHR(info.st_mode)) return HandleKind::CharacterDevice;
  return HandleKind::Other;
}

bool OsIsTerminal(int handle) { return isatty(handle) == 1; }

void OsReserveStandardHandles() {
  for (int handle = 0; handle <= 2; ++handle) {
    if (fcntl(handle, F_GETFD) >= 0 || errno != EBADF) continue;
    int placeholder = open("/dev/null", O_RDONLY);
    if (placeholder >= 0 && placeholder != handle) {
      dup2(placeholder, handle);
      close(placeholder);
    }
  }
  // The handle table grows as handles are opened, and where threads share it each
  // step waits until every processor has left the old table: some milliseconds, on
  // the main thread. Grown now to what the files on their way take, it never grows
  // under them. Where the limit is lower, the table grows no further than it; where
  // it can't grow now, it only costs that time later.
  constexpr rlim_t kRoomWanted = 512;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > 3) {
    const long highest = static_cast<long>(std::min(limit.rlim_cur, kRoomWanted) - 1);
    int placeholder = fcntl(0, F_DUPFD_CLOEXEC, highest);
    if (placeholder >= 0) close(placeholder);
  }
}

namespace {

// Opens for reading, asking first for no access time where `no_access_time` is set
// and again without where the file's owner is not the caller after all.
int OpenToRead(const char* name, int flags, bool no_access_time) {
  int opened;
  do {
    opened = open(name, flags | (no_access_time ? O_NOATIME : 0));
  } while (opened < 0 && RetryAfterSignal());
  if (opened < 0 && errno == EPERM && no_access_time) return OpenToRead(name, flags, false);
  return opened;
}

// Opens the object behind an O_PATH handle for reading, by way of /proc, so that what
// is opened is exactly what was checked. Where /proc is missing, the name is opened
// again without blocking and must still lead to the same file. A listed file is read
// but, unless it changes, left as it was: its access time too, where its owner (or
// root) runs the tool and may ask for that.
int ReopenForReading(int path_handle, const std::string& name, const FileIdentity& checked,
                     int& handle) {
  static const uid_t user = geteuid();  // the tool never changes its user
  const bool no_access_time = checked.Owner == user || user == 0;
  std::string via_proc = "/proc/self/fd/" + std::to_string(path_handle);
  int opened = OpenToRead(via_proc.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC, no_access_time);
  if (opened < 0 && errno == ENOENT && access("/proc/self/fd", F_OK) != 0) {
    opened = OpenToRead(name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC,
                        no_access_time);
    if (opened < 0) return LastError();
    FileIdentity reached;
    if (OsIdentify(opened, reached) != 0 || !S_ISREG(reached.Mode) ||
        reached.Device != checked.Device || reached.Inode != checked.Inode) {
      close(opened);
      return kErrorAccessDenied;
    }
  }
  if (opened < 0) return LastError();
  handle = opened;
  return 0;
}

}  // namespace

namespace {

int OpenPath(const char* name, int flags, int& path_handle) {
  do {
    path_handle = open(name, O_PATH | O_CLOEXEC | flags);
  } while (path_handle < 0 && RetryAfterSignal());
  return path_handle < 0 ? LastError() : 0;
}

// A handle that grants nothing and opens nothing on a listed name. A symbolic link is
// refused, whoever made it: its target may lie in a folder only the user may enter,
// and its text, converted, would land here; and a link replaced by a copy would break
// the user's link.
int OpenListedName(const std::string& name, int& path_handle, FileIdentity& identity) {
  if (int error = OpenPath(name.c_str(), O_NOFOLLOW, path_handle)) return error;
  int error = OsIdentify(path_handle, identity);
  if (error == 0 && !S_ISREG(identity.Mode)) error = kErrorAccessDenied;
  if (error != 0) {
    close(path_handle);
    path_handle = -1;
  }
  return error;
}

}  // namespace

int OsOpenForReading(const std::string& name, int& handle, FileIdentity& identity) {
  handle = -1;
  // A link, FIFO or device under the name is looked at through the path handle but
  // never opened.
  int path_handle;
  if (int error = OpenListedName(name, path_handle, identity)) return error;
  int error = ReopenForReading(path_handle, name, identity, handle);
  close(path_handle);
  return error;
}

int OsOpenAgainForReading(const std::string& name, int& handle, FileIdentity& identity) {
  const int held_handle = handle;
  handle = -1;
  int path_handle;
  int error = OpenListedName(name, path_handle, identity);
  FileIdentity held;
  if (error == 0 && OsIdentify(held_handle, held) == 0 && identity.Device == held.Device &&
      identity.Inode == held.Inode) {
    close(path_handle);
    handle = held_handle;
    return 0;
  }
  // The handle let go is the check's: a failure to close it stops the run as that
  // check's close would have.
  int closed = OsClose(held_handle);
  if (error != 0) return error;
  if (closed != 0) {
    close(path_handle);
    return closed;
  }
  error = ReopenForReading(path_handle, name, identity, handle);
  close(path_handle);
  return error;
}

size_t OsRoomToHoldHandles(size_t wanted) {
  // What the run's own work may hold at once: the files on their way with their work
  // files, the sources waiting to be closed, the directory, the console, and a margin.
  constexpr rlim_t kOwnUse = 384;
  // Each held handle pins an open file in the kernel: a list longer than this is
  // held in part, and the rest is opened again at its turn.
  constexpr size_t kMostHeld = 16384;
  rlimit limit{};
  if (wanted == 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  wanted = std::min(wanted, kMostHeld);
  const rlim_t needed = kOwnUse + static_cast<rlim_t>(wanted);
  // Raised only where that leaves room for some: a low hard limit keeps the soft one
  // as it is, and so every way the run has of living with few handles.
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed && limit.rlim_max > limit.rlim_cur &&
      limit.rlim_max > kOwnUse) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  const rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? needed : limit.rlim_cur;
  if (usable <= kOwnUse) return 0;
  const size_t room = static_cast<size_t>(std::min(usable - kOwnUse, static_cast<rlim_t>(wanted)));
  // The table grows once now, to all it will hold, and never under the threads.
  const long highest = static_cast<long>(std::min(usable, needed) - 1);
  int placeholder = fcntl(0, F_DUPFD_CLOEXEC, highest);
  if (placeholder >= 0) close(placeholder);
  return room;
}

int OsCheckMayReplace(const std::string& name, bool& exists) {
  exists = false;
  struct stat info {};
  if (lstat(name.c_str(), &info) != 0) return errno == ENOENT ? 0 : LastError();
  exists = true;
  return S_ISREG(info.st_mode) && !IsReadOnlyMode(info.st_mode) ? 0 : kErrorAccessDenied;
}

int OsCreateForWriting(const std::string& name, int& handle, FileIdentity& identity, bool* taken) {
  handle = -1;
  if (taken != nullptr) *taken = false;
  // Exactly 0600 whatever the umask: a work file a stop leaves behind must never be
  // read-only, or it would block every later run.
  mode_t user_mask = umask(0);
  int opened;
  do {
    opened = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                  0600);
  } while (opened < 0 && RetryAfterSignal());
  int open_error = errno;
  umask(user_mask);
  if (opened < 0 && open_error == EEXIST && taken != nullptr) *taken = true;
  if (opened < 0) return open_error == EEXIST ? kErrorAccessDenied : ErrorNumberFromErrno(open_error);
  if (int error = OsIdentify(opened, identity)) {
    close(opened);
    return error;
  }
  handle = opened;
  return 0;
}

namespace {

// Whether this run's work files may be unnamed: /proc must reach a handle by number
// (the link gives the name through it), and the directory's file system must keep a
// flushed unnamed file once it is linked (see platform/unnamedfiles.h); elsewhere the
// run makes its work files under their name. Known at the first file, for the run.
enum class UnnamedWay { NotYetKnown, Usable, NotUsable };
UnnamedWay Unnamed = UnnamedWay::NotYetKnown;
mode_t UserMask = 0;

bool UnnamedUsable() {
  if (Unnamed == UnnamedWay::NotYetKnown) {
    bool usable = KeepsLinkedUnnamedFiles(".") && access("/proc/self/fd", F_OK) == 0;
    Unnamed = usable ? UnnamedWay::Usable : UnnamedWay::NotUsable;
    UserMask = umask(0);
    umask(UserMask);
  }
  return Unnamed == UnnamedWay::Usable;
}

}  // namespace

int OsCreateUnnamed(int& handle, FileIdentity& identity) {
  handle = -1;
  if (!UnnamedUsable()) return -1;
  int opened;
  do {
    opened = open(".", O_TMPFILE | O_WRONLY | O_NOCTTY | O_CLOEXEC, 0600);
  } while (opened < 0 && RetryAfterSignal());
  if (opened < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return -1;
    return LastError();
  }
  // Exactly 0600, as a work file made under its name: it may get that name at a stop.
  if ((UserMask & 0600) != 0 && fchmod(opened, 0600) != 0) {
    int error = LastError();
    close(opened);
    return error;
  }
  if (int error = OsIdentify(opened, identity)) {
    close(opened);
    return error;
  }
  handle = opened;
  return 0;
}

int OsLinkUnnamed(int handle, const std::string& name, bool& taken) {
  taken = false;
  std::string via_proc = "/proc/self/fd/" + std::to_string(handle);
  if (linkat(AT_FDCWD, via_proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    taken = errno == EEXIST;
    return taken ? kErrorAccessDenied : LastError();
  }
  return 0;
}

int OsHandlesLeft() {
  // Past this limit the run never comes near it; under it every handle is looked at.
  constexpr rlim_t kLookedAtUpTo = 256;
  constexpr int kPlenty = 1 << 20;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur > kLookedAtUpTo) return kPlenty;
  int left = 0;
  for (int handle = 0; handle < static_cast<int>(limit.rlim_cur); ++handle) {
    if (fcntl(handle, F_GETFD) < 0 && errno == EBADF) ++left;
  }
  return left;
}

int OsCheckNameFree(const std::string& name) {
  struct stat info {};
  if (lstat(name.c_str(), &info) == 0) return kErrorAccessDenied;
  return errno == ENOENT ? 0 : LastError();
}

namespace {

// Whether `name`, a link not followed, is the regular file `identity` describes; 0 or
// the error of looking.
int NameIsFile(const std::string& name, const FileIdentity& identity, bool& same) {
  struct stat info {};
  if (lstat(name.c_str(), &info) != 0) return LastError();
  same = S_ISREG(info.st_mode) && info.st_dev == identity.Device && info.st_ino == identity.Inode;
  return 0;
}

}  // namespace

int OsCheckStillNamed(const std::string& name, const FileIdentity& identity) {
  bool same = false;
  if (int error = NameIsFile(name, identity, same)) return error;
  return same ? 0 : kErrorAccessDenied;
}

int OsCheckSourceUnchanged(int handle, const std::string& name, const FileIdentity& opened) {
  FileIdentity now;
  if (int error = OsIdentify(handle, now)) return error;
  if (now.Size != opened.Size || now.Modified.tv_sec != opened.Modified.tv_sec ||
      now.Modified.tv_nsec != opened.Modified.tv_nsec) {
    return kErrorSharingViolation;
  }
  bool same = false;
  if (int error = NameIsFile(name, opened, same)) return error;
  return same ? 0 : kErrorSharingViolation;
}

int OsRead(int handle, char* buffer, size_t capacity, size_t& got) {
  got = 0;
  ssize_t count;
  do {
    count = read(handle, buffer, capacity);
  } while (count < 0 && (RetryAfterSignal() || WaitWhenNotReady(handle, POLLIN)));
  if (count < 0) return LastError();
  got = static_cast<size_t>(count);
  return 0;
}

int OsReadAt(int handle, char* buffer, size_t capacity, off_t offset, size_t& got) {
  got = 0;
  ssize_t count;
  do {
    count = pread(handle, buffer, capacity, offset);
  } while (count < 0 && RetryAfterSignal());
  if (count < 0) return LastError();
  got = static_cast<size_t>(count);
  return 0;
}

int OsWriteAll(int handle, const char* data, size_t length, HandleKind kind, size_t* written) {
  size_t done = 0;
  int error = 0;
  while (done < length) {
    ssize_t count = write(handle, data + done, length - done);
    if (count < 0) {
      if (RetryAfterSignal() || WaitWhenNotReady(handle, POLLOUT)) continue;
      // After a short write too, the failure of the rest says what went wrong.
      error = LastError();
      break;
    }
    // A disk file that stores nothing more is full; a device that takes nothing
    // counts as having taken everything.
    if (count == 0) {
      if (kind == HandleKind::RegularFile) {
        error = kErrorDiskWrite;
      } else {
        done = length;
      }
      break;
    }
    done += static_cast<size_t>(count);
    // The console interrupt cut this write short after some bytes were taken: the
    // rest is not waited for (a full terminal may never take it), and the caller's
    // check ends the run, as after a write it cut short with nothing taken.
    if (done < length && InterruptPending) {
      error = ErrorNumberFromErrno(EINTR);
      break;
    }
  }
  if (written != nullptr) *written = done;
  return error;
}

int OsCopyStart(int from, int to, off_t length) {
  off_t offset = 0;
  while (offset < length) {
    off_t in_offset = offset;
    ssize_t copied = copy_file_range(from, &in_offset, to, nullptr, static_cast<size_t>(length - offset), 0);
    if (copied > 0) {
      offset += copied;
      continue;
    }
    if (copied == 0) return kErrorSharingViolation;  // another writer shortened it meanwhile
    if (RetryAfterSignal()) continue;
    // Not between these two files here: the same bytes through a buffer.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF) {
      return LastError();
    }
    // Its own block: a source put back after a swap is copied on the committer's thread.
    constexpr size_t kBlock = 64 << 10;
    const std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(kBlock);
    while (offset < length) {
      size_t got = 0;
      size_t wanted = static_cast<size_t>(std::min<off_t>(length - offset, kBlock));
      if (int error = OsReadAt(from, block.get(), wanted, offset, got)) return error;
      if (got == 0) return kErrorSharingViolation;
      if (int error = OsWriteAll(to, block.get(), got, HandleKind::RegularFile)) return error;
      offset += static_cast<off_t>(got);
    }
  }
  return 0;
}

int OsClose(int handle) {
  // A close cut short by a signal has still released the handle: never repeat it.
  if (close(handle) != 0 && errno != EINTR) return LastError();
  return 0;
}

int OsSyncData(int handle) {
  int result;
  do {
    result = fdatasync(handle);
  } while (result != 0 && RetryAfterSignal());
  return result == 0 ? 0 : LastError();
}

int OsStartWriteBack(int handle, off_t offset, off_t length) {
  if (sync_file_range(handle, offset, length, SYNC_FILE_RANGE_WRITE) == 0) return 0;
  // Only a hint: a file system without it loses nothing, the flush still comes.
  if (errno == EINVAL || errno == ESPIPE || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINTR) {
    return 0;
  }
  return LastError();
}

int OsDelete(const std::string& name) {
  return unlink(name.c_str()) == 0 ? 0 : LastError();
}

namespace {

int ExchangeNames(const std::string& a, const std::string& b) {
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

}  // namespace

namespace {

// The free name the source's text is given while it is put back: "_Keep_.$$$", or
// where that is taken "_Keep_.001" and on.
constexpr int kKeepNamesTried = 100;
// How often the text is given a keep name and exchanged into its place while other
// writers keep coming between.
constexpr int kPutBackTries = 8;

std::string KeepName(int attempt) {
  char name[16];
  if (attempt == 0) return "_Keep_.$$$";
  std::snprintf(name, sizeof name, "_Keep_.%03d", attempt);
  return name;
}

// As NameIsFile, where a name that is gone holds nothing.
int NameHolds(const std::string& name, const FileIdentity& identity, bool& same) {
  same = false;
  int error = NameIsFile(name, identity, same);
  return error != 0 && errno == ENOENT ? 0 : error;
}

// Writes a copy of the source open on `handle` under the free name `name`: its text,
// what it keeps besides (as a work file does), its dates, flushed. 0, -1 when the
// name is taken, or the error; a copy that fails part-way is removed.
int CopyOfSource(int handle, const std::string& name, FileIdentity& copy) {
  struct stat times {};
  FileIdentity source;
  if (fstat(handle, &times) != 0) return LastError();
  if (int error = OsIdentify(handle, source)) return error;
  int made;
  do {
    made = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  } while (made < 0 && RetryAfterSignal());
  if (made < 0) return errno == EEXIST ? -1 : LastError();
  AclLimit limit;
  const timespec dates[2] = {times.st_atim, times.st_mtim};
  int error = OsIdentify(made, copy);
  if (error == 0) error = OsCopyFileFlags(handle, made);
  if (error == 0) error = OsCopyStart(handle, made, source.Size);
  if (error == 0) error = OsCarryOverOwner(made, copy, source);
  if (error == 0) error = OsCopyExtendedAttributes(handle, made, limit);
  if (error == 0) error = OsSetKeptMode(made, copy, source, limit);
  if (error == 0 && futimens(made, dates) != 0) error = LastError();
  int synced = 0;
  do {
    synced = error == 0 ? fsync(made) : 0;
  } while (synced != 0 && RetryAfterSignal());
  if (synced != 0) error = LastError();
  if (int closed = OsClose(made); error == 0) error = closed;
  // Half a text under the keep name could pass for the whole.
  if (error != 0 && copy.Inode != 0) OsDropOldText(name, copy);
  return error;
}

// Puts the entry `from` under `to` and whatever `to` held under `from`: by an
// exchange, or where nothing stands under `to` by a rename that replaces nothing
// (`took_entry` then false). 0 or the errno; ENOENT or EEXIST where another writer
// took `from` away or gave `to` an entry meanwhile.
int ExchangeOrTakeName(const std::string& from, const std::string& to, bool& took_entry) {
  took_entry = true;
  int exchanged = ExchangeNames(from, to);
  if (exchanged != ENOENT) return exchanged;
  took_entry = false;
  return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

// Gives the source's text a free name of its own, `keep`: the file itself, through
// its handle, where it may be linked; else a copy of it (the handle holds its text
// alone once another writer has taken its last name away; a user may not link
// another's file where links are protected).
int NameSourceText(int handle, const FileIdentity& source, std::string& keep, FileIdentity& kept) {
  const std::string via_proc = "/proc/self/fd/" + std::to_string(handle);
  for (int attempt = 0; attempt < kKeepNamesTried; ++attempt) {
    keep = KeepName(attempt);
    kept = source;
    if (linkat(AT_FDCWD, via_proc.c_str(), AT_FDCWD, keep.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno == EEXIST) continue;
    kept = FileIdentity{};
    int copied = CopyOfSource(handle, keep, kept);
    if (copied != -1) return copied;
  }
  return kErrorAccessDenied;
}

// The text is given a keep name and exchanged from there into `to`, until `to` holds
// it. The entry taken from `to` then goes back under `from` where that is free, or by
// an exchange where `from` still holds the source's second name, which then goes from
// the keep name; a third entry under `from` keeps it, and the one taken stays under
// the keep name. Nothing another writer made is removed.
int PutTextBackThroughHandle(const std::string& from, const std::string& to, int source_handle,
                             const FileIdentity& source) {
  for (int attempt = 0; attempt < kPutBackTries; ++attempt) {
    std::string keep;
    FileIdentity kept;
    if (int error = NameSourceText(source_handle, source, keep, kept)) return error;
    bool took_entry = true;
    int exchanged = ExchangeOrTakeName(keep, to, took_entry);
    // Another writer took the keep name away, or gave `to` an entry again: the text is
    // named anew.
    if (exchanged == ENOENT || exchanged == EEXIST) {
      if (int error = OsDropOldText(keep, kept)) return error;
      continue;
    }
    if (exchanged != 0) return ErrorNumberFromErrno(exchanged);
    bool back = false;
    if (int error = NameHolds(to, kept, back)) return error;
    // Another writer's entry under the keep name came between: it stands under `to`
    // now, and the entry taken from there under the keep name. Again with the next.
    if (!back) continue;
    bool second_name = false;
    if (int error = NameHolds(from, source, second_name)) return error;
    if (!took_entry) return OsDropOldText(from, source);
    if (second_name) {
      // `from` gone meanwhile: the entry taken stays under the keep name.
      exchanged = ExchangeNames(keep, from);
      if (exchanged == ENOENT) return 0;
      if (exchanged != 0) return ErrorNumberFromErrno(exchanged);
      return OsDropOldText(keep, source);
    }
    if (renameat2(AT_FDCWD, keep.c_str(), AT_FDCWD, from.c_str(), RENAME_NOREPLACE) != 0 && errno != EEXIST) {
      return LastError();
    }
    return 0;
  }
  return kErrorSharingViolation;
}

// The exchange put another entry under `to`, the source's place (another writer's, or
// the work file where the old text could not go); the source's text (open on
// `source_handle`) goes back there. Where `from` still holds it, the names are
// exchanged back (or, with `to` gone, `from` takes that name) and `to` looked at;
// where another writer came between, the text goes back through the handle, never
// taken from `from` again, where that writer may strike at any moment. Then the
// directory is flushed: the source holds its text after a power cut too.
int PutSourceBack(const std::string& from, const std::string& to, int source_handle,
                  const FileIdentity& source) {
  CommitStepMustFinish(true);
  bool under_from = false;
  int error = NameHolds(from, source, under_from);
  bool back = false;
  if (error == 0 && under_from) {
    bool took_entry = true;
    int exchanged = ExchangeOrTakeName(from, to, took_entry);
    if (exchanged == ENOENT || exchanged == EEXIST) exchanged = 0;  // the handle's way then
    if (exchanged != 0) error = ErrorNumberFromErrno(exchanged);
    if (error == 0) error = NameHolds(to, source, back);
  }
  if (error == 0 && !back) error = PutTextBackThroughHandle(from, to, source_handle, source);
  int directory = -1;
  if (error == 0) error = OsRunDirectory(directory);
  if (error == 0) error = OsSyncDirectory(directory);
  CommitStepMustFinish(false);
  return error;
}

// OsReplaceChecked with every signal held off.
int ReplaceChecked(const std::string& from, const std::string& to, const FileIdentity& moved,
                   const FileIdentity& replaced, int source_handle, bool keep_old_text, ReplaceStep& step) {
  step = ReplaceStep::Replace;
  int exchanged = ExchangeNames(from, to);
  // A file system without the exchange (or a kernel without renameat2) gets the plain
  // rename: the caller's checks just before it are then all there is.
  if (exchanged == EINVAL || exchanged == ENOSYS || exchanged == EOPNOTSUPP) {
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : LastError();
  }
  if (exchanged != 0) return ErrorNumberFromErrno(exchanged);
  // Another writer may have put its own entry under `from` since the caller looked:
  // it must not keep the source's place, so the source's text goes back.
  bool ours = false;
  int looked = NameIsFile(to, moved, ours);
  if (looked != 0 || !ours) {
    step = ReplaceStep::PutBack;
    if (int back = PutSourceBack(from, to, source_handle, replaced)) return back;
    step = ReplaceStep::Swapped;
    return looked != 0 ? looked : kErrorSharingViolation;
  }
  if (keep_old_text) return 0;
  // The old text can't go: it takes its place back, as after a swap, and the work
  // file goes back under its name.
  if (int error = OsDropOldText(from, replaced)) {
    if (int back = PutSourceBack(from, to, source_handle, replaced)) {
      step = ReplaceStep::PutBack;
      return back;
    }
    return error;
  }
  return 0;
}

}  // namespace

int OsReplaceChecked(const std::string& from, const std::string& to, const FileIdentity& moved,
                     const FileIdentity& replaced, int source_handle, bool keep_old_text, ReplaceStep& step) {
  // No handler may end the process between the exchange and its check, or while the
  // source's text is put back.
  const sigset_t before = BlockAsynchronousSignals();
  int error = ReplaceChecked(from, to, moved, replaced, source_handle, keep_old_text, step);
  RestoreSignalMask(before);
  return error;
}

int OsDropOldText(const std::string& from, const FileIdentity& replaced) {
  // Only when it is still the old text: an entry another writer put there meanwhile
  // is left alone.
  bool old_text = false;
  if (NameIsFile(from, replaced, old_text) == 0 && old_text && unlink(from.c_str()) != 0) return LastError();
  return 0;
}

namespace {

int OpenCurrentDirectory(int& handle) {
  do {
    handle = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (handle < 0 && RetryAfterSignal());
  return handle < 0 ? LastError() : 0;
}

// The current directory's handle, held by the one-run lock or opened for flushes;
// open until the process ends. Set on the main thread before any flush of it.
int RunDirectoryHandle = -1;
// Whether that directory lies on ext4 without a journal: its flushes sync the file
// system too (OsSyncDirectory), and its writes keep no order (OsRunDirectoryUnordered).
bool RunDirectoryUnjournaled = false;

void TakeRunDirectory(int handle) {
  RunDirectoryHandle = handle;
  RunDirectoryUnjournaled = OnExt4WithoutJournal(handle);
}

}  // namespace

int OsRunDirectory(int& handle) {
  if (RunDirectoryHandle < 0) {
    int opened = -1;
    if (int error = OpenCurrentDirectory(opened)) return error;
    TakeRunDirectory(opened);
  }
  handle = RunDirectoryHandle;
  return 0;
}

int SyncDirectoryToDisk(int handle) {
  if (fsync(handle) != 0) return -1;
  bool whole = handle == RunDirectoryHandle ? RunDirectoryUnjournaled : OnExt4WithoutJournal(handle);
  // The fsync has written the directory's blocks and waited for them, so the cache
  // flush that ends the sync comes after them.
  return whole ? syncfs(handle) : 0;
}

bool OsRunDirectoryUnordered() {
  int handle = -1;
  return OsRunDirectory(handle) == 0 && RunDirectoryUnjournaled;
}

int OsSyncDirectory(int handle) {
  int result;
  do {
    result = SyncDirectoryToDisk(handle);
  } while (result != 0 && RetryAfterSignal());
  return result == 0 ? 0 : LastError();
}

int OsLockCurrentDirectory() {
  // The handle stays open, and so the lock held, until the process ends; the
  // directory's flushes use it too.
  int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return LastError();
  int result;
  do {
    result = flock(directory, LOCK_EX | LOCK_NB);
  } while (result != 0 && RetryAfterSignal());
  if (result != 0) {
    int error = errno == EWOULDBLOCK ? kErrorSharingViolation : LastError();
    close(directory);
    return error;
  }
  if (RunDirectoryHandle >= 0) close(RunDirectoryHandle);
  TakeRunDirectory(directory);
  return 0;
}
