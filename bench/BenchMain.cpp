// Runs the benchmarks and prints, after Google Benchmark's own table, every
// ratio against its floor: the median real time of each side over all its
// repetitions.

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
// measured run, and the medians it computes over repetitions, in
// nanoseconds by benchmark name ("BM_ExtractFile/16").
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      const double ns = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      if (run.run_type == Run::RT_Iteration) times_[name].push_back(ns);
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") medians_[name] = ns;
    }
    ConsoleReporter::ReportRuns(reports);
  }

  // The median in nanoseconds, or a negative number when it did not run.
  double Median(const std::string& name) const {
    const auto median = medians_.find(name);
    if (median != medians_.end()) return median->second;
    const auto found = times_.find(name);
    if (found == times_.end() || found->second.empty()) return -1;
    std::vector<double> sorted = found->second;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }

 private:
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
};

struct Goal {
  const char* What;
  const char* Measured;
  const char* Floor;
  double Limit;  // 0: shown without a goal
};

constexpr Goal kGoals[] = {
    {"directory read (full directory)", "BM_ReadDirectory", "BM_ReadDirectoryFloor", 2.0},
    {"extraction, whole disk (134 units)", "BM_ExtractWholeDisk", "BM_ExtractWholeDiskFloor", 1.5},
    {"  the same, replacing the files", "BM_ExtractWholeDiskReplacing", "BM_ExtractWholeDiskReplacingFloor", 0},
    {"start-up, main window vs empty window", "BM_StartUpMainWindow", "BM_StartUpEmptyWindow", 1.3},
    {"extraction, file of 1 unit", "BM_ExtractFile/1", "BM_ExtractFileFloor/1", 0},
    {"extraction, file of 16 units", "BM_ExtractFile/16", "BM_ExtractFileFloor/16", 0},
    {"extraction, file of 64 units", "BM_ExtractFile/64", "BM_ExtractFileFloor/64", 0},
    {"extraction, file of 134 units", "BM_ExtractFile/134", "BM_ExtractFileFloor/134", 0},
};

constexpr int kScaleUnits[] = {1, 16, 64, 134};

std::string Microseconds(double ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f us", ns / 1000);
  return text;
}

// Returns whether every goal that was measured was met.
bool PrintRatios(const RatioReporter& reporter) {
  bool met = true;
  std::printf("\nRatios to the floor (median real time of each side)\n");
  std::printf("%-40s %12s %12s %7s  %s\n", "measure", "measured", "floor", "ratio", "goal");
  for (const Goal& goal : kGoals) {
    const double measured = reporter.Median(goal.Measured);
    const double floor = reporter.Median(goal.Floor);
    if (measured < 0 || floor <= 0) continue;
    const double ratio = measured / floor;
    std::string verdict = "-";
    if (goal.Limit > 0) {
      char text[48];
      std::snprintf(text, sizeof text, "<= %.1fx %s", goal.Limit, ratio <= goal.Limit ? "met" : "MISSED");
      verdict = text;
      met = met && ratio <= goal.Limit;
    }
    std::printf("%-40s %12s %12s %6.2fx  %s\n", goal.What, Microseconds(measured).c_str(), Microseconds(floor).c_str(),
                ratio, verdict.c_str());
  }

  // The cost of one file against its size: per unit it must not grow.
  const double base = reporter.Median("BM_ExtractFile/1");
  if (base > 0) {
    std::printf("\nExtraction cost by file size\n");
    std::printf("%8s %12s %14s %18s\n", "units", "time", "time per unit", "time / time(1)");
    for (const int units : kScaleUnits) {
      const double time = reporter.Median("BM_ExtractFile/" + std::to_string(units));
      if (time < 0) continue;
      std::printf("%8d %12s %14s %17.2fx\n", units, Microseconds(time).c_str(), Microseconds(time / units).c_str(),
                  time / base);
    }
  }
  return met;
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
