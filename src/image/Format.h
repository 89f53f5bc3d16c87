#pragma once
// The layout of a CP/M file system on a disk image, as one value: the
// parameters CP/M works with (sector, unit and directory sizes, reserved
// tracks, units) and the map from each CP/M sector of the data area to the
// byte offset where the image holds it. The C64 CP/M 2.2 layout is the one
// the window knows; every constant of the window's view of the disk is
// derived from it. The C128's CP/M 3 layouts on 1541 (D64) and 1571 (D71)
// images are further values of the same kind.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace image {

// A D64 image stores the tracks of a 1541 disk one after another, 21, 19,
// 18 or 17 sectors of 256 bytes by zone.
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

// The tracks a D64 image of `size` bytes holds: 35 or 40 for the four
// sizes above (the error bytes follow the last track), 0 for any other.
constexpr int D64TrackCount(std::size_t size) {
  if (size == kD64Size35 || size == kD64Size35WithErrors) return 35;
  if (size == kD64Size40 || size == kD64Size40WithErrors) return 40;
  return 0;
}

// A D71 image stores both sides of a 1571 disk: tracks 1 to 35 of the
// first side as a D64 image does, then tracks 36 to 70 of the second in the
// same zones; some copies carry one error byte per sector after them.
inline constexpr int kTracksPerSide = 35;
inline constexpr std::size_t kD71Size = 2 * kD64Size35;                               // 349696
inline constexpr std::size_t kD71SizeWithErrors = kD71Size + kD71Size / kSectorSize;  // 351062

constexpr bool IsD71Size(std::size_t size) { return size == kD71Size || size == kD71SizeWithErrors; }

// The tracks an image of `size` bytes holds: 35 or 40 for a D64 image, 70
// for a D71 image, 0 for any other size.
constexpr int ImageTrackCount(std::size_t size) { return IsD71Size(size) ? 2 * kTracksPerSide : D64TrackCount(size); }

// The sectors of a 1-based track of an image of `size` bytes; a D71 image's
// second side starts its zones again, a 40-track D64 image's tracks 36 to
// 40 continue the last one.
constexpr int SectorsOnImageTrack(std::size_t size, int track) {
  return IsD71Size(size) && track > kTracksPerSide ? SectorsOnTrack(track - kTracksPerSide) : SectorsOnTrack(track);
}

// The byte offset of a 1-based track of an image of `size` bytes.
constexpr std::int64_t ImageTrackStart(std::size_t size, int track) {
  if (IsD71Size(size) && track > kTracksPerSide)
    return D64TrackStart(kTracksPerSide + 1) + D64TrackStart(track - kTracksPerSide);
  return D64TrackStart(track);
}

// Track 18 holds the CBM DOS header and directory; its sector 0 (on a
// 1571 disk track 53's too) the allocation map of the disk's sectors.
inline constexpr int kHeaderTrack = 18;

// What CP/M knows of a disk: its disk parameters.
struct CpmParameters {
  std::string_view Name;
  int SectorSize;       // bytes per CP/M sector
  int Tracks;           // image tracks the CP/M area spans
  int SkippedTrack;     // an image track CP/M leaves to the drive; 0 for none
  int SectorsPerTrack;  // CP/M sectors used on every track; 0 where every sector of the zone is
  int ReservedTracks;   // CP/M tracks before the directory
  int UnitSize;         // bytes per allocation unit
  int UnitCount;        // allocation units, the directory's included
  int DirEntries;       // 32-byte directory entries
  int DirUnits;         // units the directory fills, from unit 0 on
  int ExtentMask;       // logical 16 KB extents per directory entry, less one
  // CP/M 3 keeps a disk label, passwords and time stamps in directory
  // entries of their own; CP/M 2.2 knows only files and free entries.
  bool Cpm3 = false;

  constexpr int SectorsPerUnit() const { return UnitSize / SectorSize; }
  constexpr int DataUnits() const { return UnitCount - DirUnits; }
  constexpr int DirSectors() const { return DirEntries * 32 / SectorSize; }
  constexpr int EntriesPerSector() const { return SectorSize / 32; }
  constexpr int DataSectors() const { return UnitCount * SectorsPerUnit(); }
};

