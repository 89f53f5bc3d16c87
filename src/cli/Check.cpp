// check: every inconsistency of each image's directory, one line each on
// standard output as "IMAGE: finding"; a finding that is no damage (an
// unusual name, stamp or password, which keeps no change from being made)
// says so at its end. Then, where nothing is damage, "IMAGE: clean, N
// files, U units used", or "IMAGE: no damage, ..." after unusual findings.
// Exits 1 when any image has damage, a file whose data the drive could not
// read (error bytes), or cannot be read. Many images are
// checked on several threads (-j), each image read as a listing reads it:
// the check looks at nothing but the directory.
//
// A CBM DOS disk is checked as the drive's validate would: every chain
// followed, the BAM against them, one line a finding; then "IMAGE: clean,
// a CBM DOS disk, N files, M blocks free"; exit 1 on damage.
#include "cpm/Check.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cbm/Files.h"
#include "cli/CbmDisk.h"
#include "cli/Commands.h"
#include "cli/Common.h"
#include "cli/Jobs.h"

namespace cli {

namespace {

// The check reads nothing but the directory: of each image only the
// pieces a listing reads, through a reader each thread keeps.
// A CBM DOS disk: its chains and its BAM as the drive's validate would
// set it (cbm::Check).
int CheckCbm(Context& context, const std::string& path, const cbm::Disk& disk) {
  const cbm::Directory directory = cbm::ReadDirectory(disk);
  const std::vector<cbm::Finding> findings = cbm::Check(disk, directory);
  for (const cbm::Finding& finding : findings) context.Out << path << ": " << ShownCbmFinding(finding) << '\n';
  if (cbm::AnyDamage(findings)) return kExitFailed;
  context.Out << path << (findings.empty() ? ": clean, " : ": no damage, ") << "a CBM DOS disk, "
              << directory.Files.size() << " files, " << disk.BlocksFree() << " blocks free\n";
  return kExitOk;
}

int CheckImage(Context& context, volume::ListingReader& reader, const std::string& path) {
  std::optional<volume::EitherDisk> either = LoadEitherListing(context, reader, path);
  if (!either) return kExitFailed;
  if (const auto* cbmDisk = std::get_if<cbm::Disk>(&*either)) return CheckCbm(context, path, *cbmDisk);
  const std::optional<cpm::Disk> disk = std::move(std::get<cpm::Disk>(*either));
  const std::vector<cpm::Finding> findings = cpm::Check(*disk);
  for (const cpm::Finding& finding : findings) context.Out << path << ": " << ShownFinding(finding) << '\n';
  if (cpm::AnyFailure(findings)) return kExitFailed;
  context.Out << path << (findings.empty() ? ": clean, " : ": no damage, ") << cpm::Files(*disk).size() << " files, "
              << cpm::CountUnits(*disk).Used << " units used\n";
  return kExitOk;
}

struct CheckOptions {
  std::vector<std::string> Images;
  int Jobs = 0;
};

int RunCheck(Context& context, const CheckOptions& options) {
  const auto makeWork = [&options]() -> ImageWork {
    auto reader = std::make_shared<volume::ListingReader>();
    return [&options, reader](std::size_t index, Context& image) {
      return CheckImage(image, *reader, options.Images[index]);
    };
  };
  return RunInOrder(context, options.Images.size(), options.Jobs, makeWork);
}

}  // namespace

Runner DefineCheck(CLI::App& command) {
  auto options = std::make_shared<CheckOptions>();
  command.add_option("IMAGE", options->Images, ImageKindsText() + " images to check")->required();
  AddJobsOption(command, options->Jobs);
  return [options](Context& context) { return RunCheck(context, *options); };
}

}  // namespace cli
