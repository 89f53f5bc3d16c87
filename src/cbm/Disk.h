#pragma once
// A disk of Commodore's own DOS (CBM DOS) held in memory: the image's bytes,
// the drive whose DOS wrote it (1541, 1571 or 1581, told by the image's
// kind and size in the registry of image shapes) and its sectors by track
// and sector. The disk's header (name, ID, DOS version) and its block
// availability map (BAM) are read and changed here; the directory and the
// files' chains of blocks are in Files.h, writing a file in Write.h.
//
// Where each drive keeps what:
//   1541 (D64)  header and BAM on track 18, sector 0: the BAM of tracks 1
//               to 35 from byte 4, 4 bytes a track (free sectors, then a
//               bit a sector, 1 free); the directory from 18/1 on. A
//               40-track image holds tracks 36 to 40 too, which the
//               1541's map does not cover.
//   1571 (D71)  the same on side one; byte 3 of 18/0 is 0x80 on a
//               double-sided disk, whose tracks 36 to 70 have their free
//               counts at 18/0 from byte 0xDD and their bits at 53/0, 3
//               bytes a track. Track 53 belongs to that second map.
//   1581 (D81)  header on track 40, sector 0; the BAM in 40/1 (tracks 1 to
//               40) and 40/2 (41 to 80), from byte 16, 6 bytes a track
//               (free sectors, then 5 bytes of bits); the directory from
//               40/3 on.
//
// A Disk is a value: a change is made on a copy that
// takes the place of the disk only when every step has worked.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "image/Format.h"

namespace cbm {

// An image of a size no CBM DOS disk has.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A block of the disk: track from 1, sector from 0.
struct Block {
  int Track = 0;
  int Sector = 0;
  auto operator<=>(const Block&) const = default;
};

// The drive whose DOS a disk is of, and how that DOS lays out and fills
// the disk.
struct Drive {
  std::string_view Name;       // "1541", "1571", "1581"
  std::string_view ImageKind;  // "D64", "D71", "D81" as the registry names it
  int DirectoryTrack;          // header, BAM and directory
  int FirstDirectorySector;    // the directory's first block
  int FileInterleave;          // sectors a file's next block lies on
  int DirectoryInterleave;     // the same for a new directory block
  std::uint8_t DosVersion;     // byte 2 of the header: 'A' or 'D'
  std::size_t NameOffset;      // in the header: 16 bytes padded with 0xA0
  std::size_t IdOffset;        // 2 bytes
  std::size_t DosTypeOffset;   // 2 bytes, "2A" or "3D"
};

const Drive& Drive1541();
const Drive& Drive1571();
const Drive& Drive1581();

// What names and the header pad with.
inline constexpr std::uint8_t kPadding = 0xA0;
inline constexpr int kNameLength = 16;

struct Header {
  std::string Name;  // the PETSCII bytes up to the padding
  std::string Id;    // 2 PETSCII bytes
  std::string DosType;
  std::uint8_t DosVersion = 0;
};

class Disk {
 public:
  // The disk of an image of one of the registry's D64, D71 or D81 sizes;
  // throws ImageError for any other size.
  static Disk Load(std::vector<std::uint8_t> image);
  // Whether an image of `size` bytes can be a CBM DOS disk.
  static bool AcceptsSize(std::size_t size);

  const cbm::Drive& Drive() const { return *drive_; }
  std::span<const std::uint8_t> Bytes() const { return bytes_; }

  // The image's tracks (35 or 40, 70, 80) and their sectors; 0 for a track
  // the image does not hold.
  int Tracks() const { return shape_->Tracks(); }
  int SectorsOn(int track) const { return shape_->SectorsOn(track); }
  bool Holds(Block block) const { return block.Sector >= 0 && block.Sector < SectorsOn(block.Track); }
  // The 256 bytes of a block the disk holds (Holds); throws
  // std::out_of_range for any other.
  std::span<const std::uint8_t> Sector(Block block) const;
  std::span<std::uint8_t> EditSector(Block block);

  Header ReadHeader() const;
  // A 1571 disk formatted on both sides; a 1541 or 1581 disk never.
  bool DoubleSided() const;

  // The tracks the BAM covers, from 1: 35 (a 1541's, any 1571 disk not
  // double-sided), 70, 80.
  int MapTracks() const;
  // Whether a track holds the DOS's own blocks only, never a file's: the
  // directory track, and on a double-sided 1571 disk track 53 too.
  bool IsSystemTrack(int track) const;
  // A block on a track the BAM covers, as the BAM has it.
  bool IsFree(Block block) const;
  // The free count the BAM gives a track it covers, and the free sectors
  // its bits give.
  int FreeCount(int track) const;
  int FreeBits(int track) const;
  // Marks a block used or free, its track's count with it.
  void SetFree(Block block, bool free);
  // Blocks free as the drive reports them: the free counts of every track
  // but the system tracks.
  int BlocksFree() const;

 private:
  Disk(std::vector<std::uint8_t> bytes, const cbm::Drive& drive, const image::ImageShape& shape)
      : bytes_(std::move(bytes)), drive_(&drive), shape_(&shape) {}
  // Where a track's count and its first byte of bits lie in the image.
  struct MapPlace {
    std::size_t Count;
    std::size_t Bits;
  };
  MapPlace PlaceOf(int track) const;
  std::size_t OffsetOf(Block block) const;

  std::vector<std::uint8_t> bytes_;
  const cbm::Drive* drive_;
  const image::ImageShape* shape_;
};

}  // namespace cbm