// C64 CP/M 2.2: 34 CP/M tracks of 17 sectors on D64 tracks 1 to 35 without
// track 18, the first 17 sectors of each; two reserved tracks; units of
// 1024 bytes; units 0 and 1 hold the 64 directory entries.
inline constexpr CpmParameters kC64Cpm{
    .Name = "c64",
    .SectorSize = kSectorSize,
    .Tracks = 35,
    .SkippedTrack = kHeaderTrack,
    .SectorsPerTrack = 17,
    .ReservedTracks = 2,
    .UnitSize = 1024,
    .UnitCount = 136,
    .DirEntries = 64,
    .DirUnits = 2,
    .ExtentMask = 0,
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

// C128 CP/M 3 on a 1541 disk: every sector of tracks 1 to 35, in the
// order C128SectorOrder gives, but the two boot sectors and the CBM
// header; units of 1024 bytes, the 64 directory entries in units 0 and 1,
// no reserved tracks.
inline constexpr CpmParameters kC128Cpm{
    .Name = "c128",
    .SectorSize = kSectorSize,
    .Tracks = kTracksPerSide,
    .SkippedTrack = 0,
    .SectorsPerTrack = 0,
    .ReservedTracks = 0,
    .UnitSize = 1024,
    .UnitCount = 170,
    .DirEntries = 64,
    .DirUnits = 2,
    .ExtentMask = 0,
    .Cpm3 = true,
};

// C128 CP/M 3 on a double-sided 1571 disk: both sides in the same order,
// units of 2048 bytes, the 128 directory entries in units 0 and 1, two
// logical extents per entry.
inline constexpr CpmParameters kC128DoubleSidedCpm{
    .Name = "c128-ds",
    .SectorSize = kSectorSize,
    .Tracks = 2 * kTracksPerSide,
    .SkippedTrack = 0,
    .SectorsPerTrack = 0,
    .ReservedTracks = 0,
    .UnitSize = 2048,
    .UnitCount = 170,
    .DirEntries = 128,
    .DirUnits = 2,
    .ExtentMask = 1,
    .Cpm3 = true,
};

// The C128 tells its CP/M disks by track 1, sector 0: it begins with
// "CBM", and its byte 255 is 0xFF on a double-sided disk.
inline constexpr std::string_view kC128Mark = "CBM";
inline constexpr std::size_t kC128SidesOffset = 255;
inline constexpr std::uint8_t kC128DoubleSided = 0xFF;

// C128 CP/M's sectors of one side's track `track` (1 to 35) in CP/M's
// order: going round the track five sectors at a time, sector (5 x n) mod
// the sectors of the track for n = 0, 1, ...; track 1 leaves out its boot
// sectors 0 and 5 and track 18 its sector 0, the CBM header.
std::vector<int> C128SectorOrder(int track);

// A layout with its sector map, built once.
struct DiskFormat {
  CpmParameters Parameters;
  // CP/M sector n of the data area (the directory's first sector is 0) ->
  // its byte offset in the image; DataSectors() of them.
  std::vector<std::int64_t> SectorOffset;
  // The image sizes this layout is found on.
  std::vector<std::size_t> ImageSizes;
  // The mark of a boot disk of this layout and where it lies in the image.
  std::string_view BootMark = kBootMark;
  std::size_t BootMarkOffset = kBootMarkOffset;

  // The byte offset of byte `offset` (0 to UnitSize - 1) of unit `unit`.
  std::int64_t UnitByteOffset(int unit, int offset) const {
    const int sector = unit * Parameters.SectorsPerUnit() + offset / Parameters.SectorSize;
    return SectorOffset[static_cast<std::size_t>(sector)] + offset % Parameters.SectorSize;
  }
  bool AcceptsSize(std::size_t size) const;
};

const DiskFormat& C64Format();
const DiskFormat& C128Format();
const DiskFormat& C128DoubleSidedFormat();

}  // namespace image
