// Start-up as a whole process: the probe builds and shows the main window,
// or an empty window of the same size, under the offscreen platform and
// ends once the window is on the screen.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "Processes.h"

namespace {

// Runs the probe with `mode` and waits for it; returns its exit status, or
// -1 when it could not be started or did not end normally. Qt's notes
// about the offscreen platform go nowhere: they are not part of the measure.
int RunProbe(const char* mode) { return bench::RunProcess({MORVAK_STARTUP_PROBE, mode}).ExitStatus; }

void RunStartUp(benchmark::State& state, const char* mode) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  for (auto _ : state) {
    const int status = RunProbe(mode);
    if (status != 0) {
      state.SkipWithError(
          ("the start-up probe (" + std::string(mode) + ") ended with " + std::to_string(status)).c_str());
      break;
    }
  }
}

void BM_StartUpMainWindow(benchmark::State& state) { RunStartUp(state, "form"); }
BENCHMARK(BM_StartUpMainWindow)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StartUpEmptyWindow(benchmark::State& state) { RunStartUp(state, "empty"); }
BENCHMARK(BM_StartUpEmptyWindow)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
