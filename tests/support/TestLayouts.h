#pragma once
// The tests' table of layouts, one row each, written apart from the
// product's registry: a layout's name for --format, its image files and
// their tracks, the cpmtools disk definition of its flat images, where its
// CP/M area lies in an image, and the converters between a flat image and
// an image. A test that holds for every layout runs over this table; a new
// layout is a new row.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

struct TestLayout {
  std::string Name{};      // as --format names it
  std::string TestName{};  // as a test's name shows it
  std::string Suffix{};    // of its image files: ".d64"
  std::string DiskdefName{};
  std::string Diskdef{};  // the disk definition's text for cpmtools
  int BlockSize = 0;
  int DirEntries = 0;
  int Blocks = 0;  // every block, the directory's two included, as fsck.cpm counts them
  bool Cpm3 = false;
  // Every size of its image files: `new` makes the first, the last is the
  // largest (error bytes after the sectors).
  std::vector<std::size_t> Sizes{};
  // The sectors of each track of an image of the first size, as its drive
  // numbers them: track t at index t - 1.
  std::vector<int> SectorsOnTrack{};
  // Every 256 bytes of the CP/M area, directory first, in CP/M's order:
  // where an image holds them.
  std::vector<std::size_t> (*AreaPlaces)() = nullptr;
  // A flat image as cpmtools writes it (short meaning padded with 0xE5)
  // as an image of the first size that this layout is found in; into an
  // existing image, changing only the CP/M area; and the way back.
  std::vector<std::uint8_t> (*ToImage)(const std::vector<std::uint8_t>& flat) = nullptr;
  std::vector<std::uint8_t> (*FlatInto)(const std::vector<std::uint8_t>& flat,
                                        std::vector<std::uint8_t> image) = nullptr;
  std::vector<std::uint8_t> (*ToFlat)(const std::vector<std::uint8_t>& image) = nullptr;
  // An empty disk of `size` bytes as `new` writes it: the CP/M area 0xE5,
  // outside it what the drive and the C128 look for, every other byte 0.
  std::vector<std::uint8_t> (*FreshImage)(std::size_t size) = nullptr;
  // Makes an image of this layout show what the layouts of its size refuse
  // (null where nothing is refused), and what the refusal says.
  void (*Contradict)(std::vector<std::uint8_t>& image) = nullptr;
  std::string Refusal{};
  // The images `new` makes, by their tracks, the one it makes without
  // --tracks first; and whether `ls` finds the boot mark on them (the
  // C128's mark of a 1541 or 1571 disk, no C64 boot disk's, no 1581 boot
  // file's).
  std::vector<std::pair<int, std::size_t>> NewImages{};
  bool NewBootMark = false;
  // A file of about a third of the disk, and on a disk of two-byte unit
  // numbers one large enough to reach past unit 255.
  std::size_t LargeFile = 0;
  // The positioned reads (offset, bytes) `ls` makes of an image of the
  // first size, in their order: its first sector, then what tells the
  // layout, the directory and the boot mark, pieces close together in one.
  std::vector<std::pair<std::int64_t, std::size_t>> ListingReads{};

  std::size_t ImageSize() const { return Sizes.front(); }
  int DataUnits() const { return Blocks - 2; }
  // CP/M keeps unit numbers of two bytes on a disk of more than 256 blocks.
  bool WideUnitNumbers() const { return Blocks > 256; }
  // The offset of a track of an image of the first size.
  std::size_t TrackStart(int track) const;
};

// A failing test names its layout, not its bytes.
inline void PrintTo(const TestLayout& layout, std::ostream* out) { *out << layout.Name; }

// Every layout: c64, c128, c128-ds, c128-1581.
const std::vector<TestLayout>& TestLayouts();
const TestLayout& TestLayoutNamed(std::string_view name);
// The disk definitions of every layout, for cpmtools' `diskdefs`.
std::string AllDiskdefs();

// The bytes of an image outside the CP/M area, in image order.
std::vector<std::uint8_t> OutsideBytes(const TestLayout& layout, const std::vector<std::uint8_t>& image);
// Whether each byte of an image of `size` bytes lies in the CP/M area.
std::vector<bool> CpmArea(const TestLayout& layout, std::size_t size);
// Directory entry `slot` of an image, as 32 bytes to read or change.
std::uint8_t* EntryBytes(const TestLayout& layout, std::vector<std::uint8_t>& image, int slot);
// The bytes of unit `unit` as the image holds them.
std::vector<std::uint8_t> UnitBytes(const TestLayout& layout, const std::vector<std::uint8_t>& image, int unit);

}  // namespace testing_support
