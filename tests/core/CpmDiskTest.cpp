#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "D81Image.h"
#include "ImageBuilder.h"
#include "TestLayouts.h"
#include "cpm/Disk.h"
#include "cpm/Files.h"
#include "cpm/Write.h"
#include "image/C128Disk.h"
#include "image/Layouts.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(CpmDiskTest, TakesTheFourD64SizesAndRefusesEveryOtherSayingWhichItTakes) {
  for (const std::size_t size : {174848u, 175531u, 196608u, 197376u}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(image::DetectFormat(Bytes(size, 0xE5)).Parameters.Name, "c64");
  }
  const std::string sizes =
      " bytes, where a D64 image has 174848, 175531, 196608 or 197376 bytes, a D71 image 349696 or 351062 bytes "
      "and a D81 image 819200 or 822400 bytes";
  const std::string no = "not a D64, D71 or D81 image: ";
  struct Case {
    std::size_t Size;
    std::string Message;
  } const cases[] = {
      {0, no + "0" + sizes},           {174847, no + "174847" + sizes}, {175530, no + "175530" + sizes},
      {197377, no + "197377" + sizes}, {349697, no + "349697" + sizes}, {351063, no + "351063" + sizes},
      {819199, no + "819199" + sizes}, {822399, no + "822399" + sizes}, {822401, no + "more than 822400" + sizes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    try {
      cpm::Disk::Load(Bytes(c.Size, 0xE5));
      ADD_FAILURE() << "taken";
    } catch (const image::ImageError& error) {
      EXPECT_EQ(error.what(), c.Message);
    }
    // Told from the image's first bytes and its size, as a listing tells it.
    try {
      const Bytes start(std::min<std::size_t>(c.Size, 12800), 0xE5);
      image::DetectFormat(c.Size, image::TellPiecesIn(start));
      ADD_FAILURE() << "taken by its first bytes";
    } catch (const image::ImageError& error) {
      EXPECT_EQ(error.what(), c.Message);
    }
  }
  EXPECT_EQ(image::LongestImage(), 822400u);
}

