#include "tests/support/scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "platform/unnamedfiles.h"

ScratchDir::ScratchDir() : ScratchDir(std::filesystem::temp_directory_path().string()) {}

ScratchDir::ScratchDir(const std::string& root) {
  std::string pattern = (std::filesystem::path(root) / "tovrek-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  Path = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Tests leave read-only entries behind; make them removable first.
  for (auto& entry : std::filesystem::recursive_directory_iterator(Path, ignored)) {
    chmod(entry.path().c_str(), 0700);
  }
  std::filesystem::remove_all(Path, ignored);
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFileBytes(const std::string& path) {
  // In large blocks: some tests read files of tens of MiB.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::string bytes;
  std::vector<char> chunk(1 << 20);
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    bytes.append(chunk.data(), static_cast<size_t>(in.gcount()));
  }
  return bytes;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

std::string ReadHandleBytes(int handle) {
  std::string bytes;
  char chunk[65536];
  off_t offset = 0;
  for (;;) {
    ssize_t got = pread(handle, chunk, sizeof chunk, offset);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
    offset += got;
  }
  return bytes;
}

int AnonymousFile(std::string_view contents) {
  int handle = memfd_create("tovrek-test", 0);
  if (handle < 0) throw std::runtime_error("memfd_create failed");
  if (!contents.empty() &&
      pwrite(handle, contents.data(), contents.size(), 0) != static_cast<ssize_t>(contents.size())) {
    throw std::runtime_error("pwrite failed");
  }
  return handle;
}

struct stat Status(const std::string& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info;
}

bool WorkFilesUnnamedIn(const std::string& dir) {
  return KeepsLinkedUnnamedFiles(dir.c_str()) && access("/proc/self/fd", F_OK) == 0;
}

std::string UnnamedWorkFilesRoot() {
  std::string temporary = std::filesystem::temp_directory_path().string();
  if (WorkFilesUnnamedIn(temporary)) return temporary;
  if (WorkFilesUnnamedIn("/dev/shm") && access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  return "";
}

std::vector<std::string> WorkFileKindRoots() {
  std::vector<std::string> roots = {std::filesystem::temp_directory_path().string()};
  const std::string unnamed = UnnamedWorkFilesRoot();
  if (!unnamed.empty() && !WorkFilesUnnamedIn(roots[0])) roots.push_back(unnamed);
  return roots;
}

std::string KindOf(const std::string& root) {
  return WorkFilesUnnamedIn(root) ? " (unnamed work files)" : " (named work files)";
}

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}
