#pragma once
// What the commands share: reading an image, reporting a failure, showing
// names, and the patterns on the command line.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Cli.h"
#include "cpm/Disk.h"
#include "cpm/Files.h"
#include "cpm/Names.h"

namespace CLI {
class Validator;
}

namespace cli {

// "morvak-cli: IMAGE: what" on standard error.
void Report(Context& context, std::string_view image, std::string_view what);

// The image at `path` in the layout --format asks for or the image shows,
// or nothing once Report has said why not: the system's text when it
// cannot be read, or why no layout takes it.
std::optional<cpm::Disk> LoadDisk(Context& context, const std::string& path);
// The disk in the bytes of the image at `path`, or nothing once Report has
// said what is wrong with them.
std::optional<cpm::Disk> DiskFromBytes(Context& context, const std::string& path, std::vector<std::uint8_t> bytes);

// The host's local time now as CP/M 3 stamps it.
image::Stamp NowStamp();

// Loads images as LoadDisk does, for a command that needs only their
// directories and boot marks: of each image only the pieces a listing
// needs (cpm::ListingPieces), with positioned reads into buffers of its
// own, kept from one image to the next. Over a folder of thousands of
// images, reading is most of the time a listing takes. A file without
// positions or a size, such as a pipe, is read whole. One reader serves
// one thread.
class DirectoryReader {
 public:
  std::optional<cpm::Disk> Load(Context& context, const std::string& path);

 private:
  cpm::Disk Read(platform::File& file, const image::DiskFormat* forced);
  // Reads `pieces` of the image into `into`, one after another; pieces
  // that lie close together in the image are read in one piece.
  void ReadPieces(platform::File& file, std::span<const cpm::ImagePiece> pieces, std::uint64_t size,
                  std::uint8_t* into);

  // A piece and where it goes among the pieces read.
  struct Placed {
    cpm::ImagePiece Piece;
    std::size_t At = 0;
  };
  std::vector<Placed> sorted_;     // by their place in the image
  std::vector<std::uint8_t> run_;  // pieces read together
};

// "0:NAME.TYP" as a terminal shows it.
std::string Shown(const cpm::File& file);

// Reports the units of `file` that lie outside the data area and were read
// as zeros, if there are any; returns whether there were.
bool ReportUnitsOutside(Context& context, std::string_view image, const cpm::File& file, const std::vector<int>& units);

// Takes a command-line argument that must be a pattern; a bad one is a
// usage error with the reason.
const CLI::Validator& PatternArgument();
// The same for a name a file is to be given, NAME.TYP, and for one file
// named with its user area, [U:]NAME.TYP.
const CLI::Validator& NameArgument();
const CLI::Validator& QualifiedNameArgument();

// The files any of `patterns` selects, in file order, each once; a
// pattern that selects nothing is reported, and then nothing is returned.
std::optional<std::vector<const cpm::File*>> Select(Context& context, std::string_view image,
                                                    const std::vector<cpm::File>& files,
                                                    const std::vector<std::string>& patterns);

}  // namespace cli
