#pragma once
// Reading an image file of the host as a CP/M disk: whole, for a command
// that reads or changes files, or only the pieces a listing needs.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cpm/Disk.h"
#include "image/Format.h"
#include "platform/FileSystem.h"
#include "volume/Failure.h"

namespace volume {

// The image at `path` in layout `forced`, or in the one the image shows
// when that is null. HostFailed with the system's text when it cannot be
// read, NotADisk when no layout takes it (or, without `forced`, its name
// says a kind of image that has none of its size).
//
// What is read is one state of the image as far as the host can tell:
// the status of the open file (which file, its size and modification time)
// is the same before and after the read and is that of the file at the
// path then; a file changed so lately that the host's clock may not have
// moved since is read twice, and the two reads must agree. Where they do
// not, it is read again, and after a few tries HostFailed says that it
// changed while it was read. A pipe is one stream and is read once.
Result<cpm::Disk> ReadDisk(platform::FileSystem& files, const std::string& path, const image::DiskFormat* forced);
// Every byte of the image at `path`, one state of it as ReadDisk reads
// it, or HostFailed.
Result<std::vector<std::uint8_t>> ReadImageBytes(platform::FileSystem& files, const std::string& path);
// The disk in the bytes of an image, or NotADisk.
Result<cpm::Disk> DiskOfBytes(std::vector<std::uint8_t> bytes, const image::DiskFormat* forced);

// NotADisk where the name of the image at `path` ends in a kind of image
// (".d81") that has none of `size` bytes, unless a layout is `forced`.
std::optional<Failure> ExtensionRefusal(const std::string& path, std::uint64_t size, const image::DiskFormat* forced);

// Reads images as ReadDisk does, for a command that needs only their
// directories and boot marks: of each image only the pieces a listing
// needs (cpm::ListingPieces), its first sector before them, with
// positioned reads into buffers of its own, kept from one image to the
// next. Over a folder of thousands of images, reading is most of the time
// a listing takes. A file without positions or a size, such as a pipe, is
// read whole. What it reads is one state of the image, as ReadDisk's. One
// reader serves one thread.
class ListingReader {
 public:
  Result<cpm::Disk> Read(platform::FileSystem& files, const std::string& path, const image::DiskFormat* forced);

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

  cpm::Disk ReadOpen(platform::File& file, const image::DiskFormat* forced);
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
  bool streamed_ = false;                                       // the last file read was a stream
};

}  // namespace volume
