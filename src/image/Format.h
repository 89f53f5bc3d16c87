#pragma once
// The layout of a CP/M file system on a disk image, as one value: the
// parameters CP/M works with (sector, unit and directory sizes, reserved
// tracks, units) and the map from each CP/M sector of the data area to the
// byte offset where the image holds it. The C64 CP/M 2.2 layout is the one
// the window knows; every constant of the window's view of the disk is
// derived from it.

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
inline constexpr std::size_t kD64Size35 = D64TrackStart(36);                            // 174848
inline constexpr std::size_t kD64Size35WithErrors = kD64Size35 + kD64Size35 / kSectorSize;  // 175531
inline constexpr std::size_t kD64Size40 = D64TrackStart(41);                            // 196608
inline constexpr std::size_t kD64Size40WithErrors = kD64Size40 + kD64Size40 / kSectorSize;  // 197376

// The tracks a D64 image of `size` bytes holds: 35 or 40 for the four
// sizes above (the error bytes follow the last track), 0 for any other.
constexpr int D64TrackCount(std::size_t size) {
  if (size == kD64Size35 || size == kD64Size35WithErrors) return 35;
  if (size == kD64Size40 || size == kD64Size40WithErrors) return 40;
  return 0;
}

// What CP/M knows of a disk: its disk parameters.
struct CpmParameters {
  std::string_view Name;
  int SectorSize;       // bytes per CP/M sector
  int Tracks;           // image tracks the CP/M area spans
  int SkippedTrack;     // an image track CP/M leaves to the drive; 0 for none
  int SectorsPerTrack;  // CP/M sectors used on every track
  int ReservedTracks;   // CP/M tracks before the directory
  int UnitSize;         // bytes per allocation unit
  int UnitCount;        // allocation units, the directory's included
  int DirEntries;       // 32-byte directory entries
  int DirUnits;         // units the directory fills, from unit 0 on
  int ExtentMask;       // logical 16 KB extents per directory entry, less one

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
    .SkippedTrack = 18,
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

// A layout with its sector map, built once.
struct DiskFormat {
  CpmParameters Parameters;
  // CP/M sector n of the data area (the directory's first sector is 0) ->
  // its byte offset in the image; DataSectors() of them.
  std::vector<std::int64_t> SectorOffset;
  // The image sizes this layout is found on.
  std::vector<std::size_t> ImageSizes;

  // The byte offset of byte `offset` (0 to UnitSize - 1) of unit `unit`.
  std::int64_t UnitByteOffset(int unit, int offset) const {
    const int sector = unit * Parameters.SectorsPerUnit() + offset / Parameters.SectorSize;
    return SectorOffset[static_cast<std::size_t>(sector)] + offset % Parameters.SectorSize;
  }
  bool AcceptsSize(std::size_t size) const;
};

const DiskFormat& C64Format();

}  // namespace image
