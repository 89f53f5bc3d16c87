// check: every inconsistency of each image's directory, one line each on
// standard output as "IMAGE: finding", or "IMAGE: clean, N files, U units
// used". Exits 1 when any image has a finding or cannot be read.
#include "cpm/Check.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Common.h"
#include "cli/Jobs.h"

namespace cli {

namespace {

int CheckImage(Context& context, const std::string& path) {
  const std::optional<cpm::Disk> disk = LoadDisk(context, path);
  if (!disk) return kExitFailed;
  const std::vector<cpm::Finding> findings = cpm::Check(*disk);
  for (const cpm::Finding& finding : findings) context.Out << path << ": " << finding.Text << '\n';
  if (!findings.empty()) return kExitFailed;
  context.Out << path << ": clean, " << cpm::Files(*disk).size() << " files, " << cpm::CountUnits(*disk).Used
              << " units used\n";
  return kExitOk;
}

struct CheckOptions {
  std::vector<std::string> Images;
  int Jobs = 0;
};

int RunCheck(Context& context, const CheckOptions& options) {
  const auto makeWork = [&options]() -> ImageWork {
    return [&options](std::size_t index, Context& image) { return CheckImage(image, options.Images[index]); };
  };
  return RunInOrder(context, options.Images.size(), options.Jobs, makeWork);
}

}  // namespace

Runner DefineCheck(CLI::App& command) {
  auto options = std::make_shared<CheckOptions>();
  command.add_option("IMAGE", options->Images, "D64 or D71 images to check")->required();
  AddJobsOption(command, options->Jobs);
  return [options](Context& context) { return RunCheck(context, *options); };
}

}  // namespace cli
