// Rebuilds the crash-test machine's disk as a power cut could have left it, from the
// file system as made plus the log of every write the machine sent its disk, and
// checks each such state: mounted through a loop device (the file system recovers as
// at the next boot), every text file holds its old or its whole new text, with its
// mode; every file the run reported before the one named in its last "Updating:" line
// is new; after an exit with 0 every file is new and no work file is left.
//
// The states: the disk at every flush, and at the moment of each mark the run left
// and at random moments, each with a random part of the writes sent since the last
// flush (a disk's cache may have kept any of them, in any order). A state that fails
// is built and checked once more before it counts: the state is the same bytes both
// times, so one that holds the second time met a glitch of this machine (a loop
// device or mount that failed), not a fault of the tool.
#include <fcntl.h>
#include <sched.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fatal(const std::string& what) {
  std::fprintf(stderr, "tovrek_crash_replay: %s%s%s\n", what.c_str(), errno ? ": " : "",
               errno ? std::strerror(errno) : "");
  std::exit(2);
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fatal("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The log: a header sector, then per entry one sector that says what was written
// where, followed by the data.
constexpr uint64_t kLogMagic = 0x6a736677736872ULL;
constexpr uint64_t kFlagFlush = 1, kFlagDiscard = 4, kFlagMark = 8;

struct Entry {
  uint64_t Flags = 0;
  uint64_t Offset = 0;  // on the disk, in bytes
  uint64_t Length = 0;
  const char* Data = nullptr;  // in the mapped log; null for a flush or discard
};

struct Mark {
  int Run = 0;
  char Kind = 0;  // B begin, U an "Updating:" line, X exit, F another program's flush
  std::string Payload;
};

struct Log {
  std::vector<Entry> Entries;
  std::map<size_t, Mark> Marks;  // by entry index
};

Log ReadLog(const fs::path& path, uint64_t fs_size) {
  int handle = open(path.c_str(), O_RDONLY);
  if (handle < 0) Fatal("cannot open the log " + path.string());
  struct stat info {};
  fstat(handle, &info);
  auto size = static_cast<size_t>(info.st_size);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, handle, 0);
  if (mapped == MAP_FAILED) Fatal("cannot map the log");
  const char* base = static_cast<const char*>(mapped);
  auto u64 = [&](size_t at) {
    uint64_t value;
    std::memcpy(&value, base + at, 8);
    return value;
  };
  if (size < 512 || u64(0) != kLogMagic) Fatal("not a write log: " + path.string());
  uint64_t count = u64(16);
  uint32_t sector;
  std::memcpy(&sector, base + 24, 4);
  if (sector == 0 || sector % 512 != 0) Fatal("odd sector size in the log");
  Log log;
  size_t at = sector;
  for (uint64_t i = 0; i < count; ++i) {
    if (at + sector > size) Fatal("the log ends inside entry " + std::to_string(i));
    Entry entry;
    entry.Offset = u64(at) * sector;
    entry.Length = u64(at + 8) * sector;
    entry.Flags = u64(at + 16);
    at += sector;
    if (!(entry.Flags & (kFlagFlush | kFlagDiscard | kFlagMark)) && entry.Length > 0) {
      if (at + entry.Length > size) Fatal("the log ends inside the data of entry " + std::to_string(i));
      entry.Data = base + at;
      at += (entry.Length + sector - 1) / sector * sector;
    }
    if (entry.Data != nullptr && entry.Offset >= fs_size &&
        std::memcmp(entry.Data, "TOVREKMARK ", 11) == 0) {
      Mark mark;
      char kind = 0;
      int seq = 0, used = 0;
      std::string text(entry.Data, strnlen(entry.Data, entry.Length));
      if (std::sscanf(text.c_str(), "TOVREKMARK %d %d %c %n", &mark.Run, &seq, &kind, &used) == 3) {
        mark.Kind = kind;
        mark.Payload = text.substr(static_cast<size_t>(used));
        while (!mark.Payload.empty() && mark.Payload.back() == '\n') mark.Payload.pop_back();
        log.Marks[log.Entries.size()] = mark;
      }
    }
    log.Entries.push_back(entry);
  }
  return log;
}