// Track 1, sector 0 tells C128 disks from C64 ones and one side from two,
// and the CBM header on track 40 a D81 image of C128 CP/M from one of CBM
// DOS; what contradicts the image's size is refused, saying what was found
// and naming --format, which overrides every such guess.
TEST(CpmDiskTest, TellsTheLayoutFromTheSizeAndTheC128MarksAndRefusesContradictions) {
  const auto image = [](std::size_t size, std::string_view begin, std::uint8_t byte255) {
    Bytes bytes(size, 0xE5);
    std::copy(begin.begin(), begin.end(), bytes.begin());
    bytes[255] = byte255;
    return bytes;
  };
  // A D81 image whose header names the disk `name` (16 bytes, A0 after it).
  const auto d81 = [](std::size_t size, std::string_view name) {
    Bytes bytes(size, 0xE5);
    const Bytes half = testing_support::D81SystemHalf(true, true, [](std::size_t) -> std::uint8_t { return 0; });
    std::copy(half.begin(), half.end(), bytes.begin() + testing_support::kD81SystemStart);
    const auto at = bytes.begin() + testing_support::kD81SystemStart + 4;
    std::fill_n(at, 16, 0xA0);
    std::copy(name.begin(), name.end(), at);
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
      {d81(819200, "CP/M PLUS"), "c128-1581"},
      {d81(822400, "CP/M PLUS"), "c128-1581"},
      {d81(819200, "GAMES\x01"),
       "a D81 image, but the CBM DOS header on its track 40, sector 0 names the disk \"GAMES?\", not \"CP/M PLUS\" "
       "as that of a C128 CP/M disk does; --format c128-1581 reads it as one anyway"},
      {d81(819200, "CP/M PLUS 2"),
       "a D81 image, but the CBM DOS header on its track 40, sector 0 names the disk \"CP/M PLUS 2\", not \"CP/M "
       "PLUS\" as that of a C128 CP/M disk does; --format c128-1581 reads it as one anyway"},
      {d81(819200, ""),
       "a D81 image, but the CBM DOS header on its track 40, sector 0 names no disk, not \"CP/M PLUS\" as that of a "
       "C128 CP/M disk does; --format c128-1581 reads it as one anyway"},
      // The C128's mark of the other drives says nothing on a D81 image.
      {image(819200, "CBM", 0xFF),
       "a D81 image, but its track 40, sector 0 holds no CBM DOS header (byte 2 is 0xE5, not 0x44); --format "
       "c128-1581 reads it as a C128 CP/M disk anyway"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Found);
    try {
      EXPECT_EQ(image::DetectFormat(c.Image).Parameters.Name, c.Found);
    } catch (const image::ImageError& error) {
      EXPECT_EQ(error.what(), c.Found);
    }
    // --format takes any image of a size its layout has.
    for (const testing_support::TestLayout& layout : testing_support::TestLayouts()) {
      const image::DiskFormat* forced = image::FindFormat(layout.Name);
      ASSERT_NE(forced, nullptr);
      if (forced->AcceptsSize(c.Image.size())) {
        EXPECT_EQ(&cpm::Disk::Load(c.Image, forced).Format(), forced);
      }
    }
  }
  EXPECT_EQ(image::FormatNames(), (std::vector<std::string>{"c64", "c128", "c128-ds", "c128-1581"}));
  EXPECT_EQ(image::ImageKinds(), (std::vector<std::string>{"D64", "D71", "D81"}));
  EXPECT_EQ(image::FindFormat("c128-DS"), nullptr);
  try {
    cpm::Disk::Load(image(174848, "CBM", 0xFF), image::FindFormat("c128-ds"));
    ADD_FAILURE() << "taken";
  } catch (const image::ImageError& error) {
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
  EXPECT_FALSE(cpm::Disk::Load(bytes, image::FindFormat("c128-ds")).HasBootMark());
}

// A D81 image: 80 tracks of 40 sectors; its boot mark is the 1581's
// auto-boot flag in the first sector of the allocation map.
TEST(CpmDiskTest, AD81ImageHas80TracksOf40SectorsAndItsAutoBootFlagAsBootMark) {
  Bytes bytes(822400, 0xE5);
  const Bytes half = testing_support::D81SystemHalf(true, true, [](std::size_t) -> std::uint8_t { return 0; });
  std::copy(half.begin(), half.end(), bytes.begin() + testing_support::kD81SystemStart);
  bytes[79 * 40 * 256 + 39 * 256 + 255] = 0x80;  // track 80, sector 39, last byte
  bytes[819200] = 0x42;                          // the first error byte
  const cpm::Disk disk = cpm::Disk::Load(bytes);
  EXPECT_EQ(disk.Format().Parameters.Name, "c128-1581");
  EXPECT_EQ(disk.ImageTracks(), 80);
  EXPECT_EQ(disk.SectorsOnTrack(1), 40);
  EXPECT_EQ(disk.SectorsOnTrack(80), 40);
  EXPECT_EQ(disk.Sector(40, 0)->data(), disk.Bytes().data() + 399360);
  EXPECT_EQ(disk.Sector(80, 39)->back(), 0x80);
  EXPECT_FALSE(disk.Sector(80, 40));
  EXPECT_FALSE(disk.Sector(81, 0));
  EXPECT_TRUE(disk.HasBootMark());
  bytes[399360 + 256 + 7] = 0x00;
  EXPECT_FALSE(cpm::Disk::Load(bytes).HasBootMark());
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

// The pieces ListingPieces names, read one after another from `image`.
Bytes ListingBytes(const Bytes& image, const image::DiskFormat& format) {
  Bytes read;
  for (const image::ImagePiece& piece : cpm::ListingPieces(format)) {
    read.insert(read.end(), image.begin() + piece.Offset, image.begin() + piece.End());
  }
  return read;
}

// A disk of only its directory, made from the pieces a listing reads: what
// a listing keeps of it.
TEST(CpmDiskTest, ADiskOfOnlyItsDirectoryListsAsTheWholeDiskButHoldsNoFileData) {
  testing_support::ImageBuilder builder;
  builder.SetEntry(0, {0, "BIG", "DAT", 0, 128, testing_support::UnitNumbers(2, 16)});
  builder.SetEntry(1, {0, "BIG", "DAT", 1, 3, {18}});
  builder.SetEntry(63, {7, "LAST", "COM", 0, 8, {19, 200}, 0, 100});
  Bytes bytes = builder.Bytes();
  bytes.resize(196608, 0xE5);
  const cpm::Disk whole = cpm::Disk::Load(bytes);
  const cpm::Disk disk =
      cpm::Disk::FromListingPieces(ListingBytes(bytes, whole.Format()), bytes.size(), whole.Format());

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
}

// A listing tells the C128 layouts from an image's first bytes and its
// size: from the mark in the first sector, or on a D81 image from the CBM
// header in its middle, which those bytes must then reach; a disk of its
// listing pieces then lists the file.
TEST(CpmDiskTest, ADiskOfOnlyItsDirectoryTellsTheC128LayoutsFromTheirMarks) {
  for (const std::string name : {"c128", "c128-ds", "c128-1581"}) {
    const image::DiskFormat& format = *image::FindFormat(name);
    SCOPED_TRACE(name);
    const cpm::Disk empty = cpm::EmptyDisk(format, format.Shapes.front().Size());
    Bytes bytes(empty.Bytes().begin(), empty.Bytes().end());
    const bool wide = format.Parameters.UnitNumberBytes() == 2;
    const Bytes units = wide ? Bytes{2, 0, 3, 0} : Bytes{2, 3};
    image::DirEntryRef(bytes.data() + format.SectorOffset[0])
        .SetUser(0)
        .SetName("HELLO", "COM")
        .SetExtentNumber(0)
        .SetLastRecordBytes(0)
        .SetRecords(12)
        .SetUnits(units);
    // A D81's header lies beyond every layout's directory.
    const std::size_t needed = static_cast<std::size_t>(format.TellPiece.End());
    EXPECT_EQ(needed, wide ? 399360u + 256u : 256u);
    const Bytes start(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(needed));
    EXPECT_EQ(&image::DetectFormat(bytes.size(), image::TellPiecesIn(start)), &format);
    const cpm::Disk disk = cpm::Disk::FromListingPieces(ListingBytes(bytes, format), bytes.size(), format);
    EXPECT_FALSE(disk.HoldsWholeImage());
    EXPECT_EQ(&disk.Format(), &format);
    EXPECT_EQ(disk.HasBootMark(), name != "c128-1581");  // new writes no 1581 boot file
    const std::vector<cpm::File> files = cpm::Files(disk);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].Name.Qualified(), "0:HELLO.COM");
    EXPECT_EQ(files[0].Size, 12 * 128);
    EXPECT_EQ(files[0].Units, (std::vector<int>{2, 3}));
    if (wide) {
      // First bytes that end before the header show no layout of the size.
      const Bytes shortOfIt(bytes.begin(), bytes.begin() + 12800);
      EXPECT_THROW(image::DetectFormat(bytes.size(), image::TellPiecesIn(shortOfIt)), image::ImageError);
    }
  }
}

