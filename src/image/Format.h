#pragma once
// The layout of a CP/M file system on a disk image, as one value
// (DiskFormat): the parameters CP/M works with (sector, unit and directory
// sizes, reserved tracks, units), the map from each CP/M sector to the byte
// offset where the image holds it, the image files the layout is found in
// with the numbering of their own tracks and sectors, how its images are
// told from those of the other layouts, and what an empty disk of it holds
// outside the CP/M area. The layouts themselves are values of the registry
// (Layouts.h). The C64 CP/M 2.2 layout is the one the window knows; every
// constant of the window's view of the disk is derived from kC64Cpm here.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace image {

// A D64 image stores the tracks of a 1541 disk one after another, 21, 19,
// 18 or 17 sectors of 256 bytes by zone; the images of the other drives
// keep sectors of 256 bytes too.
inline constexpr int kSectorSize = 256;

constexpr int SectorsOnTrack(int track) {
  if (track <= 17) return 21;
  if (track <= 24) return 19;
  if (track <= 30) return 18;
  return 17;
}

// The byte offset of a 1-based track in a D64 image.
constexpr std::int64_t D64TrackStart(int track) {
  std::int64_t offset = 0;
  for (int t = 1; t < track; ++t) offset += std::int64_t{SectorsOnTrack(t)} * kSectorSize;
  return offset;
}

// The sizes of 35- and 40-track images, without and with the one error
// byte per sector that some copies carry after the sectors.
inline constexpr std::size_t kD64Size35 = D64TrackStart(36);                                // 174848
inline constexpr std::size_t kD64Size35WithErrors = kD64Size35 + kD64Size35 / kSectorSize;  // 175531
inline constexpr std::size_t kD64Size40 = D64TrackStart(41);                                // 196608
inline constexpr std::size_t kD64Size40WithErrors = kD64Size40 + kD64Size40 / kSectorSize;  // 197376

// Track 18 of a 1541 disk holds the CBM DOS header and directory.
inline constexpr int kHeaderTrack = 18;

// What CP/M knows of a disk: its disk parameters.
struct CpmParameters {
  std::string_view Name;
  int SectorSize;  // bytes per CP/M sector
  // How the C64 layout places its sectors on a 1541's tracks, which its
  // sector map and the window's reader follow; the other layouts give
  // their sector maps by the drive's own order and leave these 0.
  int SkippedTrack = 0;     // an image track CP/M leaves to the drive
  int SectorsPerTrack = 0;  // CP/M sectors used on every track
  int ReservedTracks = 0;   // CP/M tracks before the directory
  int UnitSize;             // bytes per allocation unit
  int UnitCount;            // allocation units, the directory's included
  int DirEntries;           // 32-byte directory entries
  int DirUnits;             // units the directory fills, from unit 0 on
  // CP/M 3 keeps a disk label, passwords and time stamps in directory
  // entries of their own; CP/M 2.2 knows only files and free entries.
  bool Cpm3 = false;

  constexpr int SectorsPerUnit() const { return UnitSize / SectorSize; }
  constexpr int DataUnits() const { return UnitCount - DirUnits; }
  constexpr int DirSectors() const { return DirEntries * 32 / SectorSize; }
  constexpr int EntriesPerSector() const { return SectorSize / 32; }
  // The sectors the units cover, the directory's first.
  constexpr int DataSectors() const { return UnitCount * SectorsPerUnit(); }
  // As CP/M defines it: a disk whose highest unit number is above 255
  // keeps two bytes a unit number in a directory entry, low byte first, so
  // 8 of them an entry; any other one byte, 16 an entry.
  constexpr int UnitNumberBytes() const { return UnitCount > 256 ? 2 : 1; }
  constexpr int UnitsPerEntry() const { return 16 / UnitNumberBytes(); }
  // The logical extents of 16 KB that one entry's units hold, and that
  // count less one (CP/M's extent mask).
  constexpr int ExtentsPerEntry() const { return UnitsPerEntry() * UnitSize / (16 * 1024); }
  constexpr int ExtentMask() const { return ExtentsPerEntry() - 1; }
};

// C64 CP/M 2.2: 34 CP/M tracks of 17 sectors on D64 tracks 1 to 35 without
// track 18, the first 17 sectors of each; two reserved tracks; units of
// 1024 bytes; units 0 and 1 hold the 64 directory entries.
inline constexpr CpmParameters kC64Cpm{
    .Name = "c64",
    .SectorSize = kSectorSize,
    .SkippedTrack = kHeaderTrack,
    .SectorsPerTrack = 17,
    .ReservedTracks = 2,
    .UnitSize = 1024,
    .UnitCount = 136,
    .DirEntries = 64,
    .DirUnits = 2,
};

// The image track that holds CP/M track `cpmTrack` (0-based) of the C64
// layout: CP/M's tracks run on past the skipped track.
constexpr int C64ImageTrack(int cpmTrack) {
  const int track = cpmTrack + 1;
  return track >= kC64Cpm.SkippedTrack ? track + 1 : track;
}

// Where the C64 layout's directory starts in the image: track 3, sector 0.
inline constexpr std::int64_t kC64DirectoryOffset = D64TrackStart(C64ImageTrack(kC64Cpm.ReservedTracks));

// The mark of a C64 CP/M boot disk: bytes 10 to 13 of track 1, sector 0.
inline constexpr std::size_t kBootMarkOffset = 10;
inline constexpr std::string_view kBootMark = "2063";

