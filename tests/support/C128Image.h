#pragma once
// C128 CP/M images for the tests, built apart from the product's sector
// map: the CP/M area is the sequence of 256-byte sectors that, track by
// track, goes round each track five sectors at a time, without track 1
// sectors 0 and 5 and track 18 sector 0 (and on the second side of a 1571
// disk the same from track 36 on). cpmtools sees that sequence as a flat
// image of tracks of four sectors behind two dummy tracks: cpmtools 2.23
// crashes on a disk definition without a reserved track, and libdsk, which
// Debian's cpmtools reads images through, takes a definition of more than
// 43 tracks for two sides of half as many and so never reaches the last
// track of an odd count.
//
// Every byte outside the CP/M area gets a value of its own (OutsideByte),
// so that a write that touches one shows; track 1, sector 0 begins with
// "CBM" and its byte 255 is 0xFF on a double-sided disk.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

inline constexpr int kC128DummyTracks = 2;
inline constexpr std::size_t kC128DummyBytes = kC128DummyTracks * 1024;

struct C128Layout {
  int Sides = 1;  // 1: c128 on a D64 image; 2: c128-ds on a D71 image
  int BlockSize() const { return Sides == 1 ? 1024 : 2048; }
  int DirEntries() const { return Sides == 1 ? 64 : 128; }
  std::size_t ImageSize() const { return std::size_t{174848} * static_cast<std::size_t>(Sides); }
  // Logical sectors of the CP/M area: 680 a side.
  std::size_t Sectors() const { return std::size_t{680} * static_cast<std::size_t>(Sides); }
  // The cpmtools disk definition's name and text.
  std::string DiskdefName() const { return Sides == 1 ? "c128cpm" : "c128cpmds"; }
  std::string Diskdef() const;
};

// Where each logical sector lies in the image, in CP/M's order.
std::vector<std::size_t> C128SectorPlaces(const C128Layout& layout);
// The byte a fresh test image holds at `offset` outside the CP/M area.
std::uint8_t OutsideByte(std::size_t offset);

// A flat image as cpmtools writes it (dummy tracks first; short means
// padded with 0xE5) placed into an image; everything else as described.
std::vector<std::uint8_t> FlatToC128(const C128Layout& layout, const std::vector<std::uint8_t>& flat);
// The same into an existing image: only the CP/M area's sectors change.
std::vector<std::uint8_t> FlatIntoC128(const C128Layout& layout, const std::vector<std::uint8_t>& flat,
                                       std::vector<std::uint8_t> image);
// The reverse: the dummy tracks of 0xE5, then the logical sectors.
std::vector<std::uint8_t> C128ToFlat(const C128Layout& layout, const std::vector<std::uint8_t>& image);

// An empty disk of `size` bytes (174848 or 196608 on one side, 349696 on
// two) as `new` writes it: the CP/M area 0xE5; track 1, sector 0 begins
// with "CBM", byte 255 0xFF on two sides; track 18, sector 0 a CBM DOS
// header named "CP/M PLUS" whose map leaves no sector free, as is the map
// of the second side on track 53, sector 0; every other byte 0.
std::vector<std::uint8_t> C128FreshImage(const C128Layout& layout, std::size_t size);

}  // namespace testing_support
