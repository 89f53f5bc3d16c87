#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "C128Image.h"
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
  const std::string sizes =
      " bytes, where a D64 image has 174848, 175531, 196608 or 197376 bytes and a D71 image 349696 or 351062 bytes";
  struct Case {
    std::size_t Size;
    std::string Message;
  } const cases[] = {
      {0, "not a D64 or D71 image: 0" + sizes},           {174847, "not a D64 or D71 image: 174847" + sizes},
      {175530, "not a D64 or D71 image: 175530" + sizes}, {197377, "not a D64 or D71 image: 197377" + sizes},
      {349697, "not a D64 or D71 image: 349697" + sizes}, {351063, "not a D64 or D71 image: more than 351062" + sizes},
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
  EXPECT_EQ(cpm::LongestImage(), 351062u);
}

// Track 1, sector 0 tells C128 disks from C64 ones and one side from two;
// what contradicts the image's size is refused, saying what was found and
// naming --format, which overrides every such guess.
TEST(CpmDiskTest, TellsTheLayoutFromTheSizeAndTheC128MarkAndRefusesContradictions) {
  const auto image = [](std::size_t size, std::string_view begin, std::uint8_t byte255) {
    Bytes bytes(size, 0xE5);
    std::copy(begin.begin(), begin.end(), bytes.begin());
    bytes[255] = byte255;
    return bytes;
  };
  struct Case {
    Bytes Image;
    std::string Found;  // the layout, or the start of the message
  } const cases[] = {
      {image(174848, "", 0xFF), "c64"},
      {image(197376, "CBX", 0x00), "c64"},
      {image(174848, "CBM", 0x00), "c128"},
      {image(175531, "CBM", 0xFE), "c128"},
      {image(196608, "CBM", 0x00), "c128"},
      {image(349696, "CBM", 0xFF), "c128-ds"},
      {image(351062, "CBM", 0xFF), "c128-ds"},
      {image(174848, "CBM", 0xFF),
       "a D64 image holds one side, but its track 1, sector 0 marks a double-sided C128 CP/M disk (\"CBM\", byte 255 "
       "0xFF); --format c128 reads it as a single-sided one, --format c64 as a C64 CP/M disk"},
      {image(349696, "", 0xFF),
       "a D71 image, but its track 1, sector 0 does not begin with \"CBM\", the mark of a C128 CP/M disk; --format "
       "c128-ds reads it as one anyway"},
      {image(351062, "CBM", 0x00),
       "a D71 image, but its track 1, sector 0 marks a single-sided C128 CP/M disk (byte 255 is 0x00, not 0xFF); "
       "--format c128-ds reads it as a double-sided one anyway"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Found);
    try {
      EXPECT_EQ(cpm::DetectFormat(c.Image).Parameters.Name, c.Found);
    } catch (const cpm::ImageError& error) {
      EXPECT_EQ(error.what(), c.Found);
    }
    // --format takes any image of a size its layout has.
    for (const std::string& name : cpm::FormatNames()) {
      const image::DiskFormat* forced = cpm::FindFormat(name);
      ASSERT_NE(forced, nullptr);
      if (forced->AcceptsSize(c.Image.size())) {
        EXPECT_EQ(&cpm::Disk::Load(c.Image, forced).Format(), forced);
      }
    }
  }
  EXPECT_EQ(cpm::FormatNames(), (std::vector<std::string>{"c64", "c128", "c128-ds"}));
  EXPECT_EQ(cpm::FindFormat("c128-DS"), nullptr);
  try {
    cpm::Disk::Load(image(174848, "CBM", 0xFF), cpm::FindFormat("c128-ds"));
    ADD_FAILURE() << "taken";
  } catch (const cpm::ImageError& error) {
    EXPECT_STREQ(error.what(), "174848 bytes is no size of a c128-ds image, which has 349696 or 351062 bytes");
  }
}