// `Size` bytes of an image from byte `Offset` on.
struct ImagePiece {
  std::int64_t Offset = 0;
  std::size_t Size = 0;
  constexpr std::int64_t End() const { return Offset + static_cast<std::int64_t>(Size); }
  // Whether the piece lies within `other`.
  constexpr bool Within(const ImagePiece& other) const { return Offset >= other.Offset && End() <= other.End(); }
};

// One image file a layout is found in: the drive's tracks of 256-byte
// sectors one after another, tracks counted from 1 and sectors from 0, and
// perhaps one error byte for each sector after them all.
class ImageShape {
 public:
  // The sectors of track t at index t - 1.
  explicit ImageShape(std::vector<int> sectorsOnTrack, bool errorBytes = false);

  int Tracks() const { return static_cast<int>(sectors_.size()); }
  // The sectors of a track, 0 for one the image does not hold.
  int SectorsOn(int track) const {
    return track < 1 || track > Tracks() ? 0 : sectors_[static_cast<std::size_t>(track - 1)];
  }
  const std::vector<int>& SectorsOnTrack() const { return sectors_; }
  // The byte offset of track `track`, 1 to Tracks() + 1 (the end of the last).
  std::int64_t TrackStart(int track) const { return starts_[static_cast<std::size_t>(track - 1)]; }
  bool ErrorBytes() const { return errorBytes_; }
  std::size_t Size() const { return size_; }
  // The bytes of its sectors, without the error bytes after them.
  std::int64_t SectorBytes() const { return starts_.back(); }
  // Where its error bytes lie (one for each 256-byte sector, after the
  // sectors); an empty piece for a shape without them.
  ImagePiece ErrorBytesPiece() const;

 private:
  std::vector<int> sectors_;
  std::vector<std::int64_t> starts_;
  bool errorBytes_;
  std::size_t size_;
};

// An image's first sector: the marks of the 1541 and 1571 layouts.
inline constexpr ImagePiece kFirstSector{0, kSectorSize};

// What the piece of an image that a layout's Tell reads says of that
// layout.
struct Sighting {
  bool Taken = false;
  // For an image of the layout's sizes that it does not take: what the
  // image shows instead and how --format reads it as this layout anyway.
  // Empty where the image may be another layout's of the same sizes.
  std::string Refusal;
};

// A layout: its parameters, its sector map, its images, how it is told and
// what makes an empty disk of it.
struct DiskFormat {
  CpmParameters Parameters;
  // What disk it is, as help texts name it: "a C128 CP/M disk of a 1581".
  std::string_view Disk{};
  // What its image files are called: "D64", "D71", "D81".
  std::string_view ImageKind{};
  // The image files it is found in; `new` makes the first of them that
  // has a track count asked for and no error bytes.
  std::vector<ImageShape> Shapes{};
  // Every CP/M sector of the CP/M area (the directory's first sector is 0)
  // -> its byte offset in the image, the same in every shape; at least
  // DataSectors() of them, more where a last unit would not fit whole.
  std::vector<std::int64_t> SectorOffset{};
  // The mark of a boot disk of this layout and where it lies in the image.
  std::string_view BootMark = kBootMark;
  std::size_t BootMarkOffset = kBootMarkOffset;
  // How an image of its sizes is told to be one of it, from the bytes of
  // TellPiece alone (fewer where the image ends within it), and of
  // HeaderPiece below: no layout needs more of an image than these two
  // pieces to be told, so that telling it, like listing it, reads only a
  // few pieces of the image.
  Sighting (*Tell)(std::span<const std::uint8_t> piece) = nullptr;
  ImagePiece TellPiece{};
  // A layout that shares its images with the drive's own DOS is told from
  // that DOS's header too, once Tell has taken the image: from the bytes
  // of HeaderPiece, read only then. Null where nothing more is needed.
  Sighting (*TellHeader)(std::span<const std::uint8_t> header) = nullptr;
  ImagePiece HeaderPiece{};
  // Writes what an empty disk holds outside the CP/M area into a fresh
  // image of zeros, so that the drive and its DOS take it as this layout's;
  // null where it holds nothing there.
  void (*WriteOutside)(std::span<std::uint8_t> image) = nullptr;

  // The byte offset of byte `offset` (0 to UnitSize - 1) of unit `unit`.
  std::int64_t UnitByteOffset(int unit, int offset) const {
    const int sector = unit * Parameters.SectorsPerUnit() + offset / Parameters.SectorSize;
    return SectorOffset[static_cast<std::size_t>(sector)] + offset % Parameters.SectorSize;
  }
  bool AcceptsSize(std::size_t size) const { return ShapeOf(size) != nullptr; }
  // The shape of an image of `size` bytes, or null for a size it has none of.
  const ImageShape* ShapeOf(std::size_t size) const;
  // Every size of its shapes, in their order.
  std::vector<std::size_t> ImageSizes() const;
  // The bytes of TellPiece and HeaderPiece, which a disk of the listing
  // pieces holds before the directory.
  std::size_t TellBytes() const { return TellPiece.Size + HeaderPiece.Size; }
  // The piece that holds the boot mark.
  ImagePiece BootMarkPiece() const { return {static_cast<std::int64_t>(BootMarkOffset), BootMark.size()}; }
};

}  // namespace image
