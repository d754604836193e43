#include "convert/linereader.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = '\x1A';
// Standard input, output and error are never closed by the tool.
constexpr int kHighestStandardHandle = 2;

// Reads the next block into the buffer. The bytes from `keep` on (a line begun but
// not yet ended) first move to the front, where Position then points. False when no
// new byte came. The first Ctrl-Z of each block is looked for once here, so lines
// need only look for CR.
bool ReadBlock(LineReader& reader, size_t keep, CheckSite site, BeforeRefill before) {
  if (reader.PhysicalEnd || reader.TextEnded) return false;
  if (before.Call != nullptr) before.Call(before.Context);
  char* start = reader.Buffer.data();
  size_t kept = reader.Fill - keep;
  reader.BufferOffset += static_cast<off_t>(keep);
  if (kept > 0) std::memmove(start, start + keep, kept);
  reader.Position = 0;
  reader.Fill = kept;
  size_t got = 0;
  int error = OsRead(reader.Handle, start + kept, reader.Buffer.size() - kept, got);
  if (error != 0) reader.PhysicalEnd = true;
  CheckResult(error, site);
  if (got == 0) {
    reader.PhysicalEnd = true;
    return false;
  }
  char* fresh = start + kept;
  size_t usable = got;
  if (const void* end_mark = std::memchr(fresh, kCtrlZ, got)) {
    usable = static_cast<size_t>(static_cast<const char*>(end_mark) - fresh);
    reader.TextEnded = true;
  }
  if (reader.EnterArrivesAsLf) std::replace(fresh, fresh + usable, kLf, kCr);
  reader.Fill = kept + usable;
  return usable > 0;
}

bool HaveByte(LineReader& reader, CheckSite site, BeforeRefill before) {
  return reader.Position < reader.Fill || ReadBlock(reader, reader.Fill, site, before);
}

// After a CR: a LF that follows belongs to the same line end. A terminal hands over
// a line at a time, ending with its Enter, so there is never such a LF to look for
// there, and looking would wait for the user's next line.
void TakeLfAfterCr(LineReader& reader, CheckSite site, BeforeRefill before) {
  if (!reader.LfMayFollow) return;
  reader.LfMayFollow = false;
  if (reader.EnterArrivesAsLf && reader.Position == reader.Fill) return;
  if (HaveByte(reader, site, before) && reader.Buffer[reader.Position] == kLf) ++reader.Position;
}

// Moves past the next line end (which it takes) or to the end of the text. Bytes
// passed over go to `keep` when it is given.
void PassLine(LineReader& reader, CheckSite site, std::string* keep, BeforeRefill before) {
  while (HaveByte(reader, site, before)) {
    const char* start = reader.Buffer.data() + reader.Position;
    size_t available = reader.Fill - reader.Position;
    const void* end = std::memchr(start, reader.LineEnd, available);
    size_t length = end ? static_cast<size_t>(static_cast<const char*>(end) - start) : available;
    if (keep) keep->append(start, length);
    reader.Position += length;
    if (end) {
      ++reader.Position;
      reader.LfMayFollow = reader.LineEnd == kCr;
      return;
    }
  }
}

// What the text holds before its end (the first Ctrl-Z or the physical end).
struct LineEndsSeen {
  bool Cr = false;
  bool Lf = false;
};

LineEndsSeen SeenIn(std::string_view text) {
  return {text.find(kCr) != std::string_view::npos, text.find(kLf) != std::string_view::npos};
}

// Reads on from `offset` without moving the handle, until a CR or the end of the text
// tells, so that a file with CR LF lines is decided by the first block alone.
LineEndsSeen ScanRest(int handle, off_t offset, CheckSite site) {
  static std::vector<char> block(256 << 10);
  LineEndsSeen seen;
  for (;;) {
    size_t got = 0;
    CheckResult(OsReadAt(handle, block.data(), block.size(), offset, got), site);
    std::string_view text(block.data(), got);
    size_t end_mark = text.find(kCtrlZ);
    LineEndsSeen here = SeenIn(text.substr(0, end_mark));
    seen.Lf = seen.Lf || here.Lf;
    if (here.Cr || got == 0 || end_mark != std::string_view::npos) {
      seen.Cr = here.Cr;
      return seen;
    }
    offset += static_cast<off_t>(got);
  }
}

// Unix text has no CR before its end and at least one LF; anything else keeps CR as
// its line end, a LF inside a line included. The first block read is the file's
// start, and stays in the buffer for the lines.
void DecideLineEnd(LineReader& reader, CheckSite site, BeforeRefill before) {
  reader.LineEndUndecided = false;
  if (!HaveByte(reader, site, before)) return;
  LineEndsSeen seen = SeenIn({reader.Buffer.data() + reader.Position, reader.Fill - reader.Position});
  if (seen.Cr) return;
  if (!reader.TextEnded && !reader.PhysicalEnd) {
    LineEndsSeen rest = ScanRest(reader.Handle, static_cast<off_t>(reader.Fill), site);
    if (rest.Cr) return;
    seen.Lf = seen.Lf || rest.Lf;
  }
  if (seen.Lf) reader.LineEnd = kLf;
}

// Blocks of whole lines are found 64 bytes at a time, in loops of a fixed length
// that compilers turn into vector compares: most lines of a large file pass so.
constexpr size_t kChunk = 64;

