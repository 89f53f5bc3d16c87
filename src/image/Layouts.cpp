#include "image/Layouts.h"

#include <stdexcept>

#include "image/C128Disk.h"
#include "image/CbmHeader.h"

namespace image {

namespace {

// The tracks of a 1541 disk, 35 or 40 of them, by zone; a 1571 disk's
// second side starts the zones again.
std::vector<int> ZonedTracks(int tracks, int sides = 1) {
  std::vector<int> sectors;
  for (int side = 0; side < sides; ++side) {
    for (int track = 1; track <= tracks; ++track) sectors.push_back(SectorsOnTrack(track));
  }
  return sectors;
}

// A D64 image of 35 or 40 tracks, without and with error bytes.
std::vector<ImageShape> D64Shapes() {
  return {ImageShape(ZonedTracks(35)), ImageShape(ZonedTracks(35), true), ImageShape(ZonedTracks(40)),
          ImageShape(ZonedTracks(40), true)};
}

// A layout whose entries could not hold a logical extent, or whose sector
// map ends before its last unit, is no disk CP/M knows: a fault of the
// registry, found when it is built.
DiskFormat Checked(DiskFormat format) {
  const CpmParameters& p = format.Parameters;
  if (p.ExtentsPerEntry() < 1 || static_cast<int>(format.SectorOffset.size()) < p.DataSectors()) {
    throw std::logic_error("the layout " + std::string(p.Name) + " is no CP/M disk");
  }
  return format;
}

// C64 CP/M 2.2: 34 CP/M tracks of 17 sectors on D64 tracks 1 to 35 without
// track 18, the first 17 sectors of each; two reserved tracks; units of
// 1024 bytes; units 0 and 1 hold the 64 directory entries. Every D64
// image without the C128's mark is one, unless its CBM header shows a disk
// of the drive's own DOS (CbmHeader.h).
DiskFormat C64() {
  DiskFormat format{.Parameters = kC64Cpm,
                    .Disk = "a C64 CP/M disk of a 1541",
                    .ImageKind = "D64",
                    .Shapes = D64Shapes(),
                    .Tell = TellC64,
                    .TellPiece = kFirstSector,
                    .TellHeader = TellC64Header,
                    .HeaderPiece = kD64HeaderPiece,
                    .WriteOutside = WriteC64Marks};
  const CpmParameters& p = format.Parameters;
  for (int n = 0; n < p.DataSectors(); ++n) {
    const int cpmTrack = p.ReservedTracks + n / p.SectorsPerTrack;
    const int sector = n % p.SectorsPerTrack;
    format.SectorOffset.push_back(D64TrackStart(C64ImageTrack(cpmTrack)) + std::int64_t{sector} * p.SectorSize);
  }
  return Checked(std::move(format));
}

// The C128's CP/M 3 on 1541 and 1571 disks: each side's tracks 1 to 35 in
// turn, each in C128SectorOrder; the second side's track t is image track
// 35 + t. Units 0 and 1 hold the directory; no reserved tracks.
std::vector<std::int64_t> C128SectorMap(int sides) {
  std::vector<std::int64_t> offsets;
  for (int side = 0; side < sides; ++side) {
    const std::int64_t sideStart = side * D64TrackStart(kTracksPerSide + 1);
    for (int track = 1; track <= kTracksPerSide; ++track) {
      for (const int sector : C128SectorOrder(track)) {
        offsets.push_back(sideStart + D64TrackStart(track) + std::int64_t{sector} * kSectorSize);
      }
    }
  }
  return offsets;
}

// On a 1541 disk: every sector of tracks 1 to 35 but the two boot sectors
// and the CBM header, units of 1024 bytes, 64 directory entries. A 40-track
// image leaves tracks 36 to 40 alone.
DiskFormat C128() {
  return Checked({.Parameters = {.Name = "c128",
                                 .SectorSize = kSectorSize,
                                 .Tracks = kTracksPerSide,
                                 .SkippedTrack = 0,
                                 .SectorsPerTrack = 0,
                                 .ReservedTracks = 0,
                                 .UnitSize = 1024,
                                 .UnitCount = 170,
                                 .DirEntries = 64,
                                 .DirUnits = 2,
                                 .Cpm3 = true},
                  .Disk = "a C128 CP/M disk of a 1541",
                  .ImageKind = "D64",
                  .Shapes = D64Shapes(),
                  .SectorOffset = C128SectorMap(1),
                  .BootMark = kC128Mark,
                  .BootMarkOffset = 0,
                  .Tell = TellC128,
                  .TellPiece = kFirstSector,
                  .WriteOutside = WriteC128Marks});
}

// On a double-sided 1571 disk: both sides in the same order, units of 2048
// bytes, the 128 directory entries, two logical extents an entry.
DiskFormat C128DoubleSided() {
  return Checked(
      {.Parameters = {.Name = "c128-ds",
                      .SectorSize = kSectorSize,
                      .Tracks = 2 * kTracksPerSide,
                      .SkippedTrack = 0,
                      .SectorsPerTrack = 0,
                      .ReservedTracks = 0,
                      .UnitSize = 2048,
                      .UnitCount = 170,
                      .DirEntries = 128,
                      .DirUnits = 2,
                      .Cpm3 = true},
       .Disk = "a double-sided C128 CP/M disk of a 1571",
       .ImageKind = "D71",
       .Shapes = {ImageShape(ZonedTracks(kTracksPerSide, 2)), ImageShape(ZonedTracks(kTracksPerSide, 2), true)},
       .SectorOffset = C128SectorMap(2),
       .BootMark = kC128Mark,
       .BootMarkOffset = 0,
       .Tell = TellC128DoubleSided,
       .TellPiece = kFirstSector,
       .WriteOutside = WriteC128DoubleSidedMarks});
}

// The C128's CP/M 3 on a 1581 disk: sectors of 1024 bytes, five to a CP/M
// track of half a 1581 track, 159 CP/M tracks, no reserved track: the
// image's bytes in order but the first half of track 40, which CBM DOS
// keeps. Units of 2048 bytes, 397 of them (so unit numbers of two bytes),
// the 128 directory entries in units 0 and 1; the last CP/M sector is half
// a unit, which CP/M leaves unused.
std::vector<std::int64_t> C128On1581SectorMap() {
  constexpr int kCpmSectorSize = 1024;
  constexpr std::int64_t kImageBytes = std::int64_t{kD81Tracks} * kD81SectorsPerTrack * kSectorSize;
  constexpr std::int64_t kSystemBytes = std::int64_t{kD81SystemSectors} * kSectorSize;
  std::vector<std::int64_t> offsets;
  for (std::int64_t at = 0; at < kImageBytes; at += kCpmSectorSize) {
    if (at >= kD81HeaderOffset && at < kD81HeaderOffset + kSystemBytes) continue;
    offsets.push_back(at);
  }
  return offsets;
}

DiskFormat C128On1581() {
  const std::vector<int> tracks(kD81Tracks, kD81SectorsPerTrack);
  return Checked({.Parameters = {.Name = "c128-1581",
                                 .SectorSize = 1024,
                                 .Tracks = kD81Tracks,
                                 .SkippedTrack = 0,
                                 .SectorsPerTrack = 5,
                                 .ReservedTracks = 0,
                                 .UnitSize = 2048,
                                 .UnitCount = 397,
                                 .DirEntries = 128,
                                 .DirUnits = 2,
                                 .Cpm3 = true},
                  .Disk = "a C128 CP/M disk of a 1581",
                  .ImageKind = "D81",
                  .Shapes = {ImageShape(tracks), ImageShape(tracks, true)},
                  .SectorOffset = C128On1581SectorMap(),
                  .BootMark = "\x80",
                  .BootMarkOffset = static_cast<std::size_t>(kD81AutoBootOffset),
                  .Tell = TellC128On1581,
                  .TellPiece = kD81Header,
                  .WriteOutside = WriteC128On1581Marks});
}

}  // namespace

const DiskFormat& C64Format() {
  static const DiskFormat format = C64();
  return format;
}

std::span<const DiskFormat* const> Layouts() {
  static const DiskFormat c128 = C128();
  static const DiskFormat c128DoubleSided = C128DoubleSided();
  static const DiskFormat c128On1581 = C128On1581();
  static const DiskFormat* const layouts[] = {&C64Format(), &c128, &c128DoubleSided, &c128On1581};
  return layouts;
}

}  // namespace image
