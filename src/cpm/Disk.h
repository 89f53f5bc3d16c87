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
// A listing needs only the directory: such a disk holds just the pieces
// of the image a listing reads (ListingPieces: what tells the layout, the
// directory's sectors, the boot mark), and then serves its entries, the
// directory's units and the boot mark, but no other unit or sector.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/DirEntry.h"
#include "image/Format.h"
#include "image/Layouts.h"

namespace cpm {

// What a listing reads of an image of `format`, in the order a disk of
// only its directory holds them: its TellPiece (where it has one), its
// HeaderPiece (where it has one), the directory's sectors in CP/M's order, then the boot mark where it lies in
// neither.
std::vector<image::ImagePiece> ListingPieces(const image::DiskFormat& format);

class Disk {
 public:
  // `format` must accept the image's size.
  Disk(std::vector<std::uint8_t> image, const image::DiskFormat& format);
  // The disk in layout `forced`, or in the one DetectFormat finds when
  // that is null; throws ImageError.
  static Disk Load(std::vector<std::uint8_t> image, const image::DiskFormat* forced = nullptr);
  // The disk of an image of `size` bytes in layout `format`, of which only
  // the pieces ListingPieces names were read, one after another into
  // `pieces`. Throws ImageError when the layout does not take the size.
  static Disk FromListingPieces(std::vector<std::uint8_t> pieces, std::uint64_t size, const image::DiskFormat& format);

  // Whether two disks were read from the same bytes: the same layout,
  // size, bytes held and error bytes.
  bool SameBytes(const Disk& other) const {
    return format_ == other.format_ && size_ == other.size_ && bytes_ == other.bytes_ &&
           errorCodes_ == other.errorCodes_;
  }

  // The image's size in bytes.
  std::uint64_t ImageSize() const { return size_; }
  // Whether every byte of the image is held, not only its directory.
  bool HoldsWholeImage() const { return bytes_.size() == size_; }

  const image::DiskFormat& Format() const { return *format_; }
  const image::CpmParameters& Parameters() const { return format_->Parameters; }
  // The whole image, every byte outside the CP/M area included; only for
  // a disk that holds it whole.
  std::span<const std::uint8_t> Bytes() const;

  // Directory entries, slot 0 to DirEntries - 1, in the directory's order.
  int Slots() const { return Parameters().DirEntries; }
  // Inline: a listing reads every entry several times over.
  image::DirEntryView Entry(int slot) const { return image::DirEntryView(bytes_.data() + EntryOffset(slot)); }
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
  // zeros; its sectors now hold what was written, so their error bytes,
  // where the image carries them, say they were read. Needs the whole image.
  void WriteUnit(int unit, std::span<const std::uint8_t> bytes);

  // The image's own sectors, as its drive numbers them (the layout's
  // shape of the image's size): tracks 1 to ImageTracks(), sectors counted
  // from 0.
  int ImageTracks() const;
  int SectorsOnTrack(int track) const;
  // The 256 bytes of a sector, or nothing for one the image does not hold.
  // Needs the whole image.
  std::optional<std::span<const std::uint8_t>> Sector(int track, int sector) const;

  // The error bytes some images carry (image/ErrorBytes.h): where they lie
  // in the image (an empty piece where it carries none), and the code of
  // the 256-byte sector of the image that holds byte `offset`: read
  // (image::kSectorRead) where the image carries no error bytes. A disk of
  // only the directory knows the codes once its reader has handed it
  // those bytes (TakeErrorBytes).
  bool HasErrorBytes() const { return shape_->ErrorBytes(); }
  image::ImagePiece ErrorBytesPiece() const { return shape_->ErrorBytesPiece(); }
  std::uint8_t ErrorCodeAt(std::int64_t offset) const;
  void TakeErrorBytes(std::vector<std::uint8_t> codes);
  // The track (from 1) and sector (from 0) of the image that hold byte
  // `offset`, as the drive numbers them.
  std::pair<int, int> TrackAndSectorOf(std::int64_t offset) const;
  // The error code of a sector the image holds (Sector(track, sector)).
  std::uint8_t ErrorCodeOf(int track, int sector) const {
    return ErrorCodeAt(shape_->TrackStart(track) + std::int64_t{sector} * image::kSectorSize);
  }

  // The boot mark of the layout: "2063" of a C64 CP/M boot disk, which data
  // disks lack; "CBM" of a C128 CP/M disk of a 1541 or 1571; the auto-boot
  // flag of a 1581 disk with a boot file.
  bool HasBootMark() const;

 private:
  Disk(std::vector<std::uint8_t> start, std::uint64_t size, const image::DiskFormat& format);
  // Where the entry in `slot` lies in bytes_: in the image's own place
  // where the disk holds it whole; else the directory's sectors follow the
  // TellPiece and HeaderPiece, in CP/M's order, their entries one after another.
  std::int64_t EntryOffset(int slot) const {
    if (slot < 0 || slot >= format_->Parameters.DirEntries) ThrowNoSlot(slot);
    const std::int64_t inDirectory = std::int64_t{image::kEntrySize} * slot;
    if (!HoldsWholeImage()) return static_cast<std::int64_t>(format_->TellBytes()) + inDirectory;
    const int sectorSize = format_->Parameters.SectorSize;
    return format_->SectorOffset[static_cast<std::size_t>(inDirectory / sectorSize)] + inDirectory % sectorSize;
  }
  [[noreturn]] static void ThrowNoSlot(int slot);
  // The `count` held bytes at image offset `offset`; throws
  // std::logic_error for bytes a disk of only the directory does not hold.
  const std::uint8_t* Held(std::int64_t offset, std::size_t count) const;

  std::vector<std::uint8_t> bytes_;  // the whole image, or its listing pieces
  std::uint64_t size_;               // the image's size
  const image::DiskFormat* format_;
  const image::ImageShape* shape_;  // the format's shape of that size
  // A disk of only the directory: the image's error bytes, where its
  // reader read them.
  std::vector<std::uint8_t> errorCodes_;
};

}  // namespace cpm
