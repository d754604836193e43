// tovrek against what a user would run instead: GNU sed -i and perl -pi with the same
// four rules, and cp plus sync -d of the same bytes as the limit of reading once and
// writing once durably. Fresh copies, tools alternating, medians of the runs; each
// workload ends with its targets, met or not.
//
//   tovrek_compare [--reps N] [--large MiB] [--only large,half,none] [--extras] [--scaling] [WORK_DIR]
//
// --extras adds tovrek without its flushes and a copy that also replaces the
// originals; --scaling adds series over file size and file count.
#include <sys/utsname.h>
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

std::vector<Tool> Tools(const std::string& tovrek, const std::string& here,
                        const std::string& copy_target, const std::string& report, bool extras) {
  const std::string tovrek_no_flush = here + "/tovrek_no_flush";
  const std::string one_flusher = here + "/tovrek_flushers_1", two_flushers = here + "/tovrek_flushers_2";
  std::vector<Tool> tools = {
      {"tovrek", [=](const std::string& d) { return RunTovrekAnswered(tovrek, d); }},
      {"tovrek > file", [=](const std::string& d) { return RunTovrekAnswered(tovrek, d, report); }},
      // The tool has 4 flushers; the same with 1 and 2.
      {"tovrek, 1 flusher", [=](const std::string& d) { return RunTovrekAnswered(one_flusher, d); }},
      {"tovrek, 2 flushers", [=](const std::string& d) { return RunTovrekAnswered(two_flushers, d); }},
      {"sed -i", [](const std::string& d) { return RunCommand(WithFiles({"sed", "-i", "-e", kSedScript, "--"}, d), d); }},
      {"perl -pi", [](const std::string& d) { return RunCommand(WithFiles({"perl", "-pi", "-e", kPerlScript}, d), d); }},
      // Each copied file's data flushed, as tovrek flushes each file it replaces.
      {"cp + sync -d", [=](const std::string& d) {
         std::filesystem::remove_all(copy_target);
         std::filesystem::create_directories(copy_target);
         return RunCommand({"sh", "-c", "cp -- *.MEC \"$0\" && sync -d -- \"$0\"/*.MEC", copy_target}, d);
       }},
  };
  if (!extras) return tools;
  tools.push_back({"tovrek, no flush", [=](const std::string& d) { return RunTovrekAnswered(tovrek_no_flush, d); }});
  // The same copy, then put in the originals' place as a replacement must be: the
  // old files are freed, which the plain copy never pays for.
  tools.push_back({"cp + sync -d + mv", [=](const std::string& d) {
                     std::filesystem::remove_all(copy_target);
                     std::filesystem::create_directories(copy_target);
                     return RunCommand({"sh", "-c", "cp -- *.MEC \"$0\" && sync -d -- \"$0\"/*.MEC && mv -f -- \"$0\"/*.MEC .",
                                        copy_target},
                                       d);
                   }});
  return tools;
}

// A figure the design aims for: `tool`'s median at most `limit` times `reference`'s.
struct Target {
  const char* Tool;
  const char* Reference;
  double Limit;
};

std::string FirstLineOf(const std::string& command) {
  std::string line;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    if (std::fgets(buffer, sizeof buffer, pipe)) line = buffer;
    pclose(pipe);
  }
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

std::string LoadAverage() { return FirstLineOf("cut -d' ' -f1-3 /proc/loadavg"); }

// The machine the figures come from, as the README quotes it.
void PrintMachine(const std::string& root) {
  utsname names{};
  uname(&names);
  std::printf("machine: %s, %ld cores, %s; Linux %s\n",
              FirstLineOf("sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n1").c_str(),
              sysconf(_SC_NPROCESSORS_ONLN), FirstLineOf("free -h | awk 'NR==2 {print $2}'").c_str(),
              names.release);
  std::printf("bench folder: %s\n", FirstLineOf("findmnt -n -o SOURCE,FSTYPE,OPTIONS -T '" + root + "'").c_str());
  std::printf("%s; %s\n", FirstLineOf("sed --version").c_str(),
              FirstLineOf("perl -e 'print \"perl $^V\"'").c_str());
}

// Report lines ("  Line: ...") in the report tovrek wrote to a file.
size_t CountReports(const std::string& path) {
  size_t count = 0;
  if (std::FILE* report = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, report)) count += std::strncmp(buffer, "  Line:", 7) == 0;
    std::fclose(report);
  }
  return count;
}

