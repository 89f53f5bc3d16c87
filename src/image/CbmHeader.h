#pragma once
// The CBM DOS header of a 1541 disk (track 18, sector 0: the DOS version,
// the allocation map, the disk's name) and the first sector of its CBM
// directory (track 18, sector 1), as far as the registry needs them to
// tell a C64 CP/M disk from a disk of the drive's own DOS.
//
// Every real C64 CP/M disk carries a CBM header named "CP/M DISK" whose
// map gives every block outside track 18 away, so that the drive's DOS
// never writes over CP/M; its CBM directory lists the boot file "CPM"
// (track 1, sector 0, in CP/M's reserved tracks) on a boot disk. A disk
// of the drive's DOS has a header of another name that leaves blocks
// outside track 18 free, or, when it is full, CBM files that start in
// the CP/M area. A disk without a header at all (no DOS version 'A') is
// a CP/M disk made without one.

#include <cstdint>
#include <span>
#include <string>

#include "image/Format.h"

namespace image {

// Track 18, sectors 0 and 1 of a D64 image: the header and the CBM
// directory's first sector, one piece.
inline constexpr ImagePiece kD64HeaderPiece{D64TrackStart(kHeaderTrack), 2 * kSectorSize};

// The name a C64 CP/M disk's CBM header gives it.
inline constexpr std::string_view kC64CpmDiskName = "CP/M DISK";

// What the header piece of a D64 image shows of the drive's DOS.
struct CbmPeek {
  bool Header = false;      // DOS version 'A' at byte 2
  std::string Name;         // printable, up to its padding
  int FreeBlocks = 0;       // outside track 18, as the drive's listing counts them
  bool DirectoryKnown = false;  // the header links to track 18, sector 1
  int Files = 0;            // in that first directory sector
  bool MoreFiles = false;   // the directory goes on past it
  bool FileInCpmArea = false;  // a file starts on a track CP/M keeps its data on
};
CbmPeek PeekCbmHeader(std::span<const std::uint8_t> piece);

// Whether a D64 image that its first sector shows to be a C64 CP/M disk
// (TellC64) is one by its CBM header (kD64HeaderPiece): refused, with
// what was found, where it is a disk of the drive's DOS.
Sighting TellC64Header(std::span<const std::uint8_t> piece);

// What a fresh C64 CP/M disk holds outside the CP/M area: the CBM header
// of a real one (every block outside track 18 in use) and an empty CBM
// directory.
void WriteC64Marks(std::span<std::uint8_t> image);

}  // namespace image