// The data regions of a sparse image, read once.
struct Extent {
  uint64_t Offset;
  std::string Bytes;
};

std::vector<Extent> ReadExtents(const fs::path& path, uint64_t limit) {
  int handle = open(path.c_str(), O_RDONLY);
  if (handle < 0) Fatal("cannot open " + path.string());
  std::vector<Extent> extents;
  off_t at = 0;
  for (;;) {
    off_t data = lseek(handle, at, SEEK_DATA);
    if (data < 0 || static_cast<uint64_t>(data) >= limit) break;
    off_t hole = lseek(handle, data, SEEK_HOLE);
    hole = std::min<off_t>(hole, static_cast<off_t>(limit));
    Extent extent{static_cast<uint64_t>(data), std::string(static_cast<size_t>(hole - data), '\0')};
    if (pread(handle, extent.Bytes.data(), extent.Bytes.size(), data) != static_cast<ssize_t>(extent.Bytes.size())) {
      Fatal("cannot read " + path.string());
    }
    extents.push_back(std::move(extent));
    at = hole;
  }
  close(handle);
  return extents;
}

struct TextFile {
  std::string Name;
  std::string Text0, Text1;  // before the first run, and after it
  mode_t Mode;
};

struct Options {
  std::string FsType;  // as mounted
  std::string Name;    // in the report; the type unless given
  fs::path Base, LogPath, Final, Old, New, WorkDir;
  uint64_t FsSize = 0;
  unsigned RandomStates = 300;
  unsigned Seed = 21;
  unsigned Jobs = 2;
  bool Compare = false;  // a tool that promises nothing: count, don't fail
};

struct State {
  size_t Cut;                  // entries before this index were sent
  std::vector<size_t> Kept;    // writes after the last flush that reached the disk
  const char* Kind;
};

// What the user had been told at a cut, from the marks before it.
struct Told {
  int Run = 0;  // 0: before the first run began
  std::vector<std::string> Updating;
  bool EndedWithZero = false;
};

Told WhatWasTold(const Log& log, size_t cut) {
  Told told;
  for (const auto& [index, mark] : log.Marks) {
    if (index >= cut) break;
    if (mark.Kind == 'B') {
      told = Told{};
      told.Run = mark.Run;
    } else if (mark.Kind == 'U' && mark.Run == told.Run) {
      told.Updating.push_back(mark.Payload);
    } else if (mark.Kind == 'X' && mark.Run == told.Run) {
      told.EndedWithZero = mark.Payload == "0";
    }
  }
  return told;
}

struct Verdict {
  std::vector<std::string> Faults;
  bool NeitherOldNorNew = false;  // a half, empty or wrongly-moded file
  bool ReportedButOld = false;    // a file reported as switched still old
  bool WorkFileLeft = false;      // after an exit with 0
  unsigned Broken = 0;            // files neither old nor new
};

