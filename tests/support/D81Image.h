#pragma once
// C128 CP/M images of a 1581 (D81) for the tests, built apart from the
// product's sector map. A D81 image holds 80 tracks of 40 sectors of 256
// bytes, one after another. CP/M sees every byte of it in order but the
// first half of track 40 (bytes 399,360 to 404,479: the CBM header, its
// allocation map and directory), the directory at byte 0. cpmtools reads
// that CP/M area as a flat image of tracks of five 1024-byte sectors
// behind one dummy track (cpmtools 2.23 crashes on a definition without a
// reserved track): 160 tracks, an even count, since libdsk, which Debian's
// cpmtools reads images through, never reaches the last track of an odd
// count.
//
// Every byte outside the CP/M area gets a value of its own (OutsideByte),
// but the header and the two map sectors, which hold what a real disk
// holds there: the disk named "CP/M PLUS", no free sector, the auto-boot
// flag set.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

inline constexpr std::size_t kD81Size = 819200;
inline constexpr std::size_t kD81SizeWithErrors = 822400;
inline constexpr std::size_t kD81DummyBytes = 5 * 1024;
inline constexpr std::size_t kD81SystemStart = 399360;  // track 40, sector 0
inline constexpr std::size_t kD81SystemEnd = 404480;    // track 40, sector 20

// The cpmtools disk definition's name and text.
inline constexpr const char* kD81DiskdefName = "c128cpm1581";
std::string D81Diskdef();

// Where each 256 bytes of the CP/M area lie in the image, in CP/M's order.
std::vector<std::size_t> D81SectorPlaces();

// Track 40's first half as a real C128 CP/M disk holds its first four
// sectors (header, the two map sectors with the auto-boot flag `autoBoot`,
// an empty CBM directory when `emptyDirectory`); the rest as `rest` gives it,
// by offset in the image.
std::vector<std::uint8_t> D81SystemHalf(bool autoBoot, bool emptyDirectory, std::uint8_t (*rest)(std::size_t));

// An empty disk of `size` bytes (kD81Size) as `new` writes it: the CP/M
// area 0xE5, track 40's first four sectors as D81SystemHalf gives them
// without the auto-boot flag (there is no boot file) and with an empty CBM
// directory, every other byte 0.
std::vector<std::uint8_t> D81FreshImage(std::size_t size);

// A flat image as cpmtools writes it (the dummy track first; short means
// padded with 0xE5) placed into an image; everything else as described.
std::vector<std::uint8_t> FlatToD81(const std::vector<std::uint8_t>& flat);
// The same into an existing image: only the CP/M area changes.
std::vector<std::uint8_t> FlatIntoD81(const std::vector<std::uint8_t>& flat, std::vector<std::uint8_t> image);
// The reverse: the dummy track of 0xE5, then the CP/M area.
std::vector<std::uint8_t> D81ToFlat(const std::vector<std::uint8_t>& image);

}  // namespace testing_support
