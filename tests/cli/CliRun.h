#pragma once
// Running the real morvak-cli from the command-line tests, and the checks
// every such test makes of a run.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "CpmOracle.h"

namespace testing_support {

// The program with `args`, in the oracle's scratch folder, its standard
// output and standard error apart.
inline CommandResult RunCli(const CpmOracle& oracle, std::vector<std::string> args) {
  args.insert(args.begin(), MORVAK_CLI);
  return oracle.RunSplit(args);
}

// A command that worked says nothing.
inline void ExpectSilentSuccess(const CommandResult& run, const std::string& command) {
  EXPECT_EQ(run.ExitStatus, 0) << command << ": " << run.Errors;
  EXPECT_EQ(run.Errors, "") << command;
  EXPECT_EQ(run.Output, "") << command;
}

// A usage error: exit 2, nothing on standard output, a message that names
// the program and says `says`.
inline void ExpectUsageError(const CommandResult& run, std::string_view says) {
  EXPECT_EQ(run.ExitStatus, 2);
  EXPECT_EQ(run.Output, "");
  EXPECT_TRUE(run.Errors.starts_with("morvak-cli: ")) << run.Errors;
  EXPECT_NE(run.Errors.find(says), std::string::npos) << run.Errors;
}

}  // namespace testing_support
