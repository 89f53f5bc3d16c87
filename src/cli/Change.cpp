#include "cli/Change.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <set>

#include "cli/Common.h"
#include "cpm/Check.h"
#include "image/Layouts.h"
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

bool ReportDamage(Context& context, const std::string& image, const cpm::Disk& disk, const std::string& what,
                  const std::string& forceHint) {
  const std::vector<cpm::Finding> findings = cpm::Check(disk);
  if (!cpm::AnyDamage(findings)) return false;
  std::set<int> damaged;
  for (const cpm::Finding& finding : findings) {
    Report(context, image, ShownFinding(finding));
    if (finding.Damage) damaged.insert(finding.Slots.begin(), finding.Slots.end());
  }
  // An eighth of the directory: 8 of 64 entries, 16 of 128.
  const int few = disk.Slots() / 8;
  const int count = static_cast<int>(damaged.size());
  if (count <= few) {
    Report(context, image, what + ": check finds the damage above (" + forceHint + ")");
  } else {
    Report(context, image,
           what + ": check finds the damage above in " + std::to_string(count) + " of its " +
               std::to_string(disk.Slots()) + " directory entries; that many speak for no " +
               std::string(disk.Parameters().Name) + " disk at all rather than a damaged one");
  }
  return true;
}

std::optional<std::string> ForcedFormatProblem(const Context& context, std::span<const std::uint8_t> bytes) {
  if (context.Format == nullptr) return std::nullopt;
  const std::string forced(context.Format->Parameters.Name);
  try {
    const image::DiskFormat& shown = image::DetectFormat(bytes);
    if (&shown == context.Format) return std::nullopt;
    return "the image's own marks say it is a " + std::string(shown.Parameters.Name) + " disk; --format " + forced +
           " reads it as another, but changes nothing through a layout its marks contradict";
  } catch (const image::ImageError& error) {
    return std::string(error.what()) + "; but --format " + forced +
           " changes nothing on a disk whose marks do not show its layout";
  }
}

ChangeResult ApplyChange(Context& context, const std::string& image, const ChangeOptions& options,
                         const Change& change) {
  using End = ChangeResult::End;
  try {
    const std::string target = context.Files.ResolveLinks(image);
    const std::unique_ptr<platform::File> locked = context.Files.OpenForChange(target);
    platform::RemoveLeftoversOfSave(context.Files, target);
    std::vector<std::uint8_t> bytes = platform::ReadUpTo(*locked, image::LongestImage());
    if (const auto problem = ForcedFormatProblem(context, bytes)) {
      Report(context, image, "not changed: " + *problem);
      return {End::WrongFormat};
    }
    std::optional<cpm::Disk> disk = DiskFromBytes(context, image, std::move(bytes));
    if (!disk) return {End::NotADisk};
    if (!options.ForceDamaged &&
        ReportDamage(context, image, *disk, "not changed", "--force-damaged changes the image all the same")) {
      return {End::Damaged};
    }

    cpm::Disk changed = *disk;
    if (!change(changed)) return {End::Declined};
    const auto before = disk->Bytes();
    const auto after = changed.Bytes();
    if (std::equal(before.begin(), before.end(), after.begin(), after.end())) return {End::Unchanged};
    // A change must never damage a sound directory.
    if (!options.ForceDamaged && cpm::AnyDamage(cpm::Check(changed))) {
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
