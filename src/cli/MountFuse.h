#pragma once
// The mount itself: libfuse 3 calls in, and each call goes to the
// volume::MountTree. The one file of morvak-cli that knows FUSE.

#include <string>

#include "cli/Cli.h"
#include "volume/MountTree.h"

namespace cli {

struct FuseSettings {
  std::string MountPoint;  // absolute
  std::string Source;      // what `mount` and `df` show as the mounted device: the image
  bool ReadOnly = false;
  bool Foreground = false;
};

// Mounts `image`, goes into the background once the mount is up (the
// first process then exits 0) unless Foreground, and serves the calls
// until `fusermount3 -u` ends the mount or a signal (SIGINT, SIGTERM,
// SIGHUP) ends this process, which then unmounts. Returns the exit
// status. Messages go to context.Err, which in the background is pointed
// at the system log.
int ServeMount(Context& context, volume::MountTree& image, const FuseSettings& settings);

}  // namespace cli
