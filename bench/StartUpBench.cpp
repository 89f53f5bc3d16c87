// Start-up as a whole process: the probe builds and shows the main window,
// or an empty window of the same size, under the offscreen platform and
// ends once the window is on the screen.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace {

// Runs the probe with `mode` and waits for it; returns its exit status, or
// -1 when it could not be started or did not end normally.
int RunProbe(const char* mode) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Qt's notes about the offscreen platform are not part of the measure.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* const argv[] = {const_cast<char*>(MORVAK_STARTUP_PROBE), const_cast<char*>(mode), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, MORVAK_STARTUP_PROBE, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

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
