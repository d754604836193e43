#include "bench/workloads.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench/textgen.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

void MakeLargeFile(const std::string& directory, size_t mebibytes) {
  fs::create_directories(directory);
  std::string text;
  AppendMecText(text, mebibytes << 20, 512);
  WriteFileBytes(directory + "/LARGE.MEC", text);
}

void MakeSmallFiles(const std::string& directory, size_t count, size_t token_every) {
  fs::create_directories(directory);
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text.clear();
    bool with_tokens = token_every != 0 && i % token_every == 0;
    if (with_tokens) text += "[tovrek 0]Overskrift\r\n";
    AppendMecText(text, 4096 - 170, static_cast<uint32_t>(i + 1), with_tokens);
    char name[32];
    std::snprintf(name, sizeof name, "/F%06zu.MEC", i);
    WriteFileBytes(directory + name, text);
  }
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

void FreshCopy(const std::string& source, const std::string& target) {
  RemoveTree(target);
  fs::create_directories(target);
  for (const auto& entry : fs::directory_iterator(source)) {
    fs::copy_file(entry.path(), target / entry.path().filename());
  }
  // Only the file system of the copy: other work on the machine's disk need not be
  // waited for when the copy lives on a loop image.
  int handle = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0 || syncfs(handle) != 0) sync();
  if (handle >= 0) close(handle);
}

std::vector<std::string> MecNames(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    std::string name = entry.path().filename();
    if (name.size() > 4 && name.ends_with(".MEC")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

uint64_t HashDirectory(const std::string& directory) {
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      hash ^= static_cast<unsigned char>(data[i]);
      hash *= 1099511628211ull;
    }
  };
  std::vector<char> chunk(1 << 20);
  for (const std::string& name : MecNames(directory)) {
    mix(name.data(), name.size() + 1);
    int handle = open((directory + "/" + name).c_str(), O_RDONLY);
    ssize_t got;
    while ((got = read(handle, chunk.data(), chunk.size())) > 0) mix(chunk.data(), static_cast<size_t>(got));
    close(handle);
  }
  return hash;
}
