// The marks of a fresh C128 CP/M disk: what the C128 looks for, and a CBM
// DOS header that leaves CBM DOS no free sector, outside the CP/M area.
#include "image/C128Disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "cpm/Disk.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes SectorAt(const Bytes& image, std::size_t offset) {
  return Bytes(image.begin() + static_cast<std::ptrdiff_t>(offset),
               image.begin() + static_cast<std::ptrdiff_t>(offset + 256));
}

TEST(C128DiskTest, MarksAreWhatTheC128AndCbmDosReadAndLieOutsideTheCpmArea) {
  struct Case {
    const image::DiskFormat& Format;
    std::size_t Size;
    std::vector<std::size_t> Maps;  // header sectors whose every allocation byte must be 0
  } const cases[] = {
      {image::C128Format(), 174848, {91392}},
      {image::C128Format(), 197376, {91392}},
      {image::C128DoubleSidedFormat(), 349696, {91392, 174848 + 91392}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    Bytes bytes(c.Size, 0x77);
    image::WriteC128Marks(bytes, c.Format);
    EXPECT_EQ(&cpm::DetectFormat(bytes), &c.Format);
    const bool doubleSided = c.Maps.size() == 2;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "CBM");
    EXPECT_EQ(bytes[255], doubleSided ? 0xFF : 0x77);

    const Bytes header = SectorAt(bytes, 91392);
    EXPECT_EQ(header[0], 18);
    EXPECT_EQ(header[1], 1);
    EXPECT_EQ(header[2], 'A');
    EXPECT_EQ(header[3], doubleSided ? 0x80 : 0x00);
    // 35 tracks of a free count and three bytes of free bits: none free.
    EXPECT_TRUE(std::all_of(header.begin() + 4, header.begin() + 0x90, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::string(header.begin() + 0x90, header.begin() + 0xAB),
              "CP/M PLUS\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0"
              "CP\xA0"
              "2A\xA0\xA0\xA0\xA0");
    // The free counts of the second side's tracks, and its map of free bits.
    EXPECT_TRUE(std::all_of(header.begin() + 0xAB, header.end(), [](std::uint8_t b) { return b == 0; }));
    if (doubleSided) {
      EXPECT_EQ(SectorAt(bytes, c.Maps[1]), Bytes(256, 0));
    }

    // Nothing of it lies in the CP/M area, which stays as it was.
    const std::set<std::int64_t> area(c.Format.SectorOffset.begin(), c.Format.SectorOffset.end());
    for (const std::size_t at : {std::size_t{0}, c.Maps.front(), c.Maps.back()}) {
      EXPECT_EQ(area.count(static_cast<std::int64_t>(at)), 0u) << at;
    }
    for (const std::int64_t offset : c.Format.SectorOffset) {
      ASSERT_EQ(SectorAt(bytes, static_cast<std::size_t>(offset)), Bytes(256, 0x77)) << offset;
    }
  }
  Bytes c64(174848, 0x77);
  image::WriteC128Marks(c64, image::C64Format());
  EXPECT_EQ(c64, Bytes(174848, 0x77));
}

}  // namespace
