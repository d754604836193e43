// How fast the line engine runs: read, flip and write a large text held in memory,
// with the reports going to /dev/null as they would to a terminal.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/textgen.h"
#include "convert/convert.h"
#include "driver/console.h"
#include "convert/tokenflip.h"

namespace {
constexpr CheckSite kBenchSite{0xBE00, 0x0001};
}

int main(int argc, char** argv) {
  size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  std::string text;
  AppendMecText(text, mebibytes << 20, 865);

  int source = memfd_create("bench-source", 0);
  if (source < 0 || write(source, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    std::perror("memfd");
    return 1;
  }
  int null_out = open("/dev/null", O_WRONLY);
  int null_in = open("/dev/null", O_RDONLY);
  OpenStandardFiles(null_in, null_out);

  double best = 0;
  for (int round = 0; round < 5; ++round) {
    lseek(source, 0, SEEK_SET);
    LineReader in;
    AttachReader(in, source, kDiskBufferSize, false);
    LineWriter out;
    AttachWriter(out, null_out, kDiskBufferSize, HandleKind::CharacterDevice);

    auto start = std::chrono::steady_clock::now();
    FlipAllLines(in, out);
    WriteOut(out, kBenchSite);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double rate = static_cast<double>(text.size()) / (1 << 20) / seconds;
    if (rate > best) best = rate;
    std::printf("round %d: %zu MiB, %llu lines in %.3f s: %.0f MiB/s\n", round + 1, mebibytes,
                static_cast<unsigned long long>(LineNumber), seconds, rate);
  }
  std::printf("best: %.0f MiB/s\n", best);
  return 0;
}
