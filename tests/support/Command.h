#pragma once
// Runs a program of the host as the oracles do: no shell, in a folder of
// the caller's, standard input from /dev/null, its output collected.

#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CommandResult {
  int ExitStatus = -1;  // the exit code, or 128 + signal number
  std::string Output;   // stdout and stderr together, or stdout alone (with an errors file)
  std::string Errors;   // stderr, with an errors file only
};

// Runs `args` (args[0] looked up in PATH) in `folder`. With `errorsPath`
// standard error goes there and comes back in Errors; without it, it goes
// into Output with standard output. Throws CommandError when the program
// cannot be started.
CommandResult RunCommand(const std::vector<std::string>& args, const std::string& folder,
                         const std::string& errorsPath = {});

}  // namespace testing_support
