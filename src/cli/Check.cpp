// check: every inconsistency of each image's directory, one line each on
// standard output as "IMAGE: finding"; a finding that is no damage (an
// unusual name, stamp or password, which keeps no change from being made)
// says so at its end. Then, where nothing is damage, "IMAGE: clean, N
// files, U units used", or "IMAGE: no damage, ..." after unusual findings.
// Exits 1 when any image has damage or cannot be read.
#include "cpm/Check.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Common.h"

namespace cli {

namespace {

int RunCheck(Context& context, const std::vector<std::string>& images) {
  int status = kExitOk;
  for (const std::string& path : images) {
    const std::optional<cpm::Disk> disk = LoadDisk(context, path);
    if (!disk) {
      status = kExitFailed;
      continue;
    }
    const std::vector<cpm::Finding> findings = cpm::Check(*disk);
    for (const cpm::Finding& finding : findings) context.Out << path << ": " << ShownFinding(finding) << '\n';
    if (cpm::AnyDamage(findings)) {
      status = kExitFailed;
      continue;
    }
    context.Out << path << (findings.empty() ? ": clean, " : ": no damage, ") << cpm::Files(*disk).size() << " files, "
                << cpm::CountUnits(*disk).Used << " units used\n";
  }
  return status;
}

}  // namespace

Runner DefineCheck(CLI::App& command) {
  auto images = std::make_shared<std::vector<std::string>>();
  command.add_option("IMAGE", *images, ImageKindsText() + " images to check")->required();
  return [images](Context& context) { return RunCheck(context, *images); };
}

}  // namespace cli
