#pragma once
// What every command of morvak-cli works with and what it gives back: the
// host, the two output streams, the layout asked for, and the exit status.

#include <functional>
#include <iosfwd>

#include "image/Format.h"
#include "platform/FileSystem.h"

namespace cli {

// Exit status: success, a command failed on a file or an image, a usage error.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// What a command works with: the host's files and the two output streams.
struct Context {
  platform::FileSystem& Files;
  std::ostream& Out;
  std::ostream& Err;
  // The system's error number of a failed write to Out, when it is known.
  std::function<int()> OutError = [] { return 0; };
  // The layout --format asks for; null to tell it from each image.
  const image::DiskFormat* Format = nullptr;
};

// Runs a parsed command and returns its exit status.
using Runner = std::function<int(Context&)>;

}  // namespace cli
