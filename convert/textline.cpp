#include "convert/textline.h"

#include <algorithm>
#include <cstring>

TextFile StandardInput;
TextFile StandardOutput;

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = '\x1A';
// Standard input, output and error are never closed by the tool.
constexpr int kHighestStandardHandle = 2;

void Attach(TextFile& file, int handle, std::string name, bool writing, size_t buffer_size) {
  file = TextFile{};
  file.Handle = handle;
  file.Name = std::move(name);
  file.Writing = writing;
  file.Kind = OsHandleKind(handle);
  file.Buffer.resize(buffer_size);
}

// Refills an empty read buffer; false when the text has no more bytes. The first
// Ctrl-Z of each block is looked for once here, so lines need only look for CR.
bool FillBuffer(TextFile& file, CheckSite site) {
  if (file.PhysicalEnd || file.TextEnded) return false;
  size_t got = 0;
  int error = OsRead(file.Handle, file.Buffer.data(), file.Buffer.size(), got);
  if (error != 0) file.PhysicalEnd = true;
  CheckResult(error, site);
  file.Position = 0;
  file.Fill = got;
  if (got == 0) {
    file.PhysicalEnd = true;
    return false;
  }
  char* start = file.Buffer.data();
  if (const void* end_mark = std::memchr(start, kCtrlZ, got)) {
    file.Fill = static_cast<size_t>(static_cast<const char*>(end_mark) - start);
    file.TextEnded = true;
  }
  if (file.EnterArrivesAsLf) std::replace(start, start + file.Fill, kLf, kCr);
  return file.Fill > 0;
}

bool HaveByte(TextFile& file, CheckSite site) {
  return file.Position < file.Fill || FillBuffer(file, site);
}

// After a CR: a LF that follows belongs to the same line end. A terminal hands over
// a line at a time, ending with its Enter, so there is nothing to look ahead for
// there, and looking would wait for the user's next line.
void TakeLfAfterCr(TextFile& file, CheckSite site) {
  if (file.EnterArrivesAsLf && file.Position == file.Fill) return;
  if (HaveByte(file, site) && file.Buffer[file.Position] == kLf) ++file.Position;
}

}  // namespace

void OpenStandardFiles(int input_handle, int output_handle) {
  Attach(StandardInput, input_handle, "", false, kConsoleBufferSize);
  StandardInput.EnterArrivesAsLf = OsIsTerminal(input_handle);
  Attach(StandardOutput, output_handle, "", true, kConsoleBufferSize);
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
  mode_t permission_bits = 0;
  int error = OsOpenForReading(name, handle, permission_bits);
  CheckResult(error, site);
  Attach(file, handle, name, false, kDiskBufferSize);
  file.PermissionBits = permission_bits;
}

void CreateForWriting(TextFile& file, const std::string& name, CheckSite site) {
  int handle = -1;
  int error = OsCreateForWriting(name, handle);
  CheckResult(error, site);
  Attach(file, handle, name, true, kDiskBufferSize);
  file.WriteBehind = true;
}

void ReadLine(TextFile& file, std::string& line, CheckSite site) {
  line.clear();
  while (HaveByte(file, site)) {
    const char* start = file.Buffer.data() + file.Position;
    size_t available = file.Fill - file.Position;
    const void* cr = std::memchr(start, kCr, available);
    if (cr == nullptr) {
      // The line goes on past this block: keep all of it and read on.
      line.append(start, available);
      file.Position = file.Fill;
      continue;
    }
    size_t length = static_cast<size_t>(static_cast<const char*>(cr) - start);
    line.append(start, length);
    file.Position += length + 1;
    TakeLfAfterCr(file, site);
    return;
  }
}

void SkipLine(TextFile& file, CheckSite site) {
  while (HaveByte(file, site)) {
    const char* start = file.Buffer.data() + file.Position;
    size_t available = file.Fill - file.Position;
    const void* cr = std::memchr(start, kCr, available);
    if (cr == nullptr) {
      file.Position = file.Fill;
      continue;
    }
    file.Position += static_cast<size_t>(static_cast<const char*>(cr) - start) + 1;
    TakeLfAfterCr(file, site);
    return;
  }
}

bool AtEndOfText(TextFile& file, CheckSite site) {
  bool at_end = !HaveByte(file, site);
  CheckResult(0, site);
  return at_end;
}

void WriteOut(TextFile& file, CheckSite site) {
  int error = OsWriteAll(file.Handle, file.Buffer.data(), file.Position, file.Kind);
  file.WrittenOut += static_cast<off_t>(file.Position);
  file.Position = 0;
  CheckResult(error, site);
  if (file.WriteBehind && file.WrittenOut - file.WriteBackFrom >= kWriteBehindStep) {
    error = OsStartWriteBack(file.Handle, file.WriteBackFrom, file.WrittenOut - file.WriteBackFrom);
    file.WriteBackFrom = file.WrittenOut;
    CheckResult(error, site);
  }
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
  WriteBytes(file, line, site);
  WriteBytes(file, "\r\n", site);
}

void Close(TextFile& file, CheckSite site) {
  if (file.Writing && file.Position > 0) WriteOut(file, site);
  int error = 0;
  if (file.Handle > kHighestStandardHandle) error = OsClose(file.Handle);
  file.Handle = -1;
  CheckResult(error, site);
}