// Times every tool on fresh copies of `source`, A B A B, and prints the table.
std::map<std::string, Figures> Compare(const std::string& title, const std::string& source,
                                       const std::string& trial, const std::vector<Tool>& tools,
                                       int reps, const std::string& report,
                                       const std::vector<Target>& targets) {
  std::map<std::string, Figures> figures;
  std::string load_before = LoadAverage();
  size_t reports = 0;
  for (int rep = 0; rep < reps; ++rep) {
    for (const Tool& tool : tools) {
      FreshCopy(source, trial);
      TimedRun run = tool.Run(trial);
      if (run.Status != 0) std::fprintf(stderr, "%s ended with %d\n", tool.Name.c_str(), run.Status);
      Figures& f = figures[tool.Name];
      f.Seconds.push_back(run.Seconds);
      f.PeakKiB = std::max(f.PeakKiB, run.PeakKiB);
      if (rep == 0 && tool.Name == "tovrek > file") reports = CountReports(report);
      if (rep == 0 && !tool.Name.starts_with("cp")) f.Result = HashDirectory(trial);
    }
  }
  std::printf("\n%s (load %s, then %s)\n", title.c_str(), load_before.c_str(), LoadAverage().c_str());
  std::printf("  %-18s %10s %20s %10s\n", "tool", "median s", "min - max s", "peak MiB");
  for (const Tool& tool : tools) {
    const Figures& f = figures[tool.Name];
    auto [low, high] = std::minmax_element(f.Seconds.begin(), f.Seconds.end());
    std::printf("  %-18s %10.3f %9.3f - %-8.3f %10.1f\n", tool.Name.c_str(), Median(f.Seconds), *low,
                *high, f.PeakKiB / 1024.0);
  }
  auto median = [&](const char* name) { return Median(figures[name].Seconds); };
  bool extras = figures.count("cp + sync -d + mv") > 0;
  std::printf("  %-18s %8s %8s %8s", "ratio of", "x sed", "x perl", "x copy");
  std::printf(extras ? " %10s\n" : "\n", "x copy+mv");
  for (const char* name : {"tovrek", "tovrek > file"}) {
    double mine = median(name);
    std::printf("  %-18s %8.2f %8.2f %8.2f", name, mine / median("sed -i"), mine / median("perl -pi"),
                mine / median("cp + sync -d"));
    if (extras) std::printf(" %10.2f", mine / median("cp + sync -d + mv"));
    std::printf("\n");
  }
  for (const Target& target : targets) {
    double ratio = median(target.Tool) / median(target.Reference);
    std::printf("  target: %s at most %.2f x %s: %.2f, %s\n", target.Tool, target.Limit, target.Reference, ratio,
                ratio <= target.Limit ? "met" : "NOT MET");
  }
  if (reports > 0) {
    double cost = median("tovrek") - median("tovrek > file");
    std::printf("  %zu reports: on the terminal %.3f s more than to a file, %.1f us each\n", reports, cost,
                cost * 1e6 / static_cast<double>(reports));
  }
  bool same = true;
  for (const Tool& tool : tools) {
    if (!tool.Name.starts_with("cp")) same = same && figures[tool.Name].Result == figures["tovrek"].Result;
  }
  std::printf("  bytes left by tovrek (each way), sed and perl: %s\n", same ? "identical" : "DIFFERENT");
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
  bool scaling = false;
  bool extras = false;
  std::string only = "large,half,none";
  std::string root = "bench-work";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) reps = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
    else if (!std::strcmp(argv[i], "--large") && i + 1 < argc) large = std::strtoul(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--scaling")) scaling = true;
    else if (!std::strcmp(argv[i], "--extras")) extras = true;
    else root = argv[i];
  }
  setenv("LC_ALL", "C", 1);  // sed and perl see bytes, as tovrek does
  std::filesystem::create_directories(root);
  root = std::filesystem::canonical(root);
  std::string here = std::filesystem::canonical("/proc/self/exe").parent_path();
  std::string tovrek = here + "/../tovrek";
  std::string trial = root + "/trial";
  std::string report = root + "/report.txt";
  std::vector<Tool> tools = Tools(tovrek, here, root + "/copy", report, extras);
  auto wanted = [&](const char* name) { return ("," + only + ",").find("," + std::string(name) + ",") != std::string::npos; };

  std::printf("tovrek benchmark: %d runs of each tool per workload, alternating\n", reps);
  PrintMachine(root);
  if (wanted("large")) {
    std::string source = Prepared(root, "large-" + std::to_string(large),
                                  [&](const std::string& d) { MakeLargeFile(d, large); });
    Compare("one " + std::to_string(large) + " MiB file, a token in about one line in fifty", source, trial,
            tools, reps, report,
            {{"tovrek > file", "cp + sync -d", 1.25}, {"tovrek", "cp + sync -d", 1.45}, {"tovrek", "sed -i", 0.30}});
  }
  if (wanted("half")) {
    std::string source = Prepared(root, "half-10000", [](const std::string& d) { MakeSmallFiles(d, 10000, 2); });
    Compare("10,000 files of 4 KiB, half with tokens", source, trial, tools, reps, report,
            {{"tovrek", "sed -i", 0.70}, {"tovrek > file", "sed -i", 0.70}});
  }
  if (wanted("none")) {
    std::string source = Prepared(root, "none-10000", [](const std::string& d) { MakeSmallFiles(d, 10000, 0); });
    Compare("10,000 files of 4 KiB without any token", source, trial, tools, reps, report,
            {{"tovrek", "sed -i", 0.25}});
  }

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
  std::filesystem::remove(report);
  return 0;
}
