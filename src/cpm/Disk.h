#pragma once
// A CP/M disk held in memory: the image's bytes and the layout they are
// read with. Everything the file system does goes through here: directory
// entries addressed by slot, units addressed by number, sectors of the
// image by track and sector. Nothing here knows a host path or an output
// format.
//
// A Disk is a value: a command that changes a disk changes a copy and
// keeps it only when every step has worked, so the bytes change all at
// once or not at all.
//
// A listing needs only the directory: such a disk may hold just the
// image's first bytes, up to the end of its directory, and then serves
// its entries and the boot mark but none of its units or sectors.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "image/DirEntry.h"
#include "image/Format.h"

namespace cpm {

// An image that no layout takes: the message says what was found and
// what would have been taken.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The layout of `image`, told from its bytes by the registry's layouts
// (image/Layouts.h) in their order: the first that has the image's size
// and whose Tell takes it. Throws ImageError for a size no layout has, and
// for an image that the layouts of its size refuse: the message says what
// was found and how --format reads it anyway.
const image::DiskFormat& DetectFormat(std::span<const std::uint8_t> image);
// The same for an image of `size` bytes that begins with `start` (at
// least DirectoryEnd(size) bytes of it, or all of it).
const image::DiskFormat& DetectFormat(std::span<const std::uint8_t> start, std::uint64_t size);

// The layout of that name ("c64", "c128", ...), or nothing.
const image::DiskFormat* FindFormat(std::string_view name);
// The names of every layout, in the order detection tries them.
std::vector<std::string> FormatNames();
// The kinds of image files of the layouts ("D64", ...), each once, in the
// same order.
std::vector<std::string> ImageKinds();

// The longest image any layout takes: a reader need read no further to
// know that a file is too long.
std::size_t LongestImage();

// How many of an image's first bytes a listing reads before it knows the
// image's size: they hold the directory entries of every layout.
std::size_t DirectoryEnd();
// How many of the first bytes of an image of `size` bytes hold its
// directory, its boot mark and what tells its layout, in the layout of
// that size that needs the most: what Disk::LoadDirectory needs. 0 for a
// size no layout has.
std::size_t DirectoryEnd(std::uint64_t size);

class Disk {
 public:
  // `format` must accept the image's size.
  Disk(std::vector<std::uint8_t> image, const image::DiskFormat& format);
  // The disk in layout `forced`, or in the one DetectFormat finds when
  // that is null; throws ImageError.
  static Disk Load(std::vector<std::uint8_t> image, const image::DiskFormat* forced = nullptr);
  // The disk of an image of `size` bytes from its first bytes, at least
  // as far as its directory ends (all of them for the whole disk); bytes
  // beyond that are let go. In layout `forced`, or the one DetectFormat
  // finds from those bytes and the size. Throws ImageError.
  static Disk LoadDirectory(std::vector<std::uint8_t> start, std::uint64_t size,
                            const image::DiskFormat* forced = nullptr);

  // Whether every byte of the image is held, not only its directory.
  bool HoldsWholeImage() const { return bytes_.size() == size_; }

  const image::DiskFormat& Format() const { return *format_; }
  const image::CpmParameters& Parameters() const { return format_->Parameters; }
  // The whole image, every byte outside the CP/M area included; only for
  // a disk that holds it whole.
  std::span<const std::uint8_t> Bytes() const;

  // Directory entries, slot 0 to DirEntries - 1, in the directory's order.
  int Slots() const { return Parameters().DirEntries; }
  image::DirEntryView Entry(int slot) const;
  // The entry to change; valid while the disk lives and is not assigned to.
  image::DirEntryRef EditEntry(int slot);

  // Units that hold file data: after the directory's, up to the last.
  bool IsDataUnit(int unit) const { return unit >= Parameters().DirUnits && unit < Parameters().UnitCount; }
  // The UnitSize bytes of unit 0 to UnitCount - 1, directory units included.
  std::vector<std::uint8_t> Unit(int unit) const;
  // Copies the bytes of `unit` from `offset` on into `out`, as many as it
  // holds. Units beyond the directory need the whole image.
  void ReadUnit(int unit, int offset, std::span<std::uint8_t> out) const;
  // Fills data unit `unit` with `bytes` (at most UnitSize), the rest with
  // zeros. Needs the whole image.
  void WriteUnit(int unit, std::span<const std::uint8_t> bytes);

  // The image's own sectors, as its drive numbers them (the layout's
  // shape of the image's size): tracks 1 to ImageTracks(), sectors counted
  // from 0.
  int ImageTracks() const;
  int SectorsOnTrack(int track) const;
  // The 256 bytes of a sector, or nothing for one the image does not hold.
  // Needs the whole image.
  std::optional<std::span<const std::uint8_t>> Sector(int track, int sector) const;

  // The boot mark of the layout: "2063" of a C64 CP/M boot disk, which data
  // disks lack; "CBM" of a C128 CP/M disk of a 1541 or 1571; the auto-boot
  // flag of a 1581 disk with a boot file.
  bool HasBootMark() const;

 private:
  Disk(std::vector<std::uint8_t> start, std::uint64_t size, const image::DiskFormat& format);
  std::int64_t EntryOffset(int slot) const;
  // The `count` held bytes at `offset`; throws std::logic_error for bytes
  // a disk of only the directory does not hold.
  const std::uint8_t* Held(std::int64_t offset, std::size_t count) const;

  std::vector<std::uint8_t> bytes_;  // the whole image, or its start
  std::uint64_t size_;               // the image's size
  const image::DiskFormat* format_;
  const image::ImageShape* shape_;  // the format's shape of that size
};

}  // namespace cpm
