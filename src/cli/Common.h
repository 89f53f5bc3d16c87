#pragma once
// What the commands share: reading an image, reporting a failure, showing
// names, and the patterns on the command line.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Context.h"
#include "cpm/Check.h"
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
// The same without a report: the disk, or nothing and in `problem` what
// Report would have said.
std::optional<cpm::Disk> ReadDisk(Context& context, const std::string& path, std::string& problem);
// The disk in the bytes of the image at `path`, or nothing once Report has
// said what is wrong with them.
std::optional<cpm::Disk> DiskFromBytes(Context& context, const std::string& path, std::vector<std::uint8_t> bytes);

// The host's local time now as CP/M 3 stamps it.
image::Stamp NowStamp();
// The host's local time at `time` (seconds since 1970) as CP/M 3 stamps
// it, to the minute; and the time a stamp's local time stands for.
image::Stamp StampOfTime(std::int64_t time);
std::int64_t TimeOfStamp(image::Stamp stamp);

// Loads images as LoadDisk does, for a command that needs only their
// directories and boot marks: of each image only the pieces a listing
// needs (cpm::ListingPieces), its first sector before them, with
// positioned reads into buffers of its own, kept from one image to the
// next. Over a folder of thousands of images, reading is most of the time
// a listing takes. A file without positions or a size, such as a pipe, is
// read whole. One reader serves one thread.
class DirectoryReader {
 public:
  std::optional<cpm::Disk> Load(Context& context, const std::string& path);

 private:
  // A listing piece and where it goes among the pieces read.
  struct Placed {
    image::ImagePiece Piece;
    std::size_t At = 0;
  };
  // The listing pieces of a layout, by their place in the image, and the
  // bytes they take together.
  struct Placement {
    const image::DiskFormat* Format;
    std::size_t Total = 0;
    std::vector<Placed> Sorted;
  };

  cpm::Disk Read(platform::File& file, const image::DiskFormat* forced);
  const Placement& PlacementOf(const image::DiskFormat& format);
  // The listing pieces of an image of `size` bytes in `format`, one after
  // another as cpm::Disk::FromListingPieces takes them: those the first
  // read holds from it, the others read, those that lie close together in
  // the image in one read.
  std::vector<std::uint8_t> ReadListing(platform::File& file, const image::DiskFormat& format, std::uint64_t size);

  std::array<std::uint8_t, image::kFirstSector.Size> first_{};  // the image's first sector
  image::ImagePiece firstRead_;                                 // as much of it as was read
  std::vector<Placement> placements_;                           // of the layouts seen so far
  std::vector<std::uint8_t> run_;                               // pieces read together
};

// "D64, D71 or D81": the kinds of image file of the layouts, as help texts
// name them.
std::string ImageKindsText();

// A line of check: the finding's text, and for one that is no damage
// (cpm::Finding::Damage) what that means for a change.
std::string ShownFinding(const cpm::Finding& finding);

// "0:NAME.TYP" as a terminal shows it.
std::string Shown(const cpm::File& file);

// Reports the units of `file` that lie outside the data area and were read
// as zeros, if there are any; returns whether there were.
bool ReportUnitsOutside(Context& context, std::string_view image, const cpm::File& file, const std::vector<int>& units);

// Why `name` ("NAME.TYP", any case) cannot be given to a new file: what
// CP/M refuses in a name, or a folder separator of a host ("/" or "\"),
// which CP/M takes but which would keep `get` from ever writing the file
// back out. Nothing for a name that can be given.
std::optional<std::string> NewNameProblem(std::string_view name);

// The most units, tracks and sectors on a track that any layout's images have.
struct Largest {
  int Units = 0;
  int Tracks = 0;
  int Sectors = 0;
};
Largest LargestOfAnyLayout();

// Takes a whole number from `first` on; below it, beyond any number a
// command counts with, or for no whole number, a usage error that names the
// range any image may have, `first` to `last`, in whole numbers, and what it
// is the range of (`what`: "units of any layout"). A number above `last`
// that a command can count with is left to the command, which says what the
// image at hand has once it is read.
CLI::Validator WholeNumberIn(int first, int last, const std::string& what);

// Takes a command-line argument that must be a pattern; a bad one is a
// usage error with the reason.
const CLI::Validator& PatternArgument();
// The same for a name a file is to be given, NAME.TYP, and for one file
// named with its user area, [U:]NAME.TYP.
const CLI::Validator& NameArgument();
const CLI::Validator& QualifiedNameArgument();
// [U:]NAME.TYP that a file is to be given: NewNameProblem finds nothing in NAME.TYP.
const CLI::Validator& NewQualifiedNameArgument();

// The files any of `patterns` selects, in file order, each once; a
// pattern that selects nothing is reported, and then nothing is returned.
std::optional<std::vector<const cpm::File*>> Select(Context& context, std::string_view image,
                                                    const std::vector<cpm::File>& files,
                                                    const std::vector<std::string>& patterns);

}  // namespace cli
