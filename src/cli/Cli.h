#pragma once
// morvak-cli: git-style commands over the CP/M file system of disk images.
// Each command is one entry of one table: its name, what it does, and the
// function that declares its arguments and returns what runs it. Standard
// output carries only the data asked for; every message goes to standard
// error as "morvak-cli: IMAGE: what went wrong".

#include <functional>
#include <iosfwd>
#include <string_view>

#include "image/Format.h"
#include "platform/HostFile.h"

namespace CLI {
class App;
}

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

struct Command {
  std::string_view Name;
  std::string_view Description;
  // Declares the command's arguments on its own sub-command and returns
  // what runs it with the values parsed into them.
  Runner (*Define)(CLI::App& command);
};

// Parses `argv` (program name first), runs the command and returns the
// exit status; help and the version go to `Out`, usage errors to `Err`.
int Main(int argc, const char* const* argv, Context& context);

}  // namespace cli
