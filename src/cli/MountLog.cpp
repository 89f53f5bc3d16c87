/*
 * Turns the failures a mounted image reports into log lines naming the image. MountLog packs three
 * callbacks into a volume::MountNotices: one for an image that can't be shown, one for a change
 * not made, one for trouble in a single file. The second goes through LogChangeFailed, which picks
 * the wording by the kind of failure.
 */
#include "cli/MountLog.h"

#include "cli/Common.h"
#include "cli/Trouble.h"

namespace cli {

namespace {

std::string Refusal(const volume::Failure& failure) {
  // Refusal must be set here, as it is dereferenced unchecked; LogChangeFailed comes here just for
  // Kind::Refused.
  switch (*failure.Refusal) {
    case cpm::WriteError::Kind::ReadOnly: return failure.Text + " (chmod u+w clears it first)";
    default: return failure.Text;
  }
}

std::string WrongLayout(const volume::Failure& conflict) {
  // Layout must not be null for a WrongFormat failure. Marked may be: without it, the failure's
  // own text gives the reason.
  const std::string mounted(conflict.Layout->Parameters.Name);
  if (conflict.Marked != nullptr) {
    return "the image's own marks say it is a " + std::string(conflict.Marked->Parameters.Name) + " disk, not the " +
           mounted + " disk it is mounted as";
  }
  return conflict.Text + ", so nothing is changed through the " + mounted + " layout it is mounted as";
}

}  // namespace

void LogChangeFailed(Context& context, const std::string& image, const volume::Failure& failure) {
  using Kind = volume::Failure::Kind;
  switch (failure.What) {
    case Kind::HostFailed:
    case Kind::NotADisk: Report(context, image, "not changed: " + failure.Text); return;
    case Kind::WrongFormat: Report(context, image, "not changed: " + WrongLayout(failure)); return;
    case Kind::Damaged: {
      // Findings go out first because the closing line speaks of "the damage above".
      for (const cpm::Finding& finding : failure.Findings) Report(context, image, ShownFinding(finding));
      Report(context, image,
             "not changed: check finds the damage above in " + std::to_string(failure.DamagedSlots) + " of its " +
                 std::to_string(failure.Slots) + " directory entries; the mount changes nothing until it is mended");
      return;
    }
    case Kind::WouldDamage:
      Report(context, image, "not changed: the change would leave the directory damaged (a fault of morvak-cli)");
      return;
    case Kind::Refused: Report(context, image, "not changed: " + Refusal(failure)); return;
  }
}

volume::MountNotices MountLog(Context& context, const std::string& image) {
  // The callbacks hold context by reference, so it must outlive them; image is copied into each.
  return {
      [&context, image](const volume::Failure& failure) {
        Report(context, image, failure.Text + " (the mount shows nothing)");
      },
      [&context, image](const volume::Failure& failure) { LogChangeFailed(context, image, failure); },
      [&context, image](const cpm::File& file, const cpm::FileTrouble& trouble) {
        ReportTrouble(context, image, file, trouble, "shown as the image holds it");
      },
  };
}

}  // namespace cli
