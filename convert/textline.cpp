#include "convert/textline.h"

#include <algorithm>
#include <cstring>
#include <functional>

TextFile StandardInput;
TextFile StandardOutput;

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = '\x1A';
// Standard input, output and error are never closed by the tool.
constexpr int kHighestStandardHandle = 2;

// Sets the file up afresh on a handle. Its buffer's storage is kept from the last
// file, so converting many small files allocates and clears no new buffers.
void Attach(TextFile& file, int handle, bool writing, size_t buffer_size, HandleKind kind) {
  std::vector<char> buffer = std::move(file.Buffer);
  std::string spill = std::move(file.Spill);
  file = TextFile{};
  file.Handle = handle;
  file.Writing = writing;
  file.Kind = kind;
  buffer.resize(buffer_size);
  file.Buffer = std::move(buffer);
  file.Spill = std::move(spill);
}

// Counts bytes handed to the operating system and starts them on their way to disk
// every few MiB.
void AccountWritten(TextFile& file, size_t count, int error, CheckSite site) {
  file.WrittenOut += static_cast<off_t>(count);
  CheckResult(error, site);
  if (file.WriteBehind && file.WrittenOut - file.WriteBackFrom >= kWriteBehindStep) {
    error = OsStartWriteBack(file.Handle, file.WriteBackFrom, file.WrittenOut - file.WriteBackFrom);
    file.WriteBackFrom = file.WrittenOut;
    CheckResult(error, site);
  }
}

void WriteOutRun(TextFile& file) {
  if (file.RunLength == 0) return;
  size_t length = file.RunLength;
  file.RunLength = 0;
  AccountWritten(file, length, OsWriteAll(file.Handle, file.RunStart, length, file.Kind), file.RunSite);
}

// Reads the next block into the buffer. The bytes from `keep` on (a line begun but
// not yet ended) first move to the front, where Position then points. False when no
// new byte came. The first Ctrl-Z of each block is looked for once here, so lines
// need only look for CR.
bool ReadBlock(TextFile& file, size_t keep, CheckSite site) {
  if (file.PhysicalEnd || file.TextEnded) return false;
  // The buffer is about to change: the writer's run in it goes out first.
  if (file.PassThroughTo != nullptr) WriteOutRun(*file.PassThroughTo);
  char* start = file.Buffer.data();
  size_t kept = file.Fill - keep;
  if (kept > 0) std::memmove(start, start + keep, kept);
  file.Position = 0;
  file.Fill = kept;
  size_t got = 0;
  int error = OsRead(file.Handle, start + kept, file.Buffer.size() - kept, got);
  if (error != 0) file.PhysicalEnd = true;
  CheckResult(error, site);
  if (got == 0) {
    file.PhysicalEnd = true;
    return false;
  }
  char* fresh = start + kept;
  size_t usable = got;
  if (const void* end_mark = std::memchr(fresh, kCtrlZ, got)) {
    usable = static_cast<size_t>(static_cast<const char*>(end_mark) - fresh);
    file.TextEnded = true;
  }
  if (file.EnterArrivesAsLf) std::replace(fresh, fresh + usable, kLf, kCr);
  file.Fill = kept + usable;
  return usable > 0;
}

bool FillBuffer(TextFile& file, CheckSite site) { return ReadBlock(file, file.Fill, site); }

bool HaveByte(TextFile& file, CheckSite site) {
  return file.Position < file.Fill || FillBuffer(file, site);
}

// After a CR: a LF that follows belongs to the same line end. A terminal hands over
// a line at a time, ending with its Enter, so there is never such a LF to look for
// there, and looking would wait for the user's next line.
void TakeLfAfterCr(TextFile& file, CheckSite site) {
  if (!file.LfMayFollow) return;
  file.LfMayFollow = false;
  if (file.EnterArrivesAsLf && file.Position == file.Fill) return;
  if (HaveByte(file, site) && file.Buffer[file.Position] == kLf) ++file.Position;
}

// Moves past the next CR (which it takes) or to the end of the text. Bytes passed
// over go to `keep` when it is given.
void PassLine(TextFile& file, CheckSite site, std::string* keep) {
  while (HaveByte(file, site)) {
    const char* start = file.Buffer.data() + file.Position;
    size_t available = file.Fill - file.Position;
    const void* cr = std::memchr(start, kCr, available);
    size_t length = cr ? static_cast<size_t>(static_cast<const char*>(cr) - start) : available;
    if (keep) keep->append(start, length);
    file.Position += length;
    if (cr) {
      ++file.Position;
      file.LfMayFollow = true;
      return;
    }
  }
}

// True when the line lies in the reader's buffer with CR LF right after it: the
// bytes there are exactly what writing the line would produce.
bool LiesWithCrLfIn(const TextFile& reader, std::string_view line) {
  std::less<const char*> before;  // a total order, also for pointers into other storage
  const char* begin = reader.Buffer.data();
  const char* end = begin + reader.Fill;
  const char* at = line.data();
  if (before(at, begin) || !before(at, end)) return false;
  size_t room = static_cast<size_t>(end - at);
  return line.size() + 2 <= room && at[line.size()] == kCr && at[line.size() + 1] == kLf;
}

