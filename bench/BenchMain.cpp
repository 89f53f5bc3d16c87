// Runs the benchmarks and prints, after Google Benchmark's own table, every
// ratio against its floor or peer: the median real time of each side over
// all its repetitions, with its goal and whether it was met.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// Google Benchmark's console table, keeping the real time of every
// measured run, the medians it computes over repetitions (in nanoseconds)
// and the medians of the counters, by benchmark name ("BM_LsJson/1000").
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      const double ns = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      if (run.run_type == Run::RT_Iteration) {
        times_[name].push_back(ns);
        for (const auto& [counter, value] : run.counters) counters_[name][counter].push_back(value);
      }
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[name] = ns;
        for (const auto& [counter, value] : run.counters) counterMedians_[name][counter] = value;
      }
    }
    ConsoleReporter::ReportRuns(reports);
  }

  // The median in nanoseconds, or a negative number when it did not run.
  double Median(const std::string& name) const {
    const auto median = medians_.find(name);
    if (median != medians_.end()) return median->second;
    const auto found = times_.find(name);
    return found == times_.end() ? -1 : MedianOf(found->second);
  }

  // The median of a counter, or a negative number when there is none.
  double Counter(const std::string& name, const std::string& counter) const {
    if (const auto median = counterMedians_.find(name); median != counterMedians_.end()) {
      if (const auto value = median->second.find(counter); value != median->second.end()) return value->second;
    }
    const auto found = counters_.find(name);
    if (found == counters_.end()) return -1;
    const auto values = found->second.find(counter);
    return values == found->second.end() ? -1 : MedianOf(values->second);
  }

 private:
  static double MedianOf(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }

  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
  std::map<std::string, std::map<std::string, std::vector<double>>> counters_;
  std::map<std::string, std::map<std::string, double>> counterMedians_;
};

enum class Kind {
  Shown,     // no goal
  AtMost,    // measured / floor at most Limit
  FasterBy,  // peer / measured at least Limit
};

struct Goal {
  const char* What;
  const char* Measured;
  const char* Floor;
  Kind Is;
  double Limit;
};

constexpr Goal kGoals[] = {
    {"directory read (full directory)", "BM_ReadDirectory", "BM_ReadDirectoryFloor", Kind::AtMost, 2.0},
    {"extraction, whole disk (134 units)", "BM_ExtractWholeDisk", "BM_ExtractWholeDiskFloor", Kind::AtMost, 1.5},
    {"  the same, replacing the files", "BM_ExtractWholeDiskReplacing", "BM_ExtractWholeDiskReplacingFloor",
     Kind::Shown, 0},
    {"start-up, main window vs empty window", "BM_StartUpMainWindow", "BM_StartUpEmptyWindow", Kind::AtMost, 1.3},
    {"extraction, file of 1 unit", "BM_ExtractFile/1", "BM_ExtractFileFloor/1", Kind::Shown, 0},
    {"extraction, file of 16 units", "BM_ExtractFile/16", "BM_ExtractFileFloor/16", Kind::Shown, 0},
    {"extraction, file of 64 units", "BM_ExtractFile/64", "BM_ExtractFileFloor/64", Kind::Shown, 0},
    {"extraction, file of 134 units", "BM_ExtractFile/134", "BM_ExtractFileFloor/134", Kind::Shown, 0},
    {"ls --json, 1,000 images vs floor", "BM_LsJson/1000", "BM_LsFloor/1000", Kind::AtMost, 1.5},
    {"ls --json, 10,000, -j 1, CPU 0 vs floor", "BM_LsJsonOneCpu/10000", "BM_LsFloorOneCpu/10000", Kind::AtMost, 1.5},
    {"ls --json, 10,000 images vs floor", "BM_LsJson/10000", "BM_LsFloor/10000", Kind::AtMost, 1.0},
    {"  the same on CPUs 0 and 1", "BM_LsJsonTwoCpus/10000", "BM_LsFloor/10000", Kind::Shown, 0},
    {"  the same on CPUs 0 to 3", "BM_LsJsonFourCpus/10000", "BM_LsFloor/10000", Kind::Shown, 0},
    {"  floor in 2 threads on CPUs 0, 1", "BM_LsFloorTwoCpus/10000", "BM_LsFloor/10000", Kind::Shown, 0},
    {"ls --json, 1,000 images vs cpmtools", "BM_LsJson/1000", "BM_LsCpmtools/1000", Kind::FasterBy, 100},
    {"ls --json, 1,000 D81 images vs floor", "BM_LsJsonD81/1000", "BM_LsFloorD81/1000", Kind::AtMost, 1.5},
    {"  the same, -j 1, CPU 0 vs floor", "BM_LsJsonD81OneCpu/1000", "BM_LsFloorD81OneCpu/1000", Kind::Shown, 0},
    {"get, full disk vs cpmcp", "BM_GetFullDisk", "BM_GetFullDiskCpmcp", Kind::AtMost, 1.0},
    {"put, 100 KB into an empty image vs cpmcp", "BM_PutFile", "BM_PutFileCpmcp", Kind::AtMost, 1.5},
    {"put, 8 at once vs one after another", "BM_PutTogether", "BM_PutOneAfterAnother", Kind::AtMost, 1.2},
    {"cp -r out of a mount, full disk vs get", "BM_MountCopyOut", "BM_GetFullDisk", Kind::AtMost, 2.0},
    {"40 files cp'd into a mount vs 40 puts", "BM_MountCopyIn40", "BM_Put40", Kind::AtMost, 1.0},
};

constexpr int kScaleUnits[] = {1, 16, 64, 134};
constexpr int kScaleImages[] = {1000, 10000};
// "Flat": the cost of an image at 10,000 images within this factor of its
// cost at 1,000.
constexpr double kFlatLimit = 1.1;
// Bytes of peak memory an added image may cost beyond the floor's.
constexpr double kHeldPerImageLimit = 256;