TEST(CpmDiskTest, TheSecondSideOfAD71ImageHasItsOwnZones) {
  Bytes bytes(351062, 0xE5);
  std::copy_n("CBM", 3, bytes.begin());
  bytes[255] = 0xFF;
  bytes[174848 + 20 * 256] = 0x36;  // track 36, sector 20
  bytes[349696 - 1] = 0x70;         // track 70, sector 16, last byte
  const cpm::Disk disk = cpm::Disk::Load(bytes);
  EXPECT_EQ(disk.ImageTracks(), 70);
  EXPECT_EQ(disk.SectorsOnTrack(36), 21);
  EXPECT_EQ(disk.SectorsOnTrack(70), 17);
  EXPECT_EQ(disk.Sector(36, 20)->front(), 0x36);
  EXPECT_EQ(disk.Sector(70, 16)->back(), 0x70);
  EXPECT_FALSE(disk.Sector(70, 17));
  EXPECT_FALSE(disk.Sector(71, 0));
  EXPECT_TRUE(disk.HasBootMark());
  bytes[1] = 'X';
  EXPECT_FALSE(cpm::Disk::Load(bytes, &image::C128DoubleSidedFormat()).HasBootMark());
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

// A listing of a C128 disk reads only the start of the image too: its
// layout is told from the mark in its first sector and its size.
TEST(CpmDiskTest, ADiskOfOnlyItsDirectoryTellsTheC128LayoutsFromTheirFirstSector) {
  for (const image::DiskFormat* format : {&image::C128Format(), &image::C128DoubleSidedFormat()}) {
    SCOPED_TRACE(format->Parameters.Name);
    Bytes bytes(format->ImageSizes.front(), 0xE5);
    std::copy(image::kC128Mark.begin(), image::kC128Mark.end(), bytes.begin());
    bytes[image::kC128SidesOffset] = format == &image::C128DoubleSidedFormat() ? image::kC128DoubleSided : 0;
    const std::uint8_t units[] = {2, 3};
    image::DirEntryRef(bytes.data() + format->SectorOffset[0])
        .SetUser(0)
        .SetName("HELLO", "COM")
        .SetExtentNumber(0)
        .SetLastRecordBytes(0)
        .SetRecords(12)
        .SetUnits(units);
    const cpm::Disk disk =
        cpm::Disk::LoadDirectory(Bytes(bytes.begin(), bytes.begin() + cpm::DirectoryEnd()), bytes.size());
    EXPECT_FALSE(disk.HoldsWholeImage());
    EXPECT_EQ(&disk.Format(), format);
    EXPECT_TRUE(disk.HasBootMark());
    const std::vector<cpm::File> files = cpm::Files(disk);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].Name.Qualified(), "0:HELLO.COM");
    EXPECT_EQ(files[0].Size, 12 * 128);
    EXPECT_EQ(files[0].Units, (std::vector<int>{2, 3}));
  }
}