// What a listing reads of each layout: the piece that tells the layout
// (the first sector, or a D81's header), then the directory's sectors in
// CP/M's order (as the tests' own table places them), then the boot mark
// where it lies in neither (a D81's auto-boot flag); a disk of those pieces
// alone lists as the whole image does and serves no other byte.
TEST(CpmDiskTest, ADiskOfTheListingPiecesListsAsTheWholeImage) {
  for (const testing_support::TestLayout& layout : testing_support::TestLayouts()) {
    SCOPED_TRACE(layout.Name);
    const image::DiskFormat& format = *image::FindFormat(layout.Name);
    const bool d81 = layout.Name == "c128-1581";
    const std::vector<image::ImagePiece> pieces = cpm::ListingPieces(format);
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.front().Offset, d81 ? 399360 : 0);
    EXPECT_EQ(pieces.front().Size, 256u);
    std::size_t total = 0;
    for (const image::ImagePiece& piece : pieces) total += piece.Size;
    // The auto-boot flag is one byte of the map's first sector; a C64
    // disk is told by its CBM header and directory's first sector too.
    const std::size_t header = layout.Name == "c64" ? 512u : 0u;
    EXPECT_EQ(total, 256u + header + 32u * static_cast<std::size_t>(layout.DirEntries) + (d81 ? 1u : 0u));
    if (d81) {
      EXPECT_EQ(pieces.back().Offset, 399360 + 256 + 7);
      EXPECT_EQ(pieces.back().Size, 1u);
    }

    // Every slot a file of its own, its unit and its name its slot's; the
    // bytes around them each of their own, the layout's marks and its
    // boot mark in their places.
    Bytes bytes(layout.Sizes.back(), 0xE5);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    if (format.WriteOutside != nullptr) format.WriteOutside(bytes);
    std::copy(format.BootMark.begin(), format.BootMark.end(), bytes.begin() + format.BootMarkOffset);
    for (int slot = 0; slot < layout.DirEntries; ++slot) {
      const std::uint8_t unit[] = {static_cast<std::uint8_t>(2 + slot % 150)};
      image::DirEntryRef(testing_support::EntryBytes(layout, bytes, slot))
          .SetUser(static_cast<std::uint8_t>(slot % 16))
          .SetName("F" + std::to_string(slot), "DAT")
          .SetExtentNumber(0)
          .SetLastRecordBytes(0)
          .SetRecords(static_cast<std::uint8_t>(1 + slot))
          .SetUnits(unit);
    }
    Bytes read;
    for (const image::ImagePiece& piece : pieces) {
      read.insert(read.end(), bytes.begin() + piece.Offset, bytes.begin() + piece.End());
    }
    // After the first piece, the directory in CP/M's order.
    const std::vector<std::size_t> places = layout.AreaPlaces();
    for (std::size_t n = 0; n < static_cast<std::size_t>(layout.DirEntries) / 8; ++n) {
      ASSERT_TRUE(std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(places[n]),
                             bytes.begin() + static_cast<std::ptrdiff_t>(places[n] + 256),
                             read.begin() + static_cast<std::ptrdiff_t>(256 + header + 256 * n)))
          << n;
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
    EXPECT_THROW(cpm::Disk::FromListingPieces(read, bytes.size() + 1, format), image::ImageError);
  }
}

TEST(CpmDiskTest, TellsWhetherTheBootMarkIsThere) {
  testing_support::ImageBuilder builder;
  EXPECT_TRUE(cpm::Disk::Load(builder.Bytes()).HasBootMark());
  EXPECT_FALSE(cpm::Disk::Load(builder.ClearBootMark().Bytes()).HasBootMark());
}

}  // namespace