std::string Duration(double ns) {
  char text[32];
  if (ns >= 1e9) {
    std::snprintf(text, sizeof text, "%.2f s", ns / 1e9);
  } else if (ns >= 1e7) {
    std::snprintf(text, sizeof text, "%.1f ms", ns / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f us", ns / 1000);
  }
  return text;
}

std::string Verdict(bool met) { return met ? "met" : "MISSED"; }

// Prints one goal's line; returns whether its goal was met (true without one).
bool PrintGoal(const RatioReporter& reporter, const Goal& goal) {
  const double measured = reporter.Median(goal.Measured);
  const double floor = reporter.Median(goal.Floor);
  if (measured <= 0 && floor <= 0) return true;  // neither side was asked for
  if (measured <= 0 || floor <= 0) {
    std::printf("%-40s %s did not run or failed: not measured\n", goal.What,
                measured <= 0 ? goal.Measured : goal.Floor);
    return goal.Is == Kind::Shown;
  }
  const double ratio = measured / floor;
  char verdict[64] = "-";
  bool met = true;
  if (goal.Is == Kind::AtMost) {
    met = ratio <= goal.Limit;
    std::snprintf(verdict, sizeof verdict, "<= %.1fx %s", goal.Limit, Verdict(met).c_str());
  } else if (goal.Is == Kind::FasterBy) {
    met = floor / measured >= goal.Limit;
    std::snprintf(verdict, sizeof verdict, ">= %.0fx faster %s (%.0fx)", goal.Limit, Verdict(met).c_str(),
                  floor / measured);
  }
  std::printf("%-40s %12s %12s %7.3fx  %s\n", goal.What, Duration(measured).c_str(), Duration(floor).c_str(), ratio,
              verdict);
  return met;
}

void PrintExtractionScale(const RatioReporter& reporter) {
  const double base = reporter.Median("BM_ExtractFile/1");
  if (base <= 0) return;
  std::printf("\nExtraction cost by file size\n");
  std::printf("%8s %12s %14s %18s\n", "units", "time", "time per unit", "time / time(1)");
  for (const int units : kScaleUnits) {
    const double time = reporter.Median("BM_ExtractFile/" + std::to_string(units));
    if (time < 0) continue;
    std::printf("%8d %12s %14s %17.2fx\n", units, Duration(time).c_str(), Duration(time / units).c_str(), time / base);
  }
}

// The cost of an image, and the peak memory, at each count of images;
// returns whether both stay flat.
bool PrintListingScale(const RatioReporter& reporter) {
  const auto perImage = [&](const char* name, int images) {
    return reporter.Median(std::string(name) + "/" + std::to_string(images)) / images;
  };
  const int first = kScaleImages[0];
  const int last = kScaleImages[std::size(kScaleImages) - 1];
  if (perImage("BM_LsJson", first) <= 0) return true;
  std::printf("\nls --json by number of images (whole process; peak resident size as the system counts it)\n");
  std::printf("%8s %12s %14s %14s %12s %12s\n", "images", "time", "per image", "floor/image", "peak", "floor peak");
  for (const int images : kScaleImages) {
    const std::string name = std::to_string(images);
    std::printf("%8d %12s %14s %14s %9.0f KiB %9.0f KiB\n", images,
                Duration(reporter.Median("BM_LsJson/" + name)).c_str(), Duration(perImage("BM_LsJson", images)).c_str(),
                Duration(perImage("BM_LsFloor", images)).c_str(), reporter.Counter("BM_LsJson/" + name, "peak_KiB"),
                reporter.Counter("BM_LsFloor/" + name, "peak_KiB"));
  }
  const double growth = perImage("BM_LsJson", last) / perImage("BM_LsJson", first);
  const bool flat = growth <= kFlatLimit;
  std::printf("cost per image, %d vs %d images: %.3fx, goal <= %.1fx %s\n", last, first, growth, kFlatLimit,
              Verdict(flat).c_str());

  // What the program holds beyond the floor, which holds only the
  // arguments it is given, must not grow with the images.
  const std::string firstName = "/" + std::to_string(first), lastName = "/" + std::to_string(last);
  const double ours =
      reporter.Counter("BM_LsJson" + lastName, "peak_KiB") - reporter.Counter("BM_LsJson" + firstName, "peak_KiB");
  const double floors =
      reporter.Counter("BM_LsFloor" + lastName, "peak_KiB") - reporter.Counter("BM_LsFloor" + firstName, "peak_KiB");
  const double perAdded = (ours - floors) * 1024 / (last - first);
  const bool steady = perAdded <= kHeldPerImageLimit;
  std::printf(
      "peak growth, %d vs %d images: %+.0f KiB (floor %+.0f KiB): %.0f bytes an added image beyond the floor, goal <= "
      "%.0f %s\n",
      last, first, ours, floors, perAdded, kHeldPerImageLimit, Verdict(steady).c_str());
  return flat && steady;
}

// Returns whether every goal that was measured was met.
bool PrintRatios(const RatioReporter& reporter) {
  bool met = true;
  std::printf("\nRatios to the floor or peer (median real time of each side)\n");
  std::printf("%-40s %12s %12s %8s  %s\n", "measure", "measured", "floor/peer", "ratio", "goal");
  for (const Goal& goal : kGoals) met = PrintGoal(reporter, goal) && met;
  PrintExtractionScale(reporter);
  return PrintListingScale(reporter) && met;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const char* folder = std::getenv("TMPDIR");
  benchmark::AddCustomContext("files in", folder != nullptr && *folder != '\0' ? folder : "/tmp");
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintRatios(reporter);
  return 0;
}
