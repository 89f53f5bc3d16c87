/*
 * Runs an edit through volume::ChangeImage and turns a volume::Failure into messages and an exit
 * status. RunChange is the usual way in and leaves the wording to ReportFailure, which picks it by
 * the failure's kind. ReportDamage and ForcedFormatProblem put the same checks to a disk or to
 * bytes already in hand, and share the wording through ReportFindings and ForcedFormatText.
 */
#include "cli/Change.h"

#include <CLI/CLI.hpp>

#include "cli/CbmDisk.h"
#include "cli/Common.h"
#include "cpm/Check.h"

namespace cli {

namespace {

std::string Reason(const volume::Failure& failure, const ChangeOptions& options) {
  // A CBM DOS disk's refusals carry their text only.
  if (!failure.Refusal) return failure.Text;
  // Only these two refusals have a way past them to name; ExistsHint is the command's own and is
  // appended as it stands, so it must bring its leading space.
  switch (*failure.Refusal) {
    case cpm::WriteError::Kind::ReadOnly: return failure.Text + " (attr -r clears it first)";
    case cpm::WriteError::Kind::Exists: return failure.Text + options.ExistsHint;
    default: return failure.Text;
  }
}

// Layout is the one --format asked for and must be set. Marked is null when the image's marks show
// no layout, and then the failure's own text opens the message.
std::string ForcedFormatText(const volume::Failure& conflict) {
  const std::string forced(conflict.Layout->Parameters.Name);
  if (conflict.Marked != nullptr) {
    return "the image's own marks say it is a " + std::string(conflict.Marked->Parameters.Name) + " disk; --format " +
           forced + " reads it as another, but changes nothing through a layout its marks contradict";
  }
  return conflict.Text + "; but --format " + forced + " changes nothing on a disk whose marks do not show its layout";
}

// The lines of check for damage, then "`what`: check finds the damage
// above" and the hint or why there is none.
void ReportFindings(Context& context, const std::string& image, const volume::Failure& damage, const std::string& what,
                    const std::string& forceHint) {
  for (const cpm::Finding& finding : damage.Findings) Report(context, image, ShownFinding(finding));
  // An eighth of the directory: 8 of 64 entries, 16 of 128.
  const int few = damage.Slots / 8;
  const int count = damage.DamagedSlots;
  // With 64 entries, 8 damaged ones still get the hint and 9 do not. The division rounds down, so
  // below 8 entries a single damaged one is already too many.
  if (count <= few) {
    Report(context, image, what + ": check finds the damage above (" + forceHint + ")");
  } else {
    Report(context, image,
           what + ": check finds the damage above in " + std::to_string(count) + " of its " +
               std::to_string(damage.Slots) + " directory entries; that many speak for no " +
               std::string(damage.Layout->Parameters.Name) + " disk at all rather than a damaged one");
  }
}

}  // namespace

void ReportFailure(Context& context, const std::string& image, const volume::Failure& failure,
                   const ChangeOptions& options) {
  using Kind = volume::Failure::Kind;
  switch (failure.What) {
    case Kind::HostFailed:
    case Kind::NotADisk: Report(context, image, failure.Text); return;
    case Kind::WrongFormat: Report(context, image, "not changed: " + ForcedFormatText(failure)); return;
    case Kind::Damaged:
      // CBM findings tell which kind of disk failed. For those the force option is named whatever
      // their number; the share of damaged entries is weighed for CP/M directories only.
      if (!failure.CbmFindings.empty()) {
        for (const cbm::Finding& finding : failure.CbmFindings) Report(context, image, ShownCbmFinding(finding));
        Report(context, image,
               "not changed: check finds the damage above (--force-damaged changes the image all the same)");
        return;
      }
      ReportFindings(context, image, failure, "not changed", "--force-damaged changes the image all the same");
      return;
    case Kind::WouldDamage:
      Report(context, image, "not changed: the change would leave the directory damaged (a fault of morvak-cli)");
      return;
    case Kind::Refused: Report(context, image, Reason(failure, options)); return;
  }
}

bool ReportDamage(Context& context, const std::string& image, const cpm::Disk& disk, const std::string& what,
                  const std::string& forceHint) {
  const std::optional<volume::Failure> damage = volume::DamageIn(disk);
  if (!damage) return false;
  ReportFindings(context, image, *damage, what, forceHint);
  return true;
}

// Returns the text and prints nothing, so the caller chooses how to report it.
std::optional<std::string> ForcedFormatProblem(const Context& context, std::span<const std::uint8_t> bytes) {
  const std::optional<volume::Failure> conflict = volume::ForcedLayoutConflict(bytes, context.Format);
  if (!conflict) return std::nullopt;
  return ForcedFormatText(*conflict);
}

int RunChange(Context& context, const std::string& image, const ChangeOptions& options, const volume::DiskEdit& edit) {
  const volume::ChangeOutcome outcome =
      volume::ChangeImage(context.Files, image, {context.Format, options.ForceDamaged}, edit);
  // An outcome can fail without a Why, when the edit has already said what went wrong. Nothing
  // more is printed then, but the exit status still shows the failure.
  if (outcome.Why) ReportFailure(context, image, *outcome.Why, options);
  return outcome.Succeeded() ? kExitOk : kExitFailed;
}

// CLI11 keeps the reference and writes through it while parsing, so `value` must live until then.
void AddForceDamaged(CLI::App& command, bool& value) {
  command.add_flag("--force-damaged", value, "Change the image even though check finds damage in its directory");
}

}  // namespace cli
