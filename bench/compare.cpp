// tovrek against what a user would run instead: GNU sed -i and perl -pi with the same
// four rules, and cp plus sync -d of the same bytes (then also moved over the
// originals) as the limit of reading once and writing once durably. On this disk and,
// as root, on journaled ext4 and XFS on loop images in /dev/shm. Fresh synced copies,
// tools alternating, medians of the runs; each workload ends with its targets, met or
// not, and a summary of all of them closes the run.
//
//   tovrek_compare [--fs disk,ext4,xfs] [--reps N] [--large-reps N] [--large MiB]
//                  [--only large,half,thousand,none] [--extras] [--scaling] [WORK_DIR]
//
// --reps sets the runs of each tool for the small-file workloads, --large-reps for the
// large file; --extras adds tovrek without its flushes and with 1 and 2 flushers;
// --scaling adds series over file size and file count on this disk.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/loopfs.h"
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

// The most the tool may take in memory, in any workload.
constexpr double kMemoryLimitMiB = 8.0;

struct Tool {
  std::string Name;
  std::function<TimedRun(const std::string& directory)> Run;
};

struct Figures {
  std::vector<double> Seconds;
  long PeakKiB = 0;
  uint64_t Result = 0;
};

// A figure the design aims for: `tool`'s median at most `limit` times `reference`'s.
struct Target {
  const char* Tool;
  const char* Reference;
  double Limit;
};

struct Workload {
  std::string Key;    // its name for --only
  std::string Title;  // its heading
  std::string Short;  // its name in the summary
  std::string Source;
  int Reps = 3;
  std::vector<Target> Targets;
};

// One line of the closing summary.
struct Outcome {
  std::string FileSystem;
  std::string Workload;
  std::string Text;
  bool Met = false;
};

