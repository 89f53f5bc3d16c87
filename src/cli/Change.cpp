#include "cli/Change.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "cli/Common.h"
#include "cpm/Check.h"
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

}  // namespace

bool ReportDamage(Context& context, const std::string& image, const cpm::Disk& disk, const std::string& consequence) {
  const std::vector<cpm::Finding> findings = cpm::Check(disk);
  if (findings.empty()) return false;
  for (const cpm::Finding& finding : findings) Report(context, image, finding.Text);
  Report(context, image, consequence);
  return true;
}

ChangeResult ApplyChange(Context& context, const std::string& image, const ChangeOptions& options,
                         const Change& change) {
  using End = ChangeResult::End;
  try {
    const std::string target = context.Files.ResolveLinks(image);
    const std::unique_ptr<platform::File> locked = context.Files.OpenForChange(target);
    platform::RemoveLeftoversOfSave(context.Files, target);
    std::optional<cpm::Disk> disk = DiskFromBytes(context, image, platform::ReadUpTo(*locked, cpm::LongestImage()));
    if (!disk) return {End::NotADisk};
    if (!options.ForceDamaged &&
        ReportDamage(context, image, *disk,
                     "not changed: check finds the damage above (--force-damaged changes the image all the same)")) {
      return {End::Damaged};
    }

    cpm::Disk changed = *disk;
    if (!change(changed)) return {End::Declined};
    const auto before = disk->Bytes();
    const auto after = changed.Bytes();
    if (std::equal(before.begin(), before.end(), after.begin(), after.end())) return {End::Unchanged};
    // A change must never damage a sound directory.
    if (!options.ForceDamaged && !cpm::Check(changed).empty()) {
      Report(context, image, "not changed: the change would leave the directory damaged (a fault of morvak-cli)");
      return {End::WouldDamage};
    }
    platform::SaveFile(context.Files, target, after, true);
    return {End::Saved};
  } catch (const platform::FileError& error) {
    Report(context, image, error.what());
    return {End::HostFailed, error.ErrorNumber()};
  } catch (const cpm::WriteError& error) {
    Report(context, image, Reason(error, options));
    return {End::Refused, 0, error.What()};
  }
}

int ChangeImage(Context& context, const std::string& image, const ChangeOptions& options, const Change& change) {
  return ApplyChange(context, image, options, change).Succeeded() ? kExitOk : kExitFailed;
}

void AddForceDamaged(CLI::App& command, bool& value) {
  command.add_flag("--force-damaged", value, "Change the image even though check finds damage in its directory");
}

}  // namespace cli
