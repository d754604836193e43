// tovrek against what a user would run instead: GNU sed -i and perl -pi with the same
// four rules, and cp plus sync of the same bytes as the limit of reading once and
// writing once durably. Fresh copies, tools alternating, medians of the runs.
//
//   tovrek_compare [--reps N] [--large MiB] [--no-scaling] [WORK_DIR]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/runners.h"
#include "bench/workloads.h"

namespace {

// The four rules as one chain: the first rule that matches ends the line's script.
const char* kSedScript =
    "s/\\(\\[tovrek \\)0/\\11/I;t;s/\\(\\[tovrek \\)1/\\10/I;t;"
    "s/\\(\\[tovrek\\]\\)0/\\11/I;t;s/\\(\\[tovrek\\]\\)1/\\10/I";
const char* kPerlScript =
    "s/(\\[tovrek )0/${1}1/i or s/(\\[tovrek )1/${1}0/i or "
    "s/(\\[tovrek\\])0/${1}1/i or s/(\\[tovrek\\])1/${1}0/i";

struct Tool {
  std::string Name;
  std::function<TimedRun(const std::string& directory)> Run;
};

struct Figures {
  std::vector<double> Seconds;
  long PeakKiB = 0;
  uint64_t Result = 0;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<std::string> WithFiles(std::vector<std::string> argv, const std::string& directory) {
  for (const std::string& name : MecNames(directory)) argv.push_back(name);
  return argv;
}

std::vector<Tool> Tools(const std::string& tovrek, const std::string& tovrek_no_flush,
                        const std::string& copy_target, const std::string& report) {
  return {
      {"tovrek", [=](const std::string& d) { return RunTovrekAnswered(tovrek, d); }},
      {"tovrek > file", [=](const std::string& d) { return RunTovrekAnswered(tovrek, d, report); }},
      {"tovrek, no flush", [=](const std::string& d) { return RunTovrekAnswered(tovrek_no_flush, d); }},
      {"sed -i", [](const std::string& d) { return RunCommand(WithFiles({"sed", "-i", "-e", kSedScript, "--"}, d), d); }},
      {"perl -pi", [](const std::string& d) { return RunCommand(WithFiles({"perl", "-pi", "-e", kPerlScript}, d), d); }},
      {"cp + sync", [=](const std::string& d) {
         std::filesystem::remove_all(copy_target);
         std::filesystem::create_directories(copy_target);
         return RunCommand({"sh", "-c", "cp -- *.MEC \"$0\" && sync", copy_target}, d);
       }},
      // The same copy, then put in the originals' place as a replacement must be:
      // the old files are freed, which the plain copy never pays for.
      {"cp + sync + mv", [=](const std::string& d) {
         std::filesystem::remove_all(copy_target);
         std::filesystem::create_directories(copy_target);
         return RunCommand({"sh", "-c", "cp -- *.MEC \"$0\" && sync && mv -f -- \"$0\"/*.MEC .", copy_target}, d);
       }},
  };
}

// Times every tool on fresh copies of `source`, A B A B, and prints the table.
std::map<std::string, Figures> Compare(const std::string& title, const std::string& source,
                                       const std::string& trial, const std::vector<Tool>& tools,
                                       int reps) {
  std::map<std::string, Figures> figures;
  for (int rep = 0; rep < reps; ++rep) {
    for (const Tool& tool : tools) {
      FreshCopy(source, trial);
      TimedRun run = tool.Run(trial);
      if (run.Status != 0) std::fprintf(stderr, "%s ended with %d\n", tool.Name.c_str(), run.Status);
      Figures& f = figures[tool.Name];
      f.Seconds.push_back(run.Seconds);
      f.PeakKiB = std::max(f.PeakKiB, run.PeakKiB);
      if (rep == 0 && tool.Name.starts_with("tovrek") && tool.Name != "tovrek") f.Result = 0;
      else if (rep == 0 && !tool.Name.starts_with("cp")) f.Result = HashDirectory(trial);
    }
  }
  std::printf("\n%s\n", title.c_str());
  std::printf("  %-18s %10s %20s %10s\n", "tool", "median s", "min - max s", "peak MiB");
  for (const Tool& tool : tools) {
    const Figures& f = figures[tool.Name];
    auto [low, high] = std::minmax_element(f.Seconds.begin(), f.Seconds.end());
    std::printf("  %-18s %10.3f %9.3f - %-8.3f %10.1f\n", tool.Name.c_str(), Median(f.Seconds), *low,
                *high, f.PeakKiB / 1024.0);
  }
  double mine = Median(figures["tovrek"].Seconds);
  std::printf("  tovrek/sed %.2f   tovrek/perl %.2f   tovrek/copy %.2f   tovrek/replacing copy %.2f\n",
              mine / Median(figures["sed -i"].Seconds), mine / Median(figures["perl -pi"].Seconds),
              mine / Median(figures["cp + sync"].Seconds), mine / Median(figures["cp + sync + mv"].Seconds));
  bool same = figures["tovrek"].Result == figures["sed -i"].Result &&
              figures["tovrek"].Result == figures["perl -pi"].Result;
  std::printf("  bytes left by tovrek, sed and perl: %s\n", same ? "identical" : "DIFFERENT");
  return figures;
}

std::string Prepared(const std::string& root, const std::string& name,
                     const std::function<void(const std::string&)>& make) {
  std::string directory = root + "/source-" + name;
  if (!std::filesystem::exists(directory + "/.complete")) {
    RemoveTree(directory);
    make(directory);
    std::FILE* mark = std::fopen((directory + "/.complete").c_str(), "w");
    if (mark) std::fclose(mark);
  }
  return directory;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 3;
  size_t large = 512;
  bool scaling = true;
  std::string root = "bench-work";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) reps = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--large") && i + 1 < argc) large = std::strtoul(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--no-scaling")) scaling = false;
    else root = argv[i];
  }
  setenv("LC_ALL", "C", 1);  // sed and perl see bytes, as tovrek does
  std::filesystem::create_directories(root);
  root = std::filesystem::canonical(root);
  std::string here = std::filesystem::canonical("/proc/self/exe").parent_path();
  std::string tovrek = here + "/../tovrek";
  std::string tovrek_no_flush = here + "/tovrek_no_flush";
  std::string trial = root + "/trial";
  std::vector<Tool> tools = Tools(tovrek, tovrek_no_flush, root + "/copy", root + "/report.txt");

  std::printf("tovrek benchmark: %d runs of each tool per workload, alternating\n", reps);
  std::string large_source = Prepared(root, "large-" + std::to_string(large),
                                      [&](const std::string& d) { MakeLargeFile(d, large); });
  Compare("one " + std::to_string(large) + " MiB file, a token in about one line in fifty",
          large_source, trial, tools, reps);
  std::string half = Prepared(root, "half-10000", [](const std::string& d) { MakeSmallFiles(d, 10000, 2); });
  Compare("10,000 files of 4 KiB, half with tokens", half, trial, tools, reps);
  std::string none = Prepared(root, "none-10000", [](const std::string& d) { MakeSmallFiles(d, 10000, 0); });
  Compare("10,000 files of 4 KiB without any token", none, trial, tools, reps);

  if (scaling) {
    std::printf("\nscaling of tovrek with size (one file)\n  %8s %10s %12s %10s\n", "MiB", "median s", "s per GiB", "peak MiB");
    for (size_t size : {64, 128, 256, 512}) {
      std::string source = Prepared(root, "large-" + std::to_string(size),
                                    [&](const std::string& d) { MakeLargeFile(d, size); });
      std::vector<double> seconds;
      long peak = 0;
      for (int rep = 0; rep < reps; ++rep) {
        FreshCopy(source, trial);
        TimedRun run = RunTovrekAnswered(tovrek, trial);
        seconds.push_back(run.Seconds);
        peak = std::max(peak, run.PeakKiB);
      }
      double median = Median(seconds);
      std::printf("  %8zu %10.3f %12.3f %10.1f\n", size, median, median * 1024 / static_cast<double>(size), peak / 1024.0);
    }
    std::printf("\nscaling of tovrek with file count (4 KiB files, half with tokens)\n  %8s %10s %14s\n", "files", "median s", "ms per 1000");
    for (size_t count : {1000, 10000, 50000}) {
      std::string source = Prepared(root, "half-" + std::to_string(count),
                                    [&](const std::string& d) { MakeSmallFiles(d, count, 2); });
      std::vector<double> seconds;
      for (int rep = 0; rep < reps; ++rep) {
        FreshCopy(source, trial);
        seconds.push_back(RunTovrekAnswered(tovrek, trial).Seconds);
      }
      double median = Median(seconds);
      std::printf("  %8zu %10.3f %14.1f\n", count, median, median * 1000 * 1000 / static_cast<double>(count));
    }
  }
  RemoveTree(trial);
  RemoveTree(root + "/copy");
  std::filesystem::remove(root + "/report.txt");
  return 0;
}
