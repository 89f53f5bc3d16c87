#pragma once
// The C128's CP/M disks as the C128 and CBM DOS see them, around CP/M: the
// order of C128 CP/M's sectors on the tracks of a 1541 or 1571 disk, the
// marks that tell its disks from others, and what a fresh disk holds
// outside its CP/M area so that the C128 and CBM DOS take it as one.
//
// A 1541 or 1571 disk is told by track 1, sector 0: it begins with "CBM",
// and its byte 255 is 0xFF on a double-sided disk. Track 18, sector 0 is a
// CBM DOS header whose allocation map gives every sector away, so that CBM
// DOS never writes over CP/M; on a 1571 disk the map of the second side, in
// that header and in track 53, sector 0, does the same.
//
// A 1581 disk is told by its CBM DOS header on track 40, sector 0, which
// names the disk "CP/M PLUS". Track 40's first half (sectors 0 to 19)
// holds that header, the two sectors of the allocation map (no sector
// free) and the CBM directory, and lies outside the CP/M area; real disks
// also keep a small CBM boot file there, which a fresh disk goes without.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "image/Format.h"

namespace image {

// A D71 image holds the tracks 1 to 35 of each side in turn, both in the
// zones of a D64 image.
inline constexpr int kTracksPerSide = 35;

// C128 CP/M's sectors of one side's track `track` (1 to 35) in CP/M's
// order: going round the track five sectors at a time, sector (5 x n) mod
// the sectors of the track for n = 0, 1, ...; track 1 leaves out its boot
// sectors 0 and 5 and track 18 its sector 0, the CBM header.
std::vector<int> C128SectorOrder(int track);

// Track 1, sector 0 of a C128 CP/M disk of a 1541 or 1571.
inline constexpr std::string_view kC128Mark = "CBM";
inline constexpr std::size_t kC128SidesOffset = 255;
inline constexpr std::uint8_t kC128DoubleSided = 0xFF;

// The CBM DOS header of a 1541 or 1571 disk, on track 18, sector 0.
inline constexpr std::size_t kHeaderDosVersion = 0x02;  // 'A'
inline constexpr std::size_t kHeaderSides = 0x03;       // 0x80 on a double-sided disk
inline constexpr std::size_t kHeaderMap = 0x04;         // 35 tracks of 4 bytes: free sectors, their bits
inline constexpr std::size_t kHeaderName = 0x90;        // 16 bytes, padded with 0xA0
inline constexpr std::size_t kHeaderId = 0xA2;
inline constexpr std::size_t kHeaderDosType = 0xA5;
inline constexpr std::size_t kHeaderPaddedEnd = 0xAB;         // 0x90 to 0xAA: name, ID and DOS type, padded with 0xA0
inline constexpr std::size_t kHeaderSecondSideCounts = 0xDD;  // free sectors of tracks 36 to 70

// A D81 image: the 80 tracks of a 1581 disk of 40 sectors each.
inline constexpr int kD81Tracks = 80;
inline constexpr int kD81SectorsPerTrack = 40;
inline constexpr int kD81SystemTrack = 40;
// The sectors of track 40 that CBM DOS keeps, from sector 0 on.
inline constexpr int kD81SystemSectors = 20;
inline constexpr std::int64_t kD81HeaderOffset =
    std::int64_t{kD81SystemTrack - 1} * kD81SectorsPerTrack * kSectorSize;  // 399360
// In the header: the DOS version of the 1581's format ('D'), and the
// disk's name, 16 bytes padded with 0xA0.
inline constexpr std::size_t kD81HeaderDosVersion = 0x02;
inline constexpr std::uint8_t kD81DosVersion = 'D';
inline constexpr std::size_t kD81HeaderName = 0x04;
// In the first sector of the allocation map (track 40, sector 1): the
// drive's auto-boot flag, 0x80 on a disk with a boot file.
inline constexpr std::size_t kD81AutoBootFlag = 0x07;
inline constexpr std::int64_t kD81AutoBootOffset = kD81HeaderOffset + kSectorSize + kD81AutoBootFlag;

// The name a C128 CP/M disk's CBM DOS header gives it.
inline constexpr std::string_view kCpmDiskName = "CP/M PLUS";

// Which layout of a D64 image its first sector (kFirstSector) shows: a C64
// CP/M disk is every one without the C128's mark; a single-sided C128 CP/M
// disk carries the mark without the double-sided byte, and one with it is
// refused.
Sighting TellC64(std::span<const std::uint8_t> firstSector);
Sighting TellC128(std::span<const std::uint8_t> firstSector);
// A D71 image is a double-sided C128 CP/M disk when its mark says so.
Sighting TellC128DoubleSided(std::span<const std::uint8_t> firstSector);
// A D81 image is a C128 CP/M disk when its header (kD81Header) names it
// "CP/M PLUS".
inline constexpr ImagePiece kD81Header{kD81HeaderOffset, kSectorSize};
Sighting TellC128On1581(std::span<const std::uint8_t> header);

// What a fresh C128 CP/M disk holds outside the CP/M area, written into a
// fresh image of zeros: of a 1541 (D64 of any size), of a 1571 (D71), of a
// 1581 (D81: the header and the maps, with no auto-boot flag as there is no
// boot file, and an empty CBM directory).
void WriteC128Marks(std::span<std::uint8_t> image);
void WriteC128DoubleSidedMarks(std::span<std::uint8_t> image);
void WriteC128On1581Marks(std::span<std::uint8_t> image);

}  // namespace image
