// What a fresh disk holds outside its CP/M area: the marks the C128 looks
// for, and CBM DOS headers that leave CBM DOS no free sector; every layout
// takes an image with its own marks as its own.
#include "image/C128Disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "TestLayouts.h"
#include "cpm/Disk.h"
#include "image/Layouts.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes SectorAt(const Bytes& image, std::size_t offset) {
  return Bytes(image.begin() + static_cast<std::ptrdiff_t>(offset),
               image.begin() + static_cast<std::ptrdiff_t>(offset + 256));
}

// Over an image of other bytes, what a layout writes outside its CP/M
// area makes the image its own, in every shape, and leaves the area alone.
TEST(C128DiskTest, EveryLayoutTakesTheMarksItWritesAsItsOwnAndTheyLieOutsideItsArea) {
  for (const testing_support::TestLayout& layout : testing_support::TestLayouts()) {
    const image::DiskFormat* format = image::FindFormat(layout.Name);
    ASSERT_NE(format, nullptr) << layout.Name;
    for (const image::ImageShape& shape : format->Shapes) {
      SCOPED_TRACE(std::string(format->Parameters.Name) + ", " + std::to_string(shape.Size()));
      Bytes bytes(shape.Size(), 0x77);
      if (format->WriteOutside != nullptr) format->WriteOutside(bytes);
      EXPECT_EQ(&image::DetectFormat(bytes), format);
      for (const std::int64_t offset : format->SectorOffset) {
        const auto at = bytes.begin() + offset;
        ASSERT_TRUE(std::all_of(at, at + format->Parameters.SectorSize, [](std::uint8_t b) { return b == 0x77; }))
            << offset;
      }
    }
  }
}

TEST(C128DiskTest, MarksOf1541And1571DisksAreWhatTheC128AndCbmDosRead) {
  struct Case {
    const char* Format;
    std::size_t Size;
    std::vector<std::size_t> Maps;  // header sectors whose every allocation byte must be 0
  } const cases[] = {
      {"c128", 174848, {91392}},
      {"c128", 197376, {91392}},
      {"c128-ds", 349696, {91392, 174848 + 91392}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    Bytes bytes(c.Size, 0x77);
    image::FindFormat(c.Format)->WriteOutside(bytes);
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
    const std::set<std::int64_t> area(image::FindFormat(c.Format)->SectorOffset.begin(),
                                      image::FindFormat(c.Format)->SectorOffset.end());
    for (const std::size_t at : {std::size_t{0}, c.Maps.front(), c.Maps.back()}) {
      EXPECT_EQ(area.count(static_cast<std::int64_t>(at)), 0u) << at;
    }
  }
}

}  // namespace
