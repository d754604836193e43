#include "driver/stopline.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/entrykind.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace {

// What a line names before its cause: nothing, the entry at work, or the work file.
enum class Subject { None, Entry, WorkFile };

struct StopCause {
  std::string_view Site;
  Subject About;
  std::string_view Cause;
  // In place of the cause when the system's own words follow it.
  std::string_view OnSystemError = {};
  // What the stop leaves, after the cause.
  std::string_view Leaves = {};
  // The tool's own check: no words for the number follow when no errno lies behind.
  bool OwnCheck = false;
  // A refused entry (5 with no errno) is named by its kind instead.
  bool NamesKind = false;
};

constexpr std::string_view kNothingChanged = "nothing was changed";
constexpr std::string_view kKeepsItsText = "it keeps its text, the converted text is in _Work_.$$$";
constexpr std::string_view kOutput = "cannot write the output";

constexpr StopCause kStopCauses[] = {
    {"prompt", Subject::None, kOutput},
    {"answer echo", Subject::None, kOutput},
    {"run lock", Subject::None, "another run of tovrek is working in this directory", "cannot lock the directory",
     kNothingChanged, true},
    {"last console write-out", Subject::None, kOutput, {}, "every file is converted"},
    {"out of memory", Subject::None, "out of memory", {}, {}, true},
    {"start-up line", Subject::None, kOutput},
    {"version line", Subject::None, kOutput},
    {"usage line", Subject::None, kOutput},
    {"terminal key", Subject::None, "no terminal to read the answer from, or it hung up", {}, kNothingChanged, true},
    {"line report", Subject::None, kOutput},
    {"warning head", Subject::None, kOutput},
    {"warning tail", Subject::None, kOutput},
    {"warning pause", Subject::None, "cannot read standard input at the pause"},
    {"warning line report", Subject::None, kOutput},
    {"found name", Subject::None, kOutput},
    {"new list entry", Subject::None, "out of memory", {}, {}, true},
    {"directory search", Subject::None, "cannot list the current directory", {}, kNothingChanged},
    {"updating line", Subject::None, kOutput},
    {"open source", Subject::Entry, "cannot be opened", {}, {}, false, true},
    {"create work file", Subject::WorkFile, "cannot be made"},
    {"read line", Subject::Entry, "cannot be read"},
    {"write line", Subject::WorkFile, "cannot be written"},
    {"end of text", Subject::Entry, "cannot be read"},
    {"close source", Subject::Entry, "cannot be closed"},
    {"write out work file", Subject::WorkFile, "cannot be written"},
    {"read-only source", Subject::Entry, "is read-only", {}, kKeepsItsText, true},
    {"work file permissions", Subject::Entry, "its mode cannot be given to the converted text"},
    {"flush work file", Subject::Entry, "its converted text cannot be flushed to disk"},
    {"close changed work file", Subject::Entry, "its converted text cannot be closed"},
    {"replace source", Subject::Entry, "cannot be replaced by its converted text", {}, kKeepsItsText},
    {"changed file end line", Subject::None, kOutput},
    {"delete unchanged work file", Subject::WorkFile, "cannot be removed"},
    {"work file attributes", Subject::Entry, "its attributes cannot be given to the converted text"},
    {"work file still named", Subject::Entry,
     "_Work_.$$$ was replaced by another program before it took this file's place", {}, "it keeps its text", true},
    {"close unchanged work file", Subject::WorkFile, "cannot be closed"},
    {"work file owner", Subject::Entry, "its owner and group cannot be given to the converted text"},
    {"source unchanged", Subject::Entry, "changed by another program while converted", {},
     "it keeps that text, the converted text is in _Work_.$$$", true},
    {"work file flags", Subject::Entry, "its file flags cannot be given to the converted text"},
    {"flush directory", Subject::None, "cannot flush the current directory to disk"},
    {"flush directory at the end", Subject::None, "cannot flush the current directory to disk",
     {}, "every file is converted"},
    {"link work file", Subject::Entry, "its converted text cannot be named _Work_.$$$"},
    {"work file swapped", Subject::Entry,
     "_Work_.$$$ was swapped by another program as it took this file's place", {}, "it keeps its text", true},
    {"open directory", Subject::None, "cannot open the current directory"},
    {"copy unchanged start", Subject::WorkFile, "cannot be written"},
    {"remove old text", Subject::Entry, "its old text cannot be removed from _Work_.$$$", {}, "it is converted"},
    {"put source back", Subject::Entry, "its text cannot be put back in its place", {},
     "look for it under _Work_.$$$ and the _Keep_ names"},
    {"check listed entry", Subject::Entry, "cannot be opened", {}, kNothingChanged, false, true},
    {"check read-only entry", Subject::Entry, "is read-only, with a token to turn", "cannot be read",
     kNothingChanged, true},
    {"check work file name", Subject::WorkFile, "is not a file the run may replace", "cannot be looked at",
     kNothingChanged, true},
    {"check entry flags", Subject::Entry, "is immutable or append-only, with a token to turn", "cannot be looked at",
     kNothingChanged, true},
    {"check entry in sticky folder", Subject::Entry,
     "belongs to another user in a sticky folder, with a token to turn", "cannot be looked at", kNothingChanged, true},
    {"check mount on entry", Subject::Entry, "is a mount point, with a token to turn", "cannot be looked at",
     kNothingChanged, true},
    {"check folder flags", Subject::None, "the current directory is immutable or append-only",
     "cannot look at the current directory", kNothingChanged, true},
    {"check folder access", Subject::None, "cannot write in the current directory", {}, kNothingChanged},
    {"check work file flags", Subject::WorkFile, "is immutable or append-only", "cannot be looked at",
     kNothingChanged, true},
    {"check work file in sticky folder", Subject::WorkFile, "belongs to another user in a sticky folder",
     "cannot be looked at", kNothingChanged, true},
    {"check mount on work file", Subject::WorkFile, "is a mount point", "cannot be looked at", kNothingChanged,
     true},
    {"disk helper write-back", Subject::Entry, "its converted text cannot be written to disk"},
    {"disk helper flush", Subject::Entry, "its converted text cannot be flushed to disk"},
};

