// new: writes an empty disk of a layout (--format; the registry's first,
// C64 CP/M, by default), never over an existing file: the CP/M area empty,
// and outside it what the layout writes there so that its drive and the
// C128 take the disk. With --stamps a CP/M 3 disk also gets a label and
// time-stamp entries.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Common.h"
#include "cpm/Cpm3.h"
#include "cpm/Names.h"
#include "cpm/Write.h"
#include "image/Layouts.h"
#include "platform/WholeFile.h"
#include "text/Text.h"
#include "volume/Stamps.h"

namespace cli {

namespace {

struct NewOptions {
  std::string Image;
  int Tracks = 0;      // 0: the layout's first shape
  std::string Format;  // empty: the layout the name's extension asks for
  bool Stamps = false;
};

// The label of a disk made with stamps: the image's name without its
// extension, upper-cased, as far as CP/M takes it in a name (8
// characters); "UNLABELED" where nothing of it is left.
std::string LabelName(const std::string& path) {
  std::string label;
  for (const char c : std::filesystem::path(path).stem().string()) {
    const auto upper = static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(c)));
    if (label.size() < 8 && cpm::IsNameCharacter(upper, false)) label += static_cast<char>(upper);
  }
  return label.empty() ? "UNLABELED" : label;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// ".d71" of "work.D71", lower-cased; empty without one.
std::string Extension(const std::string& path) { return Lower(std::filesystem::path(path).extension().string()); }

// The first layout whose image files carry `extension` (".d64": "D64"
// images), or null.
const image::DiskFormat* LayoutOfExtension(const std::string& extension) {
  for (const image::DiskFormat* format : image::Layouts()) {
    if (extension == "." + Lower(std::string(format->ImageKind))) return format;
  }
  return nullptr;
}

// The layout to make: --format's, else the extension's, else the
// registry's first.
const image::DiskFormat& LayoutToMake(const NewOptions& options) {
  if (!options.Format.empty()) return *image::FindFormat(options.Format);
  if (const image::DiskFormat* format = LayoutOfExtension(Extension(options.Image))) return *format;
  return *image::Layouts().front();
}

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

// Whether `path` is a symbolic link whose end is no file: `new` writes no
// image through a link, and the system's "File exists" would not say why.
std::optional<std::string> DanglingLinkTarget(Context& context, const std::string& path) {
  try {
    const std::string target = context.Files.ResolveLinks(path);
    if (target == path) return std::nullopt;
    context.Files.Open(target, platform::OpenMode::ReadOnly)->Close();
    return std::nullopt;
  } catch (const platform::FileError& error) {
    if (error.ErrorNumber() != ENOENT) return std::nullopt;
    return context.Files.ResolveLinks(path);
  }
}

int RunNew(Context& context, const NewOptions& options) {
  const image::DiskFormat& format = LayoutToMake(options);
  cpm::Disk disk = cpm::EmptyDisk(format, NewShape(format, options.Tracks)->Size());
  if (options.Stamps) cpm::AddLabelAndStamps(disk, LabelName(options.Image), volume::NowStamp());
  try {
    platform::SaveFile(context.Files, options.Image, disk.Bytes(), false);
    return kExitOk;
  } catch (const platform::FileError& error) {
    const std::optional<std::string> dangling =
        error.ErrorNumber() == EEXIST ? DanglingLinkTarget(context, options.Image) : std::nullopt;
    Report(context, options.Image,
           dangling ? "a symbolic link to \"" + *dangling +
                          "\", which does not exist: new writes no image through a link (remove the link, or name "
                          "the file it is to be)"
                    : error.what());
  }
  return kExitFailed;
}

// "c64 (a C64 CP/M disk of a 1541, D64), ... (default: by the name's
// extension, .d64 c64, ...; c64 for any other)".
std::string FormatHelp() {
  std::vector<std::string> formats;
  std::vector<std::string> byExtension;
  for (const image::DiskFormat* format : image::Layouts()) {
    const std::string name(format->Parameters.Name);
    formats.push_back(name + " (" + std::string(format->Disk) + ", " + std::string(format->ImageKind) + ")");
    const std::string extension = "." + Lower(std::string(format->ImageKind));
    if (LayoutOfExtension(extension) == format) byExtension.push_back(extension + " " + name);
  }
  return "The layout of the disk: " + text::ListedWithOr(formats) + " (default: by the name's extension, " +
         text::ListedWithAnd(byExtension) + "; " + std::string(image::Layouts().front()->Parameters.Name) +
         " for any other)";
}

// "c64 35 or 40, ...".
std::string TracksHelp() {
  std::vector<std::string> counts;
  for (const std::string& name : image::FormatNames())
    counts.push_back(name + " " + TrackCounts(*image::FindFormat(name)));
  return "The tracks of the image, by --format: " + text::ListedWithAnd(counts) + " (default: the first)";
}

}  // namespace

Runner DefineNew(CLI::App& command) {
  auto options = std::make_shared<NewOptions>();
  command
      .add_option("IMAGE", options->Image, "The " + ImageKindsText() + " image to make; an existing file is left alone")
      ->required();
  command.add_option("--tracks", options->Tracks, TracksHelp())
      ->check(WholeNumberIn(1, LargestOfAnyLayout().Tracks, "tracks of any image"));
  command.add_option("--format", options->Format, FormatHelp())->check(CLI::IsMember(image::FormatNames()));
  command.add_flag("--stamps", options->Stamps,
                   "A CP/M 3 disk with a label (the image's name) and time-stamp entries, so that files keep when they "
                   "were made and changed");
  command.callback([options] {
    const image::DiskFormat& format = LayoutToMake(*options);
    const std::string extension = Extension(options->Image);
    if (const image::DiskFormat* named = LayoutOfExtension(extension);
        named != nullptr && named->ImageKind != format.ImageKind) {
      throw CLI::ValidationError("--format", "--format " + options->Format + " makes a " +
                                                 std::string(format.ImageKind) + " image, but the name ends in " +
                                                 extension + ", as a " + std::string(named->ImageKind) +
                                                 " image's does");
    }
    if (options->Stamps && !format.Parameters.Cpm3) {
      throw CLI::ValidationError("--stamps", "a " + std::string(format.Parameters.Name) +
                                                 " disk (CP/M 2.2) keeps no time stamps; --stamps needs a CP/M 3 "
                                                 "layout");
    }
    if (NewShape(format, options->Tracks) == nullptr) {
      throw CLI::ValidationError("--tracks", "a " + std::string(format.ImageKind) + " image of --format " +
                                                 std::string(format.Parameters.Name) + " has " + TrackCounts(format) +
                                                 " tracks");
    }
  });
  return [options](Context& context) { return RunNew(context, *options); };
}

}  // namespace cli
