#pragma once
// Whole processes as the benchmarks run them: started without a shell,
// standard output into a file (/dev/null unless told), standard error kept
// in a file so that a failure can say why, and the peak resident size the
// system counted for that one process.

#include <string>
#include <vector>

namespace bench {

struct ProcessOptions {
  std::string Folder;                // the working folder; the caller's when empty
  std::string Output = "/dev/null";  // where standard output goes
  std::string Errors = "/dev/null";  // where standard error goes
  // The processors it may run on, as `taskset -c` would set them (without
  // a process of its own); those of the caller when empty.
  std::vector<int> Cpus = {};
};

struct ProcessResult {
  int ExitStatus = -1;      // the exit code, -1 when it could not start or did not end normally
  long PeakResidentKb = 0;  // the highest resident set size of the process, in KiB
};

// Runs `args` (args[0] a path, or a name looked up in PATH) and waits for it;
// the exit status is -1 also when the processors asked for cannot be had.
ProcessResult RunProcess(const std::vector<std::string>& args, const ProcessOptions& options = {});

// Starts `args` as RunProcess does and returns its process number, or -1;
// WaitProcess waits for it.
int StartProcess(const std::vector<std::string>& args, const ProcessOptions& options = {});
ProcessResult WaitProcess(int pid);

// The first line of a text file, for a failure's message; empty when there is none.
std::string FirstLine(const std::string& path);

}  // namespace bench
