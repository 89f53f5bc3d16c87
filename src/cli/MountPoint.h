#pragma once
// What `mount` makes sure of before it mounts: a mount point it may use,
// and FUSE on this system.

#include <optional>
#include <string>

namespace cli {

// `path` made absolute, its links followed, so that the mount can name
// it from any working folder; `path` itself when it cannot be resolved.
std::string AbsoluteFolder(const std::string& path);

// Why the folder `path` cannot take the mount, or nothing: it is missing,
// no folder, not empty (the mount would hide its files), or a mount point
// already (a mount whose program has ended included).
std::optional<std::string> MountPointProblem(const std::string& path);

// Why this system cannot mount with FUSE, or nothing.
std::optional<std::string> FuseProblem();

}  // namespace cli
