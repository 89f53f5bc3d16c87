// new: writes an empty disk, never over an existing file: a C64 CP/M data
// disk by default, or with --format an empty C128 CP/M disk of one side
// (a D64 image) or two (a D71 image) that the C128 recognises.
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
  std::string Format = "c64";
};

int RunNew(Context& context, const NewOptions& options) {
  const image::DiskFormat& format = *cpm::FindFormat(options.Format);
  const std::size_t size = image::IsD71Size(format.ImageSizes.front()) ? image::kD71Size
                           : options.Tracks == 40                      ? image::kD64Size40
                                                                       : image::kD64Size35;
  const cpm::Disk disk = cpm::EmptyDisk(format, size);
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
  command.add_option("IMAGE", options->Image, "The D64 or D71 image to make; an existing file is left alone")
      ->required();
  CLI::Option* tracks =
      command
          .add_option("--tracks", options->Tracks,
                      "35 (174,848 bytes, the default) or 40 (196,608 bytes) for a D64 image; a D71 image has 70")
          ->check(CLI::IsMember({35, 40}));
  command
      .add_option("--format", options->Format,
                  "c64 (a C64 CP/M data disk, the default), c128 (a C128 CP/M disk, D64) or c128-ds (a double-sided "
                  "C128 CP/M disk, D71)")
      ->check(CLI::IsMember(cpm::FormatNames()));
  command.callback([options, tracks] {
    if (tracks->count() > 0 && image::IsD71Size(cpm::FindFormat(options->Format)->ImageSizes.front())) {
      throw CLI::ValidationError("--tracks", "a D71 image has 70 tracks; --tracks is for D64 images");
    }
  });
  return [options](Context& context) { return RunNew(context, *options); };
}

}  // namespace cli
