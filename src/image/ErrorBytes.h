#pragma once
// The error bytes some copies of a disk carry after its sectors: one byte
// for each 256-byte sector of the image, in the image's order, saying how
// the drive fared when it read that sector. 1 (and 0, which some copiers
// write) means the sector was read; any other code is the drive's error,
// and the sector's bytes in the image are not what the disk held.

#include <cstdint>
#include <optional>
#include <string>

namespace image {

inline constexpr std::uint8_t kSectorRead = 1;

// Whether the drive read the sector that carries `code`.
constexpr bool IsReadCode(std::uint8_t code) { return code == 0 || code == kSectorRead; }

// The number the drive's DOS gives the error of `code` (23 for code 5,
// "data checksum"), or nothing for a code that stands for none of them.
std::optional<int> DriveErrorNumber(std::uint8_t code);

// "23 data checksum", or "error code 12" for a code the drive has no
// error for.
std::string DriveErrorText(std::uint8_t code);

}  // namespace image