// `work_name`: the one other name the tool may leave while it runs; empty for a tool
// whose own temporary names are not known.
Verdict CheckTexts(const fs::path& dir, const std::vector<TextFile>& texts, const Told& told,
                   const std::string& work_name) {
  Verdict verdict;
  // Odd runs switch the first texts to the second, even runs back.
  auto old_of = [&](const TextFile& t) -> const std::string& { return told.Run % 2 ? t.Text0 : t.Text1; };
  auto new_of = [&](const TextFile& t) -> const std::string& { return told.Run % 2 ? t.Text1 : t.Text0; };
  std::set<std::string> must_be_new;
  for (size_t i = 0; i + 1 < told.Updating.size(); ++i) must_be_new.insert(told.Updating[i]);
  std::set<std::string> seen;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    std::string name = entry.path().filename().string();
    seen.insert(name);
    auto text = std::find_if(texts.begin(), texts.end(), [&](const TextFile& t) { return t.Name == name; });
    if (text == texts.end()) {
      if (!work_name.empty() && name != work_name) {
        verdict.NeitherOldNorNew = true;
        verdict.Faults.push_back("an entry " + name + " that no run makes");
      } else if (told.EndedWithZero) {
        verdict.WorkFileLeft = true;
        verdict.Faults.push_back(name + " left after the run ended with 0");
      }
      continue;
    }
    struct stat info {};
    if (lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      verdict.NeitherOldNorNew = true;
      verdict.Faults.push_back(name + " is not a regular file");
      continue;
    }
    std::string bytes = ReadWhole(entry.path());
    bool is_new = bytes == new_of(*text);
    bool is_old = bytes == old_of(*text);
    if (!is_new && !is_old) {
      verdict.NeitherOldNorNew = true;
      ++verdict.Broken;
      verdict.Faults.push_back(name + " is neither its old nor its new text (" + std::to_string(bytes.size()) +
                               " bytes, old " + std::to_string(old_of(*text).size()) + ", new " +
                               std::to_string(new_of(*text).size()) + ")");
    } else if ((info.st_mode & 07777) != text->Mode) {
      verdict.NeitherOldNorNew = true;
      char modes[64];
      std::snprintf(modes, sizeof modes, " has mode %04o, not %04o", info.st_mode & 07777, text->Mode);
      verdict.Faults.push_back(name + modes);
    }
    if (is_old && !is_new && (must_be_new.count(name) || told.EndedWithZero)) {
      verdict.ReportedButOld = true;
      verdict.Faults.push_back(name + " is still old, though " +
                               (told.EndedWithZero ? std::string("the run ended with 0")
                                                   : "it was reported before " + told.Updating.back()));
    }
  }
  if (error) verdict.Faults.push_back("cannot list the texts: " + error.message());
  for (const TextFile& t : texts) {
    if (!seen.count(t.Name)) {
      verdict.NeitherOldNorNew = true;
      verdict.Faults.push_back(t.Name + " is gone");
    }
  }
  return verdict;
}

std::mutex LoopLock;

// A loop device of this worker's own over `image`, as a device node in `dir`.
int AttachLoop(const fs::path& image, const fs::path& node) {
  std::lock_guard<std::mutex> hold(LoopLock);
  int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) Fatal("cannot open /dev/loop-control");
  int backing = open(image.c_str(), O_RDWR | O_CLOEXEC);
  if (backing < 0) Fatal("cannot open " + image.string());
  for (int attempt = 0; attempt < 50; ++attempt) {
    int number = ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) Fatal("no free loop device");
    unlink(node.c_str());
    if (mknod(node.c_str(), S_IFBLK | 0600, makedev(7, static_cast<unsigned>(number))) != 0) Fatal("mknod");
    int loop = open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (loop < 0) Fatal("cannot open loop device " + std::to_string(number));
    loop_config config{};
    config.fd = static_cast<uint32_t>(backing);
    // Let go of by itself once nothing holds it, also when this program stops halfway.
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (ioctl(loop, LOOP_CONFIGURE, &config) == 0) {
      close(backing);
      close(control);
      return loop;
    }
    close(loop);
    if (errno != EBUSY) Fatal("cannot set up loop device " + std::to_string(number));
  }
  Fatal("every loop device busy");
}

