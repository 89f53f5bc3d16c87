#pragma once
// The commands that change an image, over the volume layer's one change
// routine (volume/ImageChange.h): its failures said in the command line's
// words, with the options that get past them.

#include <optional>
#include <span>
#include <string>

#include "cli/Context.h"
#include "cpm/Disk.h"
#include "volume/Failure.h"
#include "volume/ImageChange.h"

namespace CLI {
class App;
}

namespace cli {

struct ChangeOptions {
  // Changes an image on which check finds damage.
  bool ForceDamaged = false;
  // Added to the report of a file that is there already.
  std::string ExistsHint;
};

// Changes the image as volume::ChangeImage does, in the layout --format
// asks for; every failure is reported as "morvak-cli: IMAGE: what"
// (ReportFailure). An edit that returns false has reported why itself.
// Returns the command's exit status.
int RunChange(Context& context, const std::string& image, const ChangeOptions& options, const volume::DiskEdit& edit);

// "morvak-cli: IMAGE: what" for a change that failed, with the option
// that gets past it where there is one.
void ReportFailure(Context& context, const std::string& image, const volume::Failure& failure,
                   const ChangeOptions& options);

// When check finds damage in the disk (cpm::Finding::Damage): reports
// every line check prints and then "`what`: check finds the damage
// above", with `forceHint` where the damage lies in a few entries only (a
// disk whose directory is mostly garbage is more likely no disk of the
// layout it is read in, and forcing would write over it); returns whether
// there was damage.
bool ReportDamage(Context& context, const std::string& image, const cpm::Disk& disk, const std::string& what,
                  const std::string& forceHint);

// Why no change may be made to the image in `bytes` in the layout
// --format names: the layout the image's own marks show is another, or
// they show none of its size. Nothing when --format names none, or the one
// the marks show.
std::optional<std::string> ForcedFormatProblem(const Context& context, std::span<const std::uint8_t> bytes);

// The flag --force-damaged of every changing command.
void AddForceDamaged(CLI::App& command, bool& value);

}  // namespace cli
