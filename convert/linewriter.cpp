/*
 * Output gathers in a writer's buffer and goes to the operating system when the buffer fills, on
 * request or at closing. Every such write takes one path, which makes a missing file first, counts
 * the bytes, checks the result and then offers the file to the disk helper.
 */
#include "convert/linewriter.h"

#include <algorithm>
#include <cstring>

#include "platform/diskhelper.h"

namespace {

// Standard input, output and error are never closed by the tool.
constexpr int kHighestStandardHandle = 2;

// The one place that hands a file to the disk helper: a file that will replace its
// source, on disk (a device or pipe has nothing to carry there), once enough of it
// has been handed to the operating system.
void HandToHelper(const LineWriter& writer) {
  if (writer.WriteBehind && writer.Kind == HandleKind::RegularFile &&
      writer.WrittenOut >= kHelperStartStep) {
    HelperWriteBack(writer.Handle, writer.WrittenOut);
  }
}

void WriteAll(LineWriter& writer, const char* data, size_t count, CheckSite site) {
  if (writer.Handle < 0 && writer.MakeFile.Call != nullptr) {
    BeforeFirstWrite make = writer.MakeFile;
    // Cleared before the call, so the file is asked for once; the copy survives the callback
    // setting the writer up afresh.
    writer.MakeFile = {};
    make.Call(make.Context);
  }
  int error = OsWriteAll(writer.Handle, data, count, writer.Kind);
  writer.WrittenOut += static_cast<off_t>(count);
  CheckResult(error, site);
  HandToHelper(writer);
}

}  // namespace

void AttachWriter(LineWriter& writer, int handle, size_t buffer_size, HandleKind kind) {
  // Taken out first, since the reset below would drop the storage. The reset also clears Identity,
  // WriteBehind and MakeFile, so set those after attaching.
  ByteBlock buffer = std::move(writer.Buffer);
  writer = LineWriter{};
  writer.Handle = handle;
  writer.Kind = kind;
  SizeBlock(buffer, buffer_size);
  writer.Buffer = std::move(buffer);
}

void CreateForWriting(LineWriter& writer, const std::string& name, CheckSite site) {
  int handle = -1;
  FileIdentity identity;
  CheckResult(OsCreateForWriting(name, handle, identity), site);
  AttachWriter(writer, handle, kDiskBufferSize, HandleKind::RegularFile);
  writer.Identity = identity;
}

void WriteOut(LineWriter& writer, CheckSite site) {
  size_t count = writer.Used;
  writer.Used = 0;
  WriteAll(writer, writer.Buffer.data(), count, site);
}

void WriteThrough(LineWriter& writer, std::string_view bytes, CheckSite site) {
  if (writer.Used > 0) WriteOut(writer, site);
  WriteAll(writer, bytes.data(), bytes.size(), site);
}

void WriteBytes(LineWriter& writer, std::string_view bytes, CheckSite site) {
  size_t capacity = writer.Buffer.size();
  while (!bytes.empty()) {
    // With a capacity of 8 and 6 used, 5 bytes go in as 2, a write-out of 8, then 3. The capacity
    // must be above zero, or the loop never ends.
    size_t taken = std::min(capacity - writer.Used, bytes.size());
    std::memcpy(writer.Buffer.data() + writer.Used, bytes.data(), taken);
    writer.Used += taken;
    bytes.remove_prefix(taken);
    if (writer.Used == capacity) WriteOut(writer, site);
  }
}

void WriteLine(LineWriter& writer, std::string_view line, CheckSite site, std::string_view line_end) {
  WriteBytes(writer, line, site);
  WriteBytes(writer, line_end, site);
}

// Bytes still in the buffer are not covered: call WriteOut first.
void FlushToDisk(LineWriter& writer, CheckSite site) {
  HelperLetGo(writer.Handle);
  CheckResult(OsSyncData(writer.Handle), site);
}

void Close(LineWriter& writer, CheckSite site) {
  if (writer.Used > 0) WriteOut(writer, site);
  HelperLetGo(writer.Handle);
  int error = 0;
  if (writer.Handle > kHighestStandardHandle) error = OsClose(writer.Handle);
  // Forgotten before the check, so nothing run by a failure stop closes the handle again.
  writer.Handle = -1;
  CheckResult(error, site);
}
