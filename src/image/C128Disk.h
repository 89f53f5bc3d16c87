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

// Writes the mark and the headers of a fresh C128 CP/M disk of `format`
// into `image`, a fresh image of a size the format takes; on a C64 format
// it writes nothing.
void WriteC128Marks(std::span<std::uint8_t> image, const DiskFormat& format);

}  // namespace image