// A path walk by another program through the mount holds it for a moment, and the
// unmount then fails with EBUSY: wait that out, but not a file left open for good.
void Unmount(const fs::path& mount_point) {
  for (int attempt = 0; umount2(mount_point.c_str(), 0) != 0; ++attempt) {
    if (errno != EBUSY || attempt > 200) Fatal("cannot unmount a state");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The states are mounted in a mount namespace of this program's own, so that nothing
// else on the machine (a service manager that looks at every new mount, a file
// indexer) walks into them and holds them busy, nor sees them at all.
void MountPrivately() {
  if (unshare(CLONE_NEWNS) != 0) Fatal("cannot make a mount namespace of its own");
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Fatal("cannot make the mounts private");
}

void DetachLoop(int loop) {
  for (int attempt = 0; ioctl(loop, LOOP_CLR_FD) != 0; ++attempt) {
    if (errno != EBUSY || attempt > 200) Fatal("cannot release a loop device");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(loop);
}

class Replayer {
 public:
  Replayer(const Options& options, const Log& log, const std::vector<Extent>& base,
           const std::vector<TextFile>& texts)
      : options_(options), log_(log), base_(base), texts_(texts) {}

  // The disk's first FsSize bytes: the file system as made, the writes up to the last
  // flush before the cut, then those of the kept ones.
  void Build(const fs::path& image, const State& state) const {
    int handle = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (handle < 0 || ftruncate(handle, static_cast<off_t>(options_.FsSize)) != 0) Fatal("cannot make " + image.string());
    for (const Extent& extent : base_) WriteAt(handle, extent.Bytes.data(), extent.Bytes.size(), extent.Offset);
    size_t flushed = LastFlushBefore(state.Cut);
    for (size_t i = 0; i < flushed; ++i) Apply(handle, log_.Entries[i]);
    for (size_t i : state.Kept) Apply(handle, log_.Entries[i]);
    close(handle);
  }

  // Entries before this index are on disk at a cut: the last flush and all before it.
  size_t LastFlushBefore(size_t cut) const {
    for (size_t i = cut; i > 0; --i) {
      if (log_.Entries[i - 1].Flags & kFlagFlush) return i;
    }
    return 0;
  }

  std::vector<State> ChooseStates() const {
    std::mt19937_64 random(options_.Seed);
    size_t first = log_.Entries.size();
    for (const auto& [index, mark] : log_.Marks) {
      if (mark.Kind == 'B') {
        first = index;
        break;
      }
    }
    if (first == log_.Entries.size()) Fatal("the log holds no run");
    auto subset = [&](size_t cut, const char* kind) {
      State state{cut, {}, kind};
      size_t from = LastFlushBefore(cut);
      int choice = static_cast<int>(random() % 4);  // none, all, or a random part
      for (size_t i = from; i < cut; ++i) {
        if (!log_.Entries[i].Data || log_.Entries[i].Offset >= options_.FsSize) continue;
        if (choice == 1 || (choice >= 2 && random() % 2)) state.Kept.push_back(i);
      }
      return state;
    };
    std::vector<State> states;
    for (size_t i = first; i < log_.Entries.size(); ++i) {
      if (log_.Entries[i].Flags & kFlagFlush) states.push_back(State{i + 1, {}, "flush"});
    }
    for (const auto& [index, mark] : log_.Marks) {
      if (index > first) states.push_back(subset(index + 1, "mark"));
    }
    std::uniform_int_distribution<size_t> anywhere(first + 1, log_.Entries.size());
    for (unsigned i = 0; i < options_.RandomStates; ++i) states.push_back(subset(anywhere(random), "random"));
    return states;
  }

  // Mounts and checks one state; the faults found, empty when it holds.
  Verdict Check(unsigned worker, const State& state) const {
    fs::path dir = options_.WorkDir / ("w" + std::to_string(worker));
    fs::create_directories(dir / "mnt");
    fs::path image = dir / "disk.img";
    Build(image, state);
    int loop = AttachLoop(image, dir / "loop");
    std::string device = (dir / "loop").string();
    // Copies of one file system share its identity: xfs must be told to allow that.
    const char* mount_options = options_.FsType == "xfs" ? "nouuid" : "";
    Verdict verdict;
    if (mount(device.c_str(), (dir / "mnt").c_str(), options_.FsType.c_str(), MS_NOATIME, mount_options) != 0) {
      verdict.NeitherOldNorNew = true;
      verdict.Faults.push_back(std::string("the file system does not mount: ") + std::strerror(errno));
    } else {
      verdict = CheckTexts(dir / "mnt" / "texts", texts_, WhatWasTold(log_, state.Cut),
                           options_.Compare ? "" : "_Work_.$$$");
      Unmount(dir / "mnt");
    }
    DetachLoop(loop);
    return verdict;
  }

  // Every write applied in order must give the disk as the machine left it.
  void CheckAgainstFinal() const {
    fs::path image = options_.WorkDir / "final-replayed.img";
    std::vector<size_t> none;
    Build(image, State{log_.Entries.size(), none, "final"});
    std::vector<Extent> replayed = ReadExtents(image, options_.FsSize);
    int final_handle = open(options_.Final.c_str(), O_RDONLY);
    if (final_handle < 0) Fatal("cannot open " + options_.Final.string());
    std::string mine(1 << 20, '\0'), theirs(1 << 20, '\0');
    int replay_handle = open(image.c_str(), O_RDONLY);
    for (uint64_t at = 0; at < options_.FsSize; at += mine.size()) {
      size_t length = static_cast<size_t>(std::min<uint64_t>(mine.size(), options_.FsSize - at));
      if (pread(replay_handle, mine.data(), length, static_cast<off_t>(at)) != static_cast<ssize_t>(length) ||
          pread(final_handle, theirs.data(), length, static_cast<off_t>(at)) != static_cast<ssize_t>(length)) {
        Fatal("cannot compare the replayed disk");
      }
      if (std::memcmp(mine.data(), theirs.data(), length) != 0) {
        errno = 0;
        Fatal("the log, replayed in full, does not give the machine's disk (near byte " + std::to_string(at) + ")");
      }
    }
    close(replay_handle);
    close(final_handle);
    fs::remove(image);
  }

 private:
  static void WriteAt(int handle, const char* data, size_t length, uint64_t offset) {
    if (pwrite(handle, data, length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length)) Fatal("cannot write a state");
  }
  void Apply(int handle, const Entry& entry) const {
    if (!entry.Data || entry.Offset >= options_.FsSize) return;
    size_t length = static_cast<size_t>(std::min<uint64_t>(entry.Length, options_.FsSize - entry.Offset));
    WriteAt(handle, entry.Data, length, entry.Offset);
  }

  const Options& options_;
  const Log& log_;
  const std::vector<Extent>& base_;
  const std::vector<TextFile>& texts_;
};

std::vector<TextFile> ReadTexts(const fs::path& old_dir, const fs::path& new_dir) {
  std::vector<TextFile> texts;
  for (const fs::directory_entry& entry : fs::directory_iterator(old_dir)) {
    TextFile text;
    text.Name = entry.path().filename().string();
    text.Text0 = ReadWhole(entry.path());
    text.Text1 = ReadWhole(new_dir / text.Name);
    struct stat info {};
    stat(entry.path().c_str(), &info);
    text.Mode = info.st_mode & 07777;
    texts.push_back(std::move(text));
  }
  std::sort(texts.begin(), texts.end(), [](const TextFile& a, const TextFile& b) { return a.Name < b.Name; });
  return texts;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i], value = argv[i + 1];
    if (name == "--fs") options.FsType = value;
    else if (name == "--name") options.Name = value;
    else if (name == "--base") options.Base = value;
    else if (name == "--log") options.LogPath = value;
    else if (name == "--final") options.Final = value;
    else if (name == "--old") options.Old = value;
    else if (name == "--new") options.New = value;
    else if (name == "--work") options.WorkDir = value;
    else if (name == "--fs-size") options.FsSize = std::stoull(value);
    else if (name == "--random") options.RandomStates = static_cast<unsigned>(std::stoul(value));
    else if (name == "--seed") options.Seed = static_cast<unsigned>(std::stoul(value));
    else if (name == "--jobs") options.Jobs = std::max(1u, static_cast<unsigned>(std::stoul(value)));
    else if (name == "--compare") options.Compare = value == "1";
    else Fatal("unknown option " + name);
  }
  if (options.FsType.empty() || options.Base.empty() || options.LogPath.empty() || options.Final.empty() ||
      options.Old.empty() || options.New.empty() || options.WorkDir.empty() || options.FsSize == 0) {
    Fatal("usage: tovrek_crash_replay --fs TYPE [--name NAME] --base IMG --log LOG --final IMG --fs-size BYTES "
          "--old DIR --new DIR --work DIR [--random N] [--seed N] [--jobs N] [--compare 1]");
  }
  if (options.Name.empty()) options.Name = options.FsType;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv);
  MountPrivately();
  auto started = std::chrono::steady_clock::now();
  Log log = ReadLog(options.LogPath, options.FsSize);
  std::vector<Extent> base = ReadExtents(options.Base, options.FsSize);
  std::vector<TextFile> texts = ReadTexts(options.Old, options.New);
  fs::create_directories(options.WorkDir);
  Replayer replayer(options, log, base, texts);
  replayer.CheckAgainstFinal();
  std::vector<State> states = replayer.ChooseStates();

  std::atomic<size_t> next{0};
  std::atomic<unsigned> failed{0}, neither{0}, reported_old{0}, work_left{0}, most_broken{0}, glitches{0};
  std::map<std::string, unsigned> by_kind;
  for (const State& s : states) ++by_kind[s.Kind];
  std::mutex print_lock;
  unsigned shown = 0;
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < options.Jobs; ++w) {
    workers.emplace_back([&, w] {
      for (size_t i; (i = next++) < states.size();) {
        Verdict verdict = replayer.Check(w, states[i]);
        if (verdict.Faults.empty()) continue;
        Verdict again = replayer.Check(w, states[i]);
        if (again.Faults.empty()) {
          ++glitches;
          std::lock_guard<std::mutex> hold(print_lock);
          std::printf("%s: %s state at entry %zu failed once and held when replayed again (a glitch here):",
                      options.Name.c_str(), states[i].Kind, states[i].Cut);
          for (const std::string& fault : verdict.Faults) std::printf("\n    %s", fault.c_str());
          std::printf("\n");
          continue;
        }
        verdict = again;
        ++failed;
        neither += verdict.NeitherOldNorNew;
        reported_old += verdict.ReportedButOld;
        work_left += verdict.WorkFileLeft;
        std::lock_guard<std::mutex> hold(print_lock);
        most_broken = std::max(most_broken.load(), verdict.Broken);
        if (++shown > 12) continue;
        Told told = WhatWasTold(log, states[i].Cut);
        std::printf("%s: %s state at entry %zu of %zu (run %d, %zu writes kept after the flush): %s",
                    options.Name.c_str(), states[i].Kind, states[i].Cut, log.Entries.size(), told.Run,
                    states[i].Kept.size(), options.Compare ? "" : "FAILED: ");
        for (const std::string& fault : verdict.Faults) std::printf("\n    %s", fault.c_str());
        std::printf("\n");
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  size_t writes = 0, flushes = 0;
  for (const Entry& e : log.Entries) {
    writes += e.Data != nullptr;
    flushes += (e.Flags & kFlagFlush) != 0;
  }
  std::printf("%s: %zu states (%u at flushes, %u at marks, %u random) from %zu writes and %zu flushes, "
              "%.1f s: %zu held, %u with a fault (%u with a file neither old nor new, %u with a reported "
              "file still old, %u with a work file left after an exit with 0; at most %u files broken in one); "
              "%u failed once and held when replayed again\n",
              options.Name.c_str(), states.size(), by_kind["flush"], by_kind["mark"], by_kind["random"], writes,
              flushes, seconds, states.size() - failed, failed.load(), neither.load(), reported_old.load(),
              work_left.load(), most_broken.load(), glitches.load());
  std::printf("RESULT %s %zu %u %u %u %u %u %u\n", options.Name.c_str(), states.size(), failed.load(),
              neither.load(), reported_old.load(), work_left.load(), most_broken.load(), glitches.load());
  return 0;
}
