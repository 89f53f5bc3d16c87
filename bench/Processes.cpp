/*
 * Starts programs directly with posix_spawnp and collects their exit status and peak memory with
 * wait4. RunProcess chains StartProcess and WaitProcess; a failed start passes between them as
 * process number -1 and comes out as the default result. The calling thread's processor set is
 * changed only around the start, not during the wait.
 */
#include "Processes.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>

extern char** environ;

namespace bench {

namespace {

// Sets the calling thread's processors to `cpus` for as long as it lives,
// so that a process started meanwhile inherits them; nothing when empty.
class Processors {
 public:
  explicit Processors(const std::vector<int>& cpus) {
    if (cpus.empty()) return;
    if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) CPU_SET(cpu, &set);
    changed_ = ::sched_setaffinity(0, sizeof set, &set) == 0;
    failed_ = !changed_;
  }
  ~Processors() {
    if (changed_) ::sched_setaffinity(0, sizeof saved_, &saved_);
  }
  Processors(const Processors&) = delete;
  Processors& operator=(const Processors&) = delete;
  bool Failed() const { return failed_; }

 private:
  cpu_set_t saved_{};
  bool changed_ = false;
  bool failed_ = false;
};

}  // namespace

int StartProcess(const std::vector<std::string>& args, const ProcessOptions& options) {
  if (args.empty()) return -1;
  // Has to be in place before the spawn and outlive it: the child inherits the processors set
  // here, and the destructor gives the caller its own back on return.
  const Processors processors(options.Cpus);
  if (processors.Failed()) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, options.Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, options.Errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added, so relative Output and Errors paths are opened
  // from the caller's folder, before this change.
  if (!options.Folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.Folder.c_str());
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

ProcessResult WaitProcess(int pid) {
  ProcessResult result;
  // Passed on to wait4, -1 would mean waiting for any child.
  if (pid < 0) return result;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return result;
  result.PeakResidentKb = usage.ru_maxrss;
  // A process ended by a signal has no exit code and keeps the default -1.
  if (WIFEXITED(status)) result.ExitStatus = WEXITSTATUS(status);
  return result;
}

ProcessResult RunProcess(const std::vector<std::string>& args, const ProcessOptions& options) {
  return WaitProcess(StartProcess(args, options));
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace bench
