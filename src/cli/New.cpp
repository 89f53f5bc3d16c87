// new: writes an empty disk of a layout (--format; the registry's first,
// C64 CP/M, by default), never over an existing file: the CP/M area empty,
// and outside it what the layout writes there so that its drive and the
// C128 take the disk.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Common.h"
#include "cpm/Write.h"
#include "platform/WholeFile.h"
#include "text/Text.h"

namespace cli {

namespace {

struct NewOptions {
  std::string Image;
  int Tracks = 0;                                   // 0: the layout's first shape
  std::string Format = cpm::FormatNames().front();  // the first layout of the registry
};

// The shapes `new` makes: those without error bytes.
std::vector<const image::ImageShape*> NewShapes(const image::DiskFormat& format) {
  std::vector<const image::ImageShape*> shapes;
  for (const image::ImageShape& shape : format.Shapes) {
    if (!shape.ErrorBytes()) shapes.push_back(&shape);
  }
  return shapes;
}

// The shape of `tracks` tracks, or the first for 0; null where there is none.
const image::ImageShape* NewShape(const image::DiskFormat& format, int tracks) {
  for (const image::ImageShape* shape : NewShapes(format)) {
    if (tracks == 0 || shape->Tracks() == tracks) return shape;
  }
  return nullptr;
}

// "35 or 40": the track counts of the shapes `new` makes.
std::string TrackCounts(const image::DiskFormat& format) {
  std::vector<std::string> counts;
  for (const image::ImageShape* shape : NewShapes(format)) {
    const std::string count = std::to_string(shape->Tracks());
    if (std::find(counts.begin(), counts.end(), count) == counts.end()) counts.push_back(count);
  }
  return text::ListedWithOr(counts);
}

int RunNew(Context& context, const NewOptions& options) {
  const image::DiskFormat& format = *cpm::FindFormat(options.Format);
  const cpm::Disk disk = cpm::EmptyDisk(format, NewShape(format, options.Tracks)->Size());
  try {
    platform::SaveFile(context.Files, options.Image, disk.Bytes(), false);
    return kExitOk;
  } catch (const platform::FileError& error) {
    Report(context, options.Image, error.what());
  }
  return kExitFailed;
}

// "c64 (a C64 CP/M disk of a 1541, D64: the default), ...".
std::string FormatHelp() {
  std::vector<std::string> formats;
  for (const std::string& name : cpm::FormatNames()) {
    const image::DiskFormat& format = *cpm::FindFormat(name);
    formats.push_back(name + " (" + std::string(format.Disk) + ", " + std::string(format.ImageKind) +
                      (formats.empty() ? "; the default)" : ")"));
  }
  return "The layout of the disk: " + text::ListedWithOr(formats);
}

// "c64 35 or 40, ...".
std::string TracksHelp() {
  std::vector<std::string> counts;
  for (const std::string& name : cpm::FormatNames()) counts.push_back(name + " " + TrackCounts(*cpm::FindFormat(name)));
  return "The tracks of the image, by --format: " + text::ListedWithAnd(counts) + " (default: the first)";
}

}  // namespace

Runner DefineNew(CLI::App& command) {
  auto options = std::make_shared<NewOptions>();
  command
      .add_option("IMAGE", options->Image, "The " + ImageKindsText() + " image to make; an existing file is left alone")
      ->required();
  command.add_option("--tracks", options->Tracks, TracksHelp())->check(CLI::PositiveNumber);
  command.add_option("--format", options->Format, FormatHelp())->check(CLI::IsMember(cpm::FormatNames()));
  command.callback([options] {
    const image::DiskFormat& format = *cpm::FindFormat(options->Format);
    if (NewShape(format, options->Tracks) == nullptr) {
      throw CLI::ValidationError("--tracks", "a " + std::string(format.ImageKind) + " image of --format " +
                                                 options->Format + " has " + TrackCounts(format) + " tracks");
    }
  });
  return [options](Context& context) { return RunNew(context, *options); };
}

}  // namespace cli