// Takes a line that lies with its CR LF in the reader's buffer into the writer's run:
// it extends the run, or starts one when nothing else waits to be written. False
// when the line has to be copied after what waits.
bool JoinRun(TextFile& file, std::string_view line, CheckSite site) {
  size_t length = line.size() + 2;
  if (file.RunLength > 0 && file.RunStart + file.RunLength == line.data()) {
    file.RunLength += length;
    return true;
  }
  WriteOutRun(file);
  if (file.Position != 0) return false;
  file.RunStart = line.data();
  file.RunLength = length;
  file.RunSite = site;
  return true;
}

}  // namespace

void OpenStandardFiles(int input_handle, int output_handle) {
  Attach(StandardInput, input_handle, false, kConsoleBufferSize, OsHandleKind(input_handle));
  StandardInput.EnterArrivesAsLf = OsIsTerminal(input_handle);
  Attach(StandardOutput, output_handle, true, kConsoleBufferSize, OsHandleKind(output_handle));
  StandardOutput.ShowsControlsAsCarets = OsIsTerminal(output_handle);
}

void CloseStandardFilesUnchecked() {
  TextFile& out = StandardOutput;
  if (out.Handle >= 0 && out.Position > 0) {
    OsWriteAll(out.Handle, out.Buffer.data(), out.Position, out.Kind);
    out.Position = 0;
  }
}

void OpenForReading(TextFile& file, const std::string& name, CheckSite site) {
  int handle = -1;
  FileIdentity identity;
  int error = OsOpenForReading(name, handle, identity);
  CheckResult(error, site);
  Attach(file, handle, false, kDiskBufferSize, HandleKind::RegularFile);
  file.Identity = identity;
}

void CreateForWriting(TextFile& file, const std::string& name, CheckSite site) {
  int handle = -1;
  FileIdentity identity;
  int error = OsCreateForWriting(name, handle, identity);
  CheckResult(error, site);
  Attach(file, handle, true, kDiskBufferSize, HandleKind::RegularFile);
  file.Identity = identity;
}

LineSpan ReadLine(TextFile& file, CheckSite site) {
  TakeLfAfterCr(file, site);
  if (!HaveByte(file, site)) return {file.Buffer.data() + file.Position, 0};
  size_t scanned = file.Position;
  for (;;) {
    char* data = file.Buffer.data();
    if (void* cr = std::memchr(data + scanned, kCr, file.Fill - scanned)) {
      char* start = data + file.Position;
      size_t length = static_cast<size_t>(static_cast<char*>(cr) - start);
      file.Position += length + 1;
      file.LfMayFollow = true;
      return {start, length};
    }
    if (file.Position == 0 && file.Fill == file.Buffer.size()) break;  // longer than a block
    // The line goes on past this block: keep it whole at the front and read on.
    scanned = file.Fill - file.Position;
    if (!ReadBlock(file, file.Position, site)) {
      LineSpan rest{file.Buffer.data() + file.Position, file.Fill - file.Position};
      file.Position = file.Fill;
      return rest;
    }
  }
  file.Spill.assign(file.Buffer.data(), file.Fill);
  file.Position = file.Fill;
  PassLine(file, site, &file.Spill);
  return {file.Spill.data(), file.Spill.size()};
}

void SkipLine(TextFile& file, CheckSite site) {
  TakeLfAfterCr(file, site);
  PassLine(file, site, nullptr);
}

bool AtEndOfText(TextFile& file, CheckSite site) {
  TakeLfAfterCr(file, site);
  bool at_end = !HaveByte(file, site);
  CheckResult(0, site);
  return at_end;
}

void WriteOut(TextFile& file, CheckSite site) {
  WriteOutRun(file);
  size_t count = file.Position;
  file.Position = 0;
  AccountWritten(file, count, OsWriteAll(file.Handle, file.Buffer.data(), count, file.Kind), site);
}

void WriteBytes(TextFile& file, std::string_view bytes, CheckSite site) {
  size_t capacity = file.Buffer.size();
  while (!bytes.empty()) {
    size_t room = capacity - file.Position;
    size_t taken = std::min(room, bytes.size());
    std::memcpy(file.Buffer.data() + file.Position, bytes.data(), taken);
    file.Position += taken;
    bytes.remove_prefix(taken);
    if (file.Position == capacity) WriteOut(file, site);
  }
}

void WriteLine(TextFile& file, std::string_view line, CheckSite site) {
  if (file.PassThroughFrom != nullptr) {
    if (LiesWithCrLfIn(*file.PassThroughFrom, line) && JoinRun(file, line, site)) return;
    WriteOutRun(file);
  }
  WriteBytes(file, line, site);
  WriteBytes(file, "\r\n", site);
}

void PassThrough(TextFile& reader, TextFile& writer) {
  reader.PassThroughTo = &writer;
  writer.PassThroughFrom = &reader;
}

void Close(TextFile& file, CheckSite site) {
  if (file.Writing && (file.Position > 0 || file.RunLength > 0)) WriteOut(file, site);
  // A writer's run may still lie in this reader's buffer.
  if (file.PassThroughTo != nullptr) WriteOutRun(*file.PassThroughTo);
  int error = 0;
  if (file.Handle > kHighestStandardHandle) error = OsClose(file.Handle);
  file.Handle = -1;
  CheckResult(error, site);
}