// Where one file system's runs go: the trial copy, the copy of the cp runs and
// tovrek's report all live on it.
struct Place {
  std::string Name;
  std::string Base;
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

std::vector<Tool> Tools(const std::string& tovrek, const std::string& here, const Place& place, bool extras) {
  const std::string copy_target = place.Base + "/copy", report = place.Base + "/report.txt";
  // Each copied file's data flushed, as tovrek flushes each file it replaces; the
  // second also puts the copies in the originals' place, as a replacement must, and
  // so pays for freeing the old files as tovrek does.
  const std::string copy = "cp --reflink=never -- *.MEC \"$0\" && sync -d -- \"$0\"/*.MEC";
  auto copied = [copy_target](const std::string& script, const std::string& d) {
    std::filesystem::remove_all(copy_target);
    std::filesystem::create_directories(copy_target);
    return RunCommand({"sh", "-c", script, copy_target}, d);
  };
  std::vector<Tool> tools = {
      {"tovrek", [=](const std::string& d) { return RunTovrekAnswered(tovrek, d); }},
      {"tovrek > file", [=](const std::string& d) { return RunTovrekAnswered(tovrek, d, report); }},
      {"sed -i", [](const std::string& d) { return RunCommand(WithFiles({"sed", "-i", "-e", kSedScript, "--"}, d), d); }},
      {"perl -pi", [](const std::string& d) { return RunCommand(WithFiles({"perl", "-pi", "-e", kPerlScript}, d), d); }},
      {"cp + sync -d", [=](const std::string& d) { return copied(copy, d); }},
      {"cp + sync -d + mv", [=](const std::string& d) { return copied(copy + " && mv -f -- \"$0\"/*.MEC .", d); }},
  };
  if (!extras) return tools;
  // The tool has 4 flushers; the same with 1 and 2, and without any flush.
  const std::pair<const char*, const char*> builds[] = {
      {"tovrek, 1 flusher", "tovrek_flushers_1"}, {"tovrek, 2 flushers", "tovrek_flushers_2"},
      {"tovrek, no flush", "tovrek_no_flush"}};
  for (const auto& [name, build] : builds) {
    std::string binary = here + "/" + build;
    tools.push_back({name, [=](const std::string& d) { return RunTovrekAnswered(binary, d); }});
  }
  return tools;
}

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

std::string MountOf(const std::string& directory) {
  return FirstLineOf("findmnt -n -o SOURCE,FSTYPE,OPTIONS -T '" + directory + "' | tr -s ' '");
}

// The machine the figures come from, as the README quotes it.
void PrintMachine() {
  utsname names{};
  uname(&names);
  std::printf("machine: %s, %ld cores, %s; Linux %s\n",
              FirstLineOf("sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n1").c_str(),
              sysconf(_SC_NPROCESSORS_ONLN), FirstLineOf("free -h | awk 'NR==2 {print $2}'").c_str(),
              names.release);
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

// Times every tool on fresh copies of the workload's files, A B A B, prints the
// table and its targets, and adds them to `outcomes`. Gives how many runs failed.
int Compare(const Place& place, const Workload& work, const std::vector<Tool>& tools,
            std::vector<Outcome>& outcomes) {
  const std::string trial = place.Base + "/trial", copy = place.Base + "/copy";
  const std::string report = place.Base + "/report.txt";
  std::map<std::string, Figures> figures;
  std::string load_before = LoadAverage();
  size_t reports = 0;
  int failed = 0;
  auto seconds_since = [](std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  };
  auto started = std::chrono::steady_clock::now();
  double copying = 0;
  for (int rep = 0; rep < work.Reps; ++rep) {
    for (const Tool& tool : tools) {
      auto copy_started = std::chrono::steady_clock::now();
      FreshCopy(work.Source, trial);
      copying += seconds_since(copy_started);
      TimedRun run = tool.Run(trial);
      if (run.Status != 0) {
        std::fprintf(stderr, "%s ended with %d\n", tool.Name.c_str(), run.Status);
        ++failed;
      }
      Figures& f = figures[tool.Name];
      f.Seconds.push_back(run.Seconds);
      f.PeakKiB = std::max(f.PeakKiB, run.PeakKiB);
      if (rep == 0 && tool.Name == "tovrek > file") reports = CountReports(report);
      if (rep == 0 && !tool.Name.starts_with("cp")) f.Result = HashDirectory(trial);
      RemoveTree(copy);
    }
  }
  RemoveTree(trial);
  std::filesystem::remove(report);

  std::printf("\n%s, %d run%s each in %.0f s (%.0f s of them fresh copies; load %s, then %s)\n",
              work.Title.c_str(), work.Reps, work.Reps == 1 ? "" : "s", seconds_since(started), copying,
              load_before.c_str(), LoadAverage().c_str());
  std::printf("  %-18s %10s %20s %10s\n", "tool", "median s", "min - max s", "peak MiB");
  for (const Tool& tool : tools) {
    const Figures& f = figures[tool.Name];
    auto [low, high] = std::minmax_element(f.Seconds.begin(), f.Seconds.end());
    std::printf("  %-18s %10.3f %9.3f - %-8.3f %10.1f\n", tool.Name.c_str(), Median(f.Seconds), *low,
                *high, f.PeakKiB / 1024.0);
  }
  auto median = [&](const char* name) { return Median(figures[name].Seconds); };
  std::printf("  %-18s %8s %8s %8s %10s\n", "ratio of", "x sed", "x perl", "x copy", "x copy+mv");
  for (const char* name : {"tovrek", "tovrek > file"}) {
    double mine = median(name);
    std::printf("  %-18s %8.2f %8.2f %8.2f %10.2f\n", name, mine / median("sed -i"), mine / median("perl -pi"),
                mine / median("cp + sync -d"), mine / median("cp + sync -d + mv"));
  }
  auto outcome = [&](const std::string& text, bool met) {
    std::printf("  target: %s, %s\n", text.c_str(), met ? "met" : "NOT MET");
    outcomes.push_back({place.Name, work.Short, text, met});
  };
  for (const Target& target : work.Targets) {
    double ratio = median(target.Tool) / median(target.Reference);
    char text[160];
    std::snprintf(text, sizeof text, "%s at most %.2f x %s: %.2f", target.Tool, target.Limit, target.Reference, ratio);
    outcome(text, ratio <= target.Limit);
  }
  double peak = std::max(figures["tovrek"].PeakKiB, figures["tovrek > file"].PeakKiB) / 1024.0;
  char text[160];
  std::snprintf(text, sizeof text, "tovrek's peak memory under %.0f MiB: %.1f MiB", kMemoryLimitMiB, peak);
  outcome(text, peak < kMemoryLimitMiB);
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
  if (!same) outcomes.push_back({place.Name, work.Short, "bytes left by tovrek, sed and perl identical", false});
  return failed;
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

bool Listed(const std::string& list, const std::string& name) {
  return ("," + list + ",").find("," + name + ",") != std::string::npos;
}

void PrintSummary(const std::vector<Outcome>& outcomes, const std::string& load_at_start, double seconds) {
  std::printf("\nsummary: %.0f s in all; load %s at the start, %s at the end\n", seconds, load_at_start.c_str(),
              LoadAverage().c_str());
  size_t met = 0;
  for (const Outcome& o : outcomes) {
    std::printf("  %-5s %-12s %-58s %s\n", o.FileSystem.c_str(), o.Workload.c_str(), o.Text.c_str(),
                o.Met ? "met" : "NOT MET");
    met += o.Met;
  }
  std::printf("  %zu of %zu targets met\n", met, outcomes.size());
}

void RunScaling(const std::string& root, const std::string& tovrek, int reps) {
  const std::string trial = root + "/trial";
  std::printf("\nscaling of tovrek with size (one file, this disk)\n  %8s %10s %12s %10s\n", "MiB", "median s",
              "s per GiB", "peak MiB");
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
    std::printf("  %8zu %10.3f %12.3f %10.1f\n", size, median, median * 1024 / static_cast<double>(size),
                peak / 1024.0);
  }
  std::printf("\nscaling of tovrek with file count (4 KiB files, half with tokens, this disk)\n  %8s %10s %14s\n",
              "files", "median s", "ms per 1000");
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
  RemoveTree(trial);
}

int Bench(int argc, char** argv) {
  int reps = 3;
  int large_reps = 1;
  size_t large = 512;
  bool scaling = false;
  bool extras = false;
  std::string only = "large,half,thousand,none";
  std::string file_systems = "disk,ext4,xfs";
  std::string root = "bench-work";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--large-reps") && i + 1 < argc) large_reps = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
    else if (!std::strcmp(argv[i], "--fs") && i + 1 < argc) file_systems = argv[++i];
    else if (!std::strcmp(argv[i], "--large") && i + 1 < argc) large = std::strtoul(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--scaling")) scaling = true;
    else if (!std::strcmp(argv[i], "--extras")) extras = true;
    else if (argv[i][0] == '-') {
      std::fprintf(stderr, "tovrek_compare: unknown option %s\n", argv[i]);
      return 2;
    } else root = argv[i];
  }
  for (size_t from = 0; from <= file_systems.size();) {
    size_t comma = std::min(file_systems.find(',', from), file_systems.size());
    std::string name = file_systems.substr(from, comma - from);
    if (name != "disk" && name != "ext4" && name != "xfs") {
      std::fprintf(stderr, "tovrek_compare: --fs takes disk, ext4 and xfs, not \"%s\"\n", name.c_str());
      return 2;
    }
    from = comma + 1;
  }
  setenv("LC_ALL", "C", 1);  // sed and perl see bytes, as tovrek does
  std::filesystem::create_directories(root);
  root = std::filesystem::canonical(root);
  std::string here = std::filesystem::canonical("/proc/self/exe").parent_path();
  std::string tovrek = here + "/../tovrek";
  auto started = std::chrono::steady_clock::now();
  std::string load_at_start = LoadAverage();
  bool root_user = geteuid() == 0;

  std::printf("tovrek benchmark: %d runs of each tool per small-file workload, %d for the large file, alternating\n",
              reps, large_reps);
  PrintMachine();
  for (const char* kind : {"ext4", "xfs"}) {
    if (root_user && UnmountLeftOver(root + "/fs-" + kind)) {
      std::printf("unmounted the %s loop image a killed run left on %s/fs-%s\n", kind, root.c_str(), kind);
    }
  }

  std::vector<Workload> workloads;
  if (Listed(only, "large")) {
    workloads.push_back({"large", "one " + std::to_string(large) + " MiB file, a token in about one line in fifty",
                         std::to_string(large) + " MiB",
                         Prepared(root, "large-" + std::to_string(large), [&](const std::string& d) { MakeLargeFile(d, large); }),
                         large_reps,
                         {{"tovrek > file", "cp + sync -d + mv", 1.0}, {"tovrek", "cp + sync -d + mv", 1.3}}});
  }
  if (Listed(only, "half")) {
    workloads.push_back({"half", "10,000 files of 4 KiB, half with tokens", "10,000 half",
                         Prepared(root, "half-10000", [](const std::string& d) { MakeSmallFiles(d, 10000, 2); }), reps,
                         {{"tovrek", "sed -i", 0.70}, {"tovrek > file", "sed -i", 0.70}}});
  }
  if (Listed(only, "thousand")) {
    workloads.push_back({"thousand", "1,000 files of 4 KiB, half with tokens", "1,000 half",
                         Prepared(root, "half-1000", [](const std::string& d) { MakeSmallFiles(d, 1000, 2); }), reps,
                         {{"tovrek", "sed -i", 0.80}, {"tovrek > file", "sed -i", 0.80}}});
  }
  if (Listed(only, "none")) {
    workloads.push_back({"none", "10,000 files of 4 KiB without any token", "10,000 none",
                         Prepared(root, "none-10000", [](const std::string& d) { MakeSmallFiles(d, 10000, 0); }), reps,
                         {{"tovrek", "sed -i", 0.25}, {"tovrek > file", "sed -i", 0.25}}});
  }

  std::vector<Outcome> outcomes;
  int failed = 0;
  // Room for the large file, the work file beside it and the copy, with some to spare.
  size_t image_mebibytes = std::max<size_t>(1024, large * 3 + 512);
  for (const char* kind : {"disk", "ext4", "xfs"}) {
    if (!Listed(file_systems, kind)) continue;
    Place place{kind, root};
    std::string heading = "this disk";
    if (place.Name != "disk") {
      heading = place.Name == "ext4" ? "ext4 with a journal" : "XFS";
      if (!root_user) {
        std::printf("\n== %s: skipped, mounting a loop image needs root\n", heading.c_str());
        continue;
      }
      place.Base = root + "/fs-" + kind;
      std::string problem = MountLoopImage(kind, image_mebibytes, place.Base);
      if (!problem.empty()) {
        std::printf("\n== %s: skipped, %s\n", heading.c_str(), problem.c_str());
        continue;
      }
      heading += ", on a " + std::to_string(image_mebibytes) + " MiB loop image in /dev/shm";
    }
    std::printf("\n== %s (%s)\n", heading.c_str(), MountOf(place.Base).c_str());
    try {
      std::vector<Tool> tools = Tools(tovrek, here, place, extras);
      for (const Workload& work : workloads) failed += Compare(place, work, tools, outcomes);
    } catch (const std::exception& error) {
      std::printf("  run on %s stopped: %s\n", kind, error.what());
      outcomes.push_back({kind, "-", std::string("run stopped: ") + error.what(), false});
      ++failed;
    }
    RemoveTree(place.Base + "/trial");
    RemoveTree(place.Base + "/copy");
    if (place.Name != "disk") {
      const char* problem = RemoveLoopImage();
      if (*problem) std::printf("  unmounting %s: %s\n", place.Base.c_str(), problem);
    }
  }
  if (scaling) RunScaling(root, tovrek, reps);
  PrintSummary(outcomes, load_at_start,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  RemoveLoopImageOnEveryEnd();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line out as it is printed, also into a pipe
  try {
    return Bench(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tovrek_compare: %s\n", error.what());
    RemoveLoopImage();
    return 1;
  }
}
