#pragma once
// What the commands that change an image share: the image read under a
// lock, refused when its directory is damaged, changed in memory, and
// saved whole as a new file renamed over it. `mount` makes each of its
// changes through the same routine.

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "cli/Context.h"
#include "cpm/Disk.h"
#include "cpm/Write.h"

namespace CLI {
class App;
}

namespace cli {

// Changes the disk in memory; returns false, once it has reported why,
// when nothing is to be saved. A cpm::WriteError it throws is reported as
// the reason.
using Change = std::function<bool(cpm::Disk&)>;

struct ChangeOptions {
  // Changes an image on which check finds damage.
  bool ForceDamaged = false;
  // Added to the report of a file that is there already.
  std::string ExistsHint;
};

// How a change ended.
struct ChangeResult {
  enum class End {
    Saved,        // the changed image replaced the old one
    Unchanged,    // the change left every byte as it was: nothing written
    Declined,     // the change returned false
    NotADisk,     // no layout takes the image
    WrongFormat,  // --format names a layout the image's own marks contradict
    Damaged,      // check finds damage in the image
    WouldDamage,  // the change would damage the directory: a fault of ours
    HostFailed,   // a host call failed: ErrorNumber says which way
    Refused,      // the file system refused the change: Refusal says why
  };
  ChangeResult(End how, int errorNumber = 0, std::optional<cpm::WriteError::Kind> refusal = std::nullopt)
      : How(how), ErrorNumber(errorNumber), Refusal(refusal) {}

  End How;
  int ErrorNumber;
  std::optional<cpm::WriteError::Kind> Refusal;

  bool Succeeded() const { return How == End::Saved || How == End::Unchanged; }
};

// Changes the image at `image` (or the file a symbolic link there leads
// to):
//   1. takes the advisory lock on the image (waiting for other changers)
//      and makes sure the locked file is the one at the path;
//   2. removes what a killed change of the image left beside it;
//   3. reads the image through the locked file; refuses it when --format
//      names a layout that the image's own marks contradict (--format is
//      free for reading, but a change through the wrong layout would write
//      over what the disk holds), whatever else is asked; and refuses it,
//      with every line check prints, when check finds damage, unless
//      ForceDamaged (what check finds merely unusual does not stop it);
//   4. runs `change` on a copy, and when the bytes differ saves the copy
//      (a new file in the image's folder, synced, given the image's owner,
//      attributes and permission bits, put in its place in one step, the
//      folder synced), still holding the lock; an image of several hard
//      links is refused before anything is written.
// Every failure is reported as "morvak-cli: IMAGE: what".
ChangeResult ApplyChange(Context& context, const std::string& image, const ChangeOptions& options,
                         const Change& change);

// ApplyChange for a command: its exit status.
int ChangeImage(Context& context, const std::string& image, const ChangeOptions& options, const Change& change);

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
