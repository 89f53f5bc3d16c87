#pragma once
// The registry of layouts: every layout of a CP/M file system on a
// Commodore disk image that the file system knows, one DiskFormat each,
// side by side in Layouts.cpp. Everything that differs between them is in
// their values; the file system, the commands and the fuzz target take
// them from here and ask none of them for its name.

#include <span>

#include "image/Format.h"

namespace image {

// Every layout, in the order an image's layout is looked for: the first
// whose sizes and Tell take an image is its layout.
std::span<const DiskFormat* const> Layouts();

// C64 CP/M 2.2 on a 1541 disk (D64), the window's layout.
const DiskFormat& C64Format();

}  // namespace image