// What a listing reads of each layout: the first sector, then the
// directory's sectors in CP/M's order (for the C128 layouts as the tests'
// own sector map places them); a disk of those pieces alone lists as the
// whole image does and serves no other byte.
TEST(CpmDiskTest, ADiskOfTheListingPiecesListsAsTheWholeImage) {
  struct Case {
    const image::DiskFormat* Format;
    std::vector<std::int64_t> Directory;  // the directory's sectors
  };
  std::vector<Case> cases = {{&image::C64Format(), {}}};
  for (int sector = 0; sector < 8; ++sector) cases[0].Directory.push_back(10752 + 256 * sector);
  for (const int sides : {1, 2}) {
    const testing_support::C128Layout layout{sides};
    const std::vector<std::size_t> places = testing_support::C128SectorPlaces(layout);
    cases.push_back({sides == 1 ? &image::C128Format() : &image::C128DoubleSidedFormat(),
                     {places.begin(), places.begin() + layout.DirEntries() / 8}});
  }
  for (const Case& c : cases) {
    const image::DiskFormat& format = *c.Format;
    SCOPED_TRACE(format.Parameters.Name);
    const std::vector<cpm::ImagePiece> pieces = cpm::ListingPieces(format);
    ASSERT_EQ(pieces.size(), 1 + c.Directory.size());
    EXPECT_EQ(pieces[0].Offset, 0);
    EXPECT_EQ(pieces[0].Size, 256u);
    for (std::size_t i = 0; i < c.Directory.size(); ++i) {
      EXPECT_EQ(pieces[i + 1].Offset, c.Directory[i]) << i;
      EXPECT_EQ(pieces[i + 1].Size, 256u);
    }

    // Every slot a file of its own, its unit and its name its slot's.
    Bytes bytes(format.ImageSizes.back(), 0xE5);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    if (format.Parameters.Cpm3) {
      std::copy(image::kC128Mark.begin(), image::kC128Mark.end(), bytes.begin());
      bytes[image::kC128SidesOffset] = &format == &image::C128DoubleSidedFormat() ? image::kC128DoubleSided : 0;
    } else {
      std::copy(image::kBootMark.begin(), image::kBootMark.end(), bytes.begin() + image::kBootMarkOffset);
    }
    for (int slot = 0; slot < format.Parameters.DirEntries; ++slot) {
      const std::uint8_t unit[] = {static_cast<std::uint8_t>(2 + slot % 150)};
      image::DirEntryRef(bytes.data() + format.SectorOffset[static_cast<std::size_t>(slot / 8)] + 32 * (slot % 8))
          .SetUser(static_cast<std::uint8_t>(slot % 16))
          .SetName("F" + std::to_string(slot), "DAT")
          .SetExtentNumber(0)
          .SetLastRecordBytes(0)
          .SetRecords(static_cast<std::uint8_t>(1 + slot))
          .SetUnits(unit);
    }
    Bytes read;
    for (const cpm::ImagePiece& piece : pieces) {
      read.insert(read.end(), bytes.begin() + piece.Offset,
                  bytes.begin() + piece.Offset + static_cast<std::ptrdiff_t>(piece.Size));
    }
    const cpm::Disk whole = cpm::Disk::Load(bytes, &format);
    const cpm::Disk disk = cpm::Disk::FromListingPieces(read, bytes.size(), format);
    EXPECT_FALSE(disk.HoldsWholeImage());
    EXPECT_EQ(disk.HasBootMark(), whole.HasBootMark());
    EXPECT_TRUE(disk.HasBootMark());
    for (int slot = 0; slot < disk.Slots(); ++slot) {
      ASSERT_TRUE(std::ranges::equal(disk.Entry(slot).Bytes(), whole.Entry(slot).Bytes())) << slot;
    }
    const std::vector<cpm::File> files = cpm::Files(disk);
    const std::vector<cpm::File> wholeFiles = cpm::Files(whole);
    ASSERT_EQ(files.size(), static_cast<std::size_t>(format.Parameters.DirEntries));
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(files[i].Name, wholeFiles[i].Name);
      EXPECT_EQ(files[i].Size, wholeFiles[i].Size);
      EXPECT_EQ(files[i].Units, wholeFiles[i].Units);
    }
    for (int unit = 0; unit < format.Parameters.DirUnits; ++unit) EXPECT_EQ(disk.Unit(unit), whole.Unit(unit));
    EXPECT_THROW(disk.Unit(format.Parameters.DirUnits), std::logic_error);
    EXPECT_THROW(disk.Sector(2, 0), std::logic_error);
    EXPECT_THROW(cpm::Disk::FromListingPieces(Bytes(read.size() - 1), bytes.size(), format), std::invalid_argument);
    EXPECT_THROW(cpm::Disk::FromListingPieces(read, bytes.size() + 1, format), cpm::ImageError);
  }
}

TEST(CpmDiskTest, TellsWhetherTheBootMarkIsThere) {
  testing_support::ImageBuilder builder;
  EXPECT_TRUE(cpm::Disk::Load(builder.Bytes()).HasBootMark());
  EXPECT_FALSE(cpm::Disk::Load(builder.ClearBootMark().Bytes()).HasBootMark());
}

}  // namespace
