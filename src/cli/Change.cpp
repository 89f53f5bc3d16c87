#include "cli/Change.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "cli/Common.h"
#include "cpm/Check.h"
#include "cpm/Write.h"
#include "platform/WholeFile.h"

namespace cli {

namespace {

std::string Reason(const cpm::WriteError& error, const ChangeOptions& options) {
  switch (error.What()) {
    case cpm::WriteError::Kind::ReadOnly: return std::string(error.what()) + " (attr -r clears it first)";
    case cpm::WriteError::Kind::Exists: return error.what() + options.ExistsHint;
    default: return error.what();
  }
}

// Refuses a damaged disk with check's lines; returns whether it was refused.
bool RefuseDamaged(Context& context, const std::string& image, const cpm::Disk& disk) {
  const std::vector<cpm::Finding> findings = cpm::Check(disk);
  if (findings.empty()) return false;
  for (const cpm::Finding& finding : findings) Report(context, image, finding.Text);
  Report(context, image, "not changed: check finds the damage above (--force-damaged changes the image all the same)");
  return true;
}

}  // namespace

int ChangeImage(Context& context, const std::string& image, const ChangeOptions& options, const Change& change) {
  try {
    const std::string target = context.Files.ResolveLinks(image);
    const std::unique_ptr<platform::File> locked = context.Files.OpenForChange(target);
    platform::RemoveLeftoversOfSave(context.Files, target);
    std::optional<cpm::Disk> disk = DiskFromBytes(context, image, platform::ReadUpTo(*locked, cpm::LongestImage()));
    if (!disk) return kExitFailed;
    if (!options.ForceDamaged && RefuseDamaged(context, image, *disk)) return kExitFailed;

    cpm::Disk changed = *disk;
    if (!change(changed)) return kExitFailed;
    const auto before = disk->Bytes();
    const auto after = changed.Bytes();
    if (std::equal(before.begin(), before.end(), after.begin(), after.end())) return kExitOk;
    // A change must never damage a sound directory.
    if (!options.ForceDamaged && !cpm::Check(changed).empty()) {
      Report(context, image, "not changed: the change would leave the directory damaged (a fault of morvak-cli)");
      return kExitFailed;
    }
    platform::SaveFile(context.Files, target, after, true);
    return kExitOk;
  } catch (const platform::FileError& error) {
    Report(context, image, error.what());
  } catch (const cpm::WriteError& error) {
    Report(context, image, Reason(error, options));
  }
  return kExitFailed;
}

void AddForceDamaged(CLI::App& command, bool& value) {
  command.add_flag("--force-damaged", value, "Change the image even though check finds damage in its directory");
}

}  // namespace cli
