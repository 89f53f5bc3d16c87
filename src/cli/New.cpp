// new: writes an empty data disk, never over an existing file.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "cli/Commands.h"
#include "cli/Common.h"
#include "cpm/Write.h"
#include "platform/WholeFile.h"

namespace cli {

namespace {

struct NewOptions {
  std::string Image;
  int Tracks = 35;
};

int RunNew(Context& context, const NewOptions& options) {
  const image::DiskFormat& format = image::C64Format();
  const cpm::Disk disk = cpm::EmptyDisk(format, options.Tracks == 40 ? image::kD64Size40 : image::kD64Size35);
  try {
    platform::SaveFile(context.Files, options.Image, disk.Bytes(), false);
    return kExitOk;
  } catch (const platform::FileError& error) {
    Report(context, options.Image, error.what());
  }
  return kExitFailed;
}

}  // namespace

Runner DefineNew(CLI::App& command) {
  auto options = std::make_shared<NewOptions>();
  command.add_option("IMAGE", options->Image, "The D64 image to make; an existing file is left alone")->required();
  command.add_option("--tracks", options->Tracks, "35 (174,848 bytes, the default) or 40 (196,608 bytes)")
      ->check(CLI::IsMember({35, 40}));
  return [options](Context& context) { return RunNew(context, *options); };
}

}  // namespace cli
