#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "ImageBuilder.h"
#include "cpm/Disk.h"
#include "cpm/Files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(CpmDiskTest, TakesTheFourD64SizesAndRefusesEveryOtherSayingWhichItTakes) {
  for (const std::size_t size : {174848u, 175531u, 196608u, 197376u}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(cpm::DetectFormat(Bytes(size, 0xE5)).Parameters.Name, "c64");
  }
  const std::string sizes = " bytes, where a D64 image has 174848, 175531, 196608 or 197376 bytes";
  struct Case {
    std::size_t Size;
    std::string Message;
  } const cases[] = {
      {0, "not a D64 image: 0" + sizes},
      {174847, "not a D64 image: 174847" + sizes},
      {175530, "not a D64 image: 175530" + sizes},
      {197377, "not a D64 image: more than 197376" + sizes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    try {
      cpm::Disk::Load(Bytes(c.Size, 0xE5));
      ADD_FAILURE() << "taken";
    } catch (const cpm::ImageError& error) {
      EXPECT_EQ(error.what(), c.Message);
    }
    try {
      cpm::Disk::LoadDirectory(Bytes(std::min<std::size_t>(c.Size, 12800), 0xE5), c.Size);
      ADD_FAILURE() << "taken by its directory";
    } catch (const cpm::ImageError& error) {
      EXPECT_EQ(error.what(), c.Message);
    }
  }
  EXPECT_EQ(cpm::LongestImage(), 197376u);
}

TEST(CpmDiskTest, EntriesUnitsAndSectorsLieWhereTheLayoutPutsThem) {
  testing_support::ImageBuilder builder;
  builder.SetEntry(9, {4, "NINE", "DAT", 0, 1, {77}});
  builder.SetUnit(63, testing_support::PatternBytes(1024, 63));  // split over tracks 17 and 19
  Bytes bytes = builder.Bytes();
  bytes.resize(197376, 0x42);  // 40 tracks with error bytes
  bytes[image::D64TrackStart(40) + 16 * 256 + 255] = 0x99;
  const cpm::Disk disk = cpm::Disk::Load(bytes);

  EXPECT_EQ(disk.Entry(9).User(), 4);
  EXPECT_EQ(disk.Entry(9).Unit(0), 77);
  EXPECT_EQ(disk.Unit(63), builder.Unit(63));
  EXPECT_EQ(disk.Unit(0), Bytes(bytes.begin() + 10752, bytes.begin() + 10752 + 1024));

  EXPECT_EQ(disk.ImageTracks(), 40);
  const auto last = disk.Sector(40, 16);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->data(), disk.Bytes().data() + 196608 - 256);
  EXPECT_EQ(last->back(), 0x99);
  EXPECT_EQ(disk.Sector(18, 0)->data(), disk.Bytes().data() + 91392);
  EXPECT_FALSE(disk.Sector(41, 0));
  EXPECT_FALSE(disk.Sector(0, 0));
  EXPECT_FALSE(disk.Sector(18, 19));
  EXPECT_TRUE(disk.Sector(17, 20));
  EXPECT_FALSE(cpm::Disk::Load(Bytes(174848, 0)).Sector(36, 0));
}

// What a listing loads: the image as far as the end of its directory.
TEST(CpmDiskTest, ADiskOfOnlyItsDirectoryListsAsTheWholeDiskButHoldsNoFileData) {
  testing_support::ImageBuilder builder;
  builder.SetEntry(0, {0, "BIG", "DAT", 0, 128, testing_support::UnitNumbers(2, 16)});
  builder.SetEntry(1, {0, "BIG", "DAT", 1, 3, {18}});
  builder.SetEntry(63, {7, "LAST", "COM", 0, 8, {19, 200}, 0, 100});
  Bytes bytes = builder.Bytes();
  bytes.resize(196608, 0xE5);
  EXPECT_EQ(cpm::DirectoryEnd(), 10752u + 2048u);
  const cpm::Disk whole = cpm::Disk::Load(bytes);
  const cpm::Disk disk = cpm::Disk::LoadDirectory(Bytes(bytes.begin(), bytes.begin() + 20000), bytes.size());

  EXPECT_FALSE(disk.HoldsWholeImage());
  EXPECT_TRUE(whole.HoldsWholeImage());
  EXPECT_EQ(disk.ImageTracks(), 40);
  EXPECT_TRUE(disk.HasBootMark());
  const std::vector<cpm::File> files = cpm::Files(disk);
  const std::vector<cpm::File> wholeFiles = cpm::Files(whole);
  ASSERT_EQ(files.size(), 2u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].Name, wholeFiles[i].Name);
    EXPECT_EQ(files[i].Size, wholeFiles[i].Size);
    EXPECT_EQ(files[i].Units, wholeFiles[i].Units);
  }
  EXPECT_EQ(cpm::CountUnits(disk).Used, 18);
  EXPECT_EQ(disk.Unit(1), whole.Unit(1));  // the directory's own units
  EXPECT_THROW(disk.Unit(2), std::logic_error);
  EXPECT_THROW(disk.Sector(4, 0), std::logic_error);
  EXPECT_THROW(disk.Bytes(), std::logic_error);

  EXPECT_TRUE(cpm::Disk::LoadDirectory(bytes, bytes.size()).HoldsWholeImage());
  try {
    cpm::Disk::LoadDirectory(Bytes(bytes.begin(), bytes.begin() + 12799), bytes.size());
    ADD_FAILURE() << "taken without its whole directory";
  } catch (const cpm::ImageError& error) {
    EXPECT_STREQ(error.what(), "the image ends before its directory: 12799 of 196608 bytes read");
  }
}

TEST(CpmDiskTest, TellsWhetherTheBootMarkIsThere) {
  testing_support::ImageBuilder builder;
  EXPECT_TRUE(cpm::Disk::Load(builder.Bytes()).HasBootMark());
  EXPECT_FALSE(cpm::Disk::Load(builder.ClearBootMark().Bytes()).HasBootMark());
}

}  // namespace
