#pragma once
// What the commands that change an image share: the image read under a
// lock, refused when its directory is damaged, changed in memory, and
// saved whole as a new file renamed over it.

#include <functional>
#include <string>

#include "cli/Context.h"
#include "cpm/Disk.h"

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

// Changes the image at `image` (or the file a symbolic link there leads
// to) and returns the exit status:
//   1. takes the advisory lock on the image (waiting for other changers)
//      and makes sure the locked file is the one at the path;
//   2. removes what a killed change of the image left beside it;
//   3. reads the image through the locked file and refuses it, with every
//      line check would print, when check finds anything, unless
//      ForceDamaged;
//   4. runs `change` on a copy, and when the bytes differ saves the copy
//      (a new file in the image's folder, synced, given the image's owner,
//      attributes and permission bits, put in its place in one step, the
//      folder synced), still holding the lock; an image of several hard
//      links is refused before anything is written.
// Every failure is reported as "morvak-cli: IMAGE: what".
int ChangeImage(Context& context, const std::string& image, const ChangeOptions& options, const Change& change);

// The flag --force-damaged of every changing command.
void AddForceDamaged(CLI::App& command, bool& value);

}  // namespace cli
