#pragma once
// What a mount logs, in words a user of the mounted folder can act on:
// the failures the tree tells (volume/MountTree.h), without a word of the
// command line (no command, no option).

#include <string>

#include "cli/Context.h"
#include "volume/Failure.h"
#include "volume/MountTree.h"

namespace cli {

// The lines of `failure`, a change through the mount that was not made,
// each as "morvak-cli: IMAGE: what".
void LogChangeFailed(Context& context, const std::string& image, const volume::Failure& failure);

// The notices of the tree of `image`, logged through `context` (whose
// stream goes to the system log once the mount is in the background).
volume::MountNotices MountLog(Context& context, const std::string& image);

}  // namespace cli
