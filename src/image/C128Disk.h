#pragma once
// What a C128 CP/M disk holds outside its CP/M area so that the C128 and
// CBM DOS take it as one: track 1, sector 0 begins with "CBM" (byte 255
// 0xFF on a double-sided disk), and track 18, sector 0 is a CBM DOS header
// whose allocation map gives every sector away, so that CBM DOS never
// writes over CP/M; on a 1571 disk the map of the second side, in its
// header and in track 53, sector 0, does the same.

#include <cstdint>
#include <span>

#include "image/Format.h"

namespace image {

// The CBM DOS header's fixed parts.
inline constexpr std::size_t kHeaderDosVersion = 0x02;  // 'A'
inline constexpr std::size_t kHeaderSides = 0x03;       // 0x80 on a double-sided disk
inline constexpr std::size_t kHeaderMap = 0x04;         // 35 tracks of 4 bytes: free sectors, their bits
inline constexpr std::size_t kHeaderName = 0x90;        // 16 bytes, padded with 0xA0
inline constexpr std::size_t kHeaderId = 0xA2;
inline constexpr std::size_t kHeaderDosType = 0xA5;
inline constexpr std::size_t kHeaderPaddedEnd = 0xAB;         // 0x90 to 0xAA: name, ID and DOS type, padded with 0xA0
inline constexpr std::size_t kHeaderSecondSideCounts = 0xDD;  // free sectors of tracks 36 to 70

// Writes the mark and the headers of a fresh C128 CP/M disk of `format`
// into `image`, a fresh image of a size the format takes; on a C64 format
// it writes nothing.
void WriteC128Marks(std::span<std::uint8_t> image, const DiskFormat& format);

}  // namespace image