// Unix text: every LF ends a line and is written back as it is.
LineBlock LfLinesAt(const char* text, size_t size) {
  uint64_t lines = 0;
  size_t at = 0;
  for (; at + kChunk <= size; at += kChunk) {
    uint8_t in_chunk = 0;  // at most 64: byte lanes hold it
    for (size_t k = 0; k < kChunk; ++k) in_chunk = static_cast<uint8_t>(in_chunk + (text[at + k] == kLf));
    lines += in_chunk;
  }
  for (; at < size; ++at) lines += text[at] == kLf;
  if (lines == 0) return {};
  return {{text, std::string_view(text, size).rfind(kLf) + 1}, lines};
}

// CR text: the lines up to the first CR that has no LF right after it (written back,
// its line would gain one) or that is the last byte (the LF may come with the next
// block).
LineBlock CrLfLinesAt(const char* text, size_t size) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  uint64_t lines = 0;
  size_t at = 0;
  // The LF after a CR on a chunk's last byte is the next chunk's first.
  for (; at + kChunk < size; at += kChunk) {
    uint8_t crs = 0;   // at most 64: byte lanes hold it
    uint8_t lone = 0;  // a CR without its LF
    for (size_t k = 0; k < kChunk; ++k) {
      uint8_t cr = bytes[at + k] == kCr;
      crs = static_cast<uint8_t>(crs + cr);
      lone = static_cast<uint8_t>(lone | (cr & (bytes[at + k + 1] != kLf)));
    }
    if (lone != 0) break;
    lines += crs;
  }
  size_t end = 0;  // just after the last line end taken
  for (; at < size; ++at) {
    if (text[at] != kCr) continue;
    if (at + 1 == size || text[at + 1] != kLf) break;
    ++lines;
    ++at;
    end = at + 1;
  }
  if (end == 0 && lines > 0) end = std::string_view(text, at).rfind(kCr) + 2;
  return {{text, end}, lines};
}

}  // namespace

void AttachReader(LineReader& reader, int handle, size_t buffer_size, bool enter_arrives_as_lf) {
  ByteBlock buffer = std::move(reader.Buffer);
  std::string spill = std::move(reader.Spill);
  reader = LineReader{};
  reader.Handle = handle;
  reader.EnterArrivesAsLf = enter_arrives_as_lf;
  SizeBlock(buffer, buffer_size);
  reader.Buffer = std::move(buffer);
  reader.Spill = std::move(spill);
}

void OpenForReading(LineReader& reader, const std::string& name, CheckSite site) {
  int handle = -1;
  FileIdentity identity;
  CheckResult(OsOpenForReading(name, handle, identity), site);
  AttachReader(reader, handle, kDiskBufferSize, false);
  reader.Identity = identity;
  TakeLineEndsFromText(reader);
}

void TakeLineEndsFromText(LineReader& reader) { reader.LineEndUndecided = true; }

std::string_view LineEndWritten(const LineReader& reader) {
  return reader.LineEnd == kLf ? "\n" : "\r\n";
}

LineSpan ReadLine(LineReader& reader, CheckSite site, BeforeRefill before) {
  if (reader.LineEndUndecided) DecideLineEnd(reader, site, before);
  TakeLfAfterCr(reader, site, before);
  if (!HaveByte(reader, site, before)) return {reader.Buffer.data() + reader.Position, 0};
  size_t scanned = reader.Position;
  for (;;) {
    char* data = reader.Buffer.data();
    if (void* end = std::memchr(data + scanned, reader.LineEnd, reader.Fill - scanned)) {
      char* start = data + reader.Position;
      size_t length = static_cast<size_t>(static_cast<char*>(end) - start);
      reader.Position += length + 1;
      reader.LfMayFollow = reader.LineEnd == kCr;
      return {start, length};
    }
    if (reader.Position == 0 && reader.Fill == reader.Buffer.size()) break;  // longer than a block
    // The line goes on past this block: keep it whole at the front and read on.
    scanned = reader.Fill - reader.Position;
    if (!ReadBlock(reader, reader.Position, site, before)) {
      LineSpan rest{reader.Buffer.data() + reader.Position, reader.Fill - reader.Position};
      reader.Position = reader.Fill;
      return rest;
    }
  }
  // Longer than a block: the line gathers in the spill storage, and the buffer's
  // bytes are given up as they are taken.
  reader.Spill.assign(reader.Buffer.data(), reader.Fill);
  reader.Position = reader.Fill;
  PassLine(reader, site, &reader.Spill, before);
  return {reader.Spill.data(), reader.Spill.size()};
}

void SkipLine(LineReader& reader, CheckSite site) {
  TakeLfAfterCr(reader, site, {});
  PassLine(reader, site, nullptr, {});
}

bool AtEndOfText(LineReader& reader, CheckSite site, BeforeRefill before) {
  if (reader.LineEndUndecided) DecideLineEnd(reader, site, before);
  TakeLfAfterCr(reader, site, before);
  bool at_end = !HaveByte(reader, site, before);
  CheckResult(0, site);
  return at_end;
}

void Close(LineReader& reader, CheckSite site) {
  int error = 0;
  if (reader.Handle > kHighestStandardHandle) error = OsClose(reader.Handle);
  reader.Handle = -1;
  CheckResult(error, site);
}

LineBlock TakeLinesWithout(LineReader& reader, char byte) {
  // Blocks come between a line's end test, which takes a LF that belongs to its line
  // end, and the next line.
  if (reader.LineEndUndecided || reader.LfMayFollow) return {};
  const char* start = reader.Buffer.data() + reader.Position;
  size_t size = reader.Fill - reader.Position;
  if (const void* found = std::memchr(start, byte, size)) {
    size = static_cast<size_t>(static_cast<const char*>(found) - start);
  }
  LineBlock block = reader.LineEnd == kLf ? LfLinesAt(start, size) : CrLfLinesAt(start, size);
  reader.Position += block.Bytes.size();
  return block;
}