// Every check site has its cause, and every cause its site.
consteval bool EveryCheckSiteHasACause() {
  for (const CheckSiteEntry& site : kCheckSites) {
    int found = 0;
    for (const StopCause& cause : kStopCauses) found += cause.Site == site.Name ? 1 : 0;
    if (found != 1) return false;
  }
  return std::size(kStopCauses) == std::size(kCheckSites);
}
static_assert(EveryCheckSiteHasACause(), "a check site without its cause on standard error, or a cause without a site");

const StopCause* CauseOf(CheckSite site) {
  for (const CheckSiteEntry& entry : kCheckSites) {
    if (entry.Segment != site.Segment || site.Offset < entry.Offset || site.Offset >= entry.Offset + entry.Count) continue;
    for (const StopCause& cause : kStopCauses) {
      if (cause.Site == entry.Name) return &cause;
    }
  }
  return nullptr;
}

// Words for a number no errno lies behind.
std::string_view NumberWords(int error_number) {
  switch (error_number) {
    case kErrorFileNotFound: return "no such file";
    case kErrorPathNotFound: return "no such path";
    case kErrorTooManyOpenFiles: return "too many open files";
    case kErrorAccessDenied: return "access denied";
    case kErrorInvalidHandle: return "not open";
    case kErrorSharingViolation: return "in use by another program";
    case kErrorDiskWrite: return "the disk is full, or a file-size limit is reached";
    case kErrorWriteProtected: return "the file system is read-only";
    case kErrorWriteFault: return "nobody reads the pipe";
    case kErrorOutOfMemory: return "out of memory";
    default: return "general failure";
  }
}

// The line, made in place.
struct Line {
  std::array<char, 2048> Bytes{};
  size_t Size = 0;
  void Add(std::string_view part) {
    size_t taken = std::min(part.size(), Bytes.size() - 1 - Size);
    if (taken > 0) std::memcpy(Bytes.data() + Size, part.data(), taken);
    Size += taken;
  }
};

// A name on a terminal shows its control bytes in caret notation, as on the console.
void AddName(Line& line, std::string_view name, bool on_terminal) {
  for (char c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (on_terminal && ((byte < 0x20 && byte != '\t') || byte == 0x7F)) {
      const char caret[2] = {'^', static_cast<char>(byte ^ 0x40)};
      line.Add({caret, 2});
    } else {
      line.Add({&c, 1});
    }
  }
}

std::string_view EntryAtWork;
// A copy: the file sent ahead is dropped from its queue once finished.
std::array<char, 4096> FinishingName{};
size_t FinishingSize = 0;

}  // namespace

void NoteEntryAtWork(std::string_view name) {
  EntryAtWork = name;
  ForgetErrno();
}

void NoteEntryFinishing(std::string_view name) {
  FinishingSize = std::min(name.size(), FinishingName.size());
  if (FinishingSize > 0) std::memcpy(FinishingName.data(), name.data(), FinishingSize);
}

NotedEntry EntryNoted() { return {EntryAtWork, FinishingName, FinishingSize}; }

void NoteEntryAgain(const NotedEntry& noted) {
  EntryAtWork = noted.AtWork;
  FinishingName = noted.Finishing;
  FinishingSize = noted.FinishingSize;
}

std::string_view EntryOfStop() {
  return FinishingSize > 0 ? std::string_view(FinishingName.data(), FinishingSize) : EntryAtWork;
}

void WriteStopLine(int error_number, CheckSite site) {
  const StopCause* cause = CauseOf(site);
  if (cause == nullptr) return;
  int system_error = ErrnoBehind(error_number);
  std::string_view entry = EntryOfStop();
  Line line;
  line.Add("tovrek: ");
  if (cause->About == Subject::Entry && !entry.empty()) {
    AddName(line, entry, OsIsTerminal(STDERR_FILENO));
    line.Add(": ");
  } else if (cause->About == Subject::WorkFile) {
    line.Add("_Work_.$$$: ");
  }
  std::string_view kind = cause->NamesKind && system_error == 0 && error_number == kErrorAccessDenied
                              ? OsEntryKindWords(entry)
                              : std::string_view{};
  if (!kind.empty()) {
    line.Add(kind);
  } else if (system_error != 0) {
    line.Add(cause->OnSystemError.empty() ? cause->Cause : cause->OnSystemError);
    line.Add(": ");
    line.Add(std::strerror(system_error));
  } else {
    line.Add(cause->Cause);
    if (!cause->OwnCheck) {
      line.Add(": ");
      line.Add(NumberWords(error_number));
    }
  }
  if (!cause->Leaves.empty()) {
    line.Add("; ");
    line.Add(cause->Leaves);
  }
  line.Add("\n");
  OsWriteAll(STDERR_FILENO, line.Bytes.data(), line.Size, HandleKind::Other);
}
