#include "image/Format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "TestLayouts.h"
#include "c64reader/Geometry.h"
#include "cpm/Disk.h"
#include "image/C128Disk.h"
#include "image/DirEntry.h"
#include "image/Layouts.h"

namespace {

// The sector map and the window's own unit addressing are computed apart;
// every byte of every unit must come out at the same place in both.
TEST(C64FormatTest, SectorMapAgreesWithBlockLocationForEveryUnit) {
  const image::DiskFormat& format = image::C64Format();
  c64reader::TrackOffsetTable offsets{};
  c64reader::FillTrackOffsets(offsets);
  ASSERT_EQ(format.SectorOffset.size(), 544u);
  for (int unit = 0; unit < format.Parameters.UnitCount; ++unit) {
    SCOPED_TRACE(unit);
    int covered = 0;
    for (const c64reader::UnitPiece& piece :
         c64reader::BlockLocation(unit, format.Parameters.ReservedTracks, offsets).Pieces()) {
      EXPECT_EQ(piece.From, covered);
      for (int i = 0; i < piece.Size; i += 128) {
        EXPECT_EQ(format.UnitByteOffset(unit, piece.From + i), piece.Offset + i) << "byte " << piece.From + i;
      }
      covered += piece.Size;
    }
    EXPECT_EQ(covered, format.Parameters.UnitSize);
  }
}

TEST(C64FormatTest, SectorsAreDistinctInsideTracks3To35AndNeverOnTrack18) {
  const image::DiskFormat& format = image::C64Format();
  EXPECT_EQ(format.SectorOffset.front(), 10752);
  EXPECT_EQ(image::kC64DirectoryOffset, 10752);
  EXPECT_EQ(format.SectorOffset.back(), 170496 + 16 * 256);  // track 35, sector 16
  const std::set<std::int64_t> distinct(format.SectorOffset.begin(), format.SectorOffset.end());
  // Distinct starts, together with the check below that each is a multiple of 256, mean that no
  // two 256-byte sectors overlap.
  EXPECT_EQ(distinct.size(), format.SectorOffset.size());
  for (const std::int64_t offset : format.SectorOffset) {
    EXPECT_GE(offset, 10752);
    EXPECT_LT(offset, 174848);
    // Track 18 has 19 sectors: 91392 + 19 * 256 = 96256, where track 19 starts.
    EXPECT_FALSE(offset >= 91392 && offset < 96256) << offset;  // track 18
    EXPECT_EQ(offset % 256, 0);
  }
  EXPECT_EQ(format.Parameters.DataUnits(), 134);
}

TEST(C64FormatTest, AcceptsTheFourD64Sizes) {
  const image::DiskFormat& format = image::C64Format();
  // 35 tracks hold 683 sectors and 40 tracks hold 768. Each length is accepted bare or with one
  // more byte for each sector: 174848 + 683 = 175531 and 196608 + 768 = 197376.
  for (const std::size_t size : {174848u, 175531u, 196608u, 197376u}) EXPECT_TRUE(format.AcceptsSize(size)) << size;
  // Sizes one byte off are refused, and so is 349696, the length of a two-sided image, which
  // belongs to another format.
  for (const std::size_t size : {0u, 174847u, 174849u, 196607u, 349696u})
    EXPECT_FALSE(format.AcceptsSize(size)) << size;
}

// The tests of every layout run over the tests' own table: it must hold a
// row for each layout of the registry and no row the registry lacks, each
// with a name of its own in the tests' output.
TEST(FormatTest, TheTestsTableNamesEveryLayoutOfTheRegistry) {
  std::vector<std::string> registry;
  for (const image::DiskFormat* format : image::Layouts()) registry.emplace_back(format->Parameters.Name);
  std::vector<std::string> table;
  std::set<std::string> testNames;
  for (const testing_support::TestLayout& layout : testing_support::TestLayouts()) {
    table.push_back(layout.Name);
    EXPECT_TRUE(testNames.insert(layout.TestName).second) << layout.TestName;
  }
  std::sort(registry.begin(), registry.end());
  std::sort(table.begin(), table.end());
  EXPECT_EQ(table, registry);
}

// The product's maps and the tests' own placement of the sectors of every
// layout (TestLayouts.h) are computed apart; they must agree on every byte
// of the CP/M area, and the parameters on what the tests know of a layout.
TEST(FormatTest, SectorMapsAgreeWithTheTestsOwnPlacementForEveryLayout) {
  ASSERT_EQ(image::Layouts().size(), testing_support::TestLayouts().size());
  for (const testing_support::TestLayout& layout : testing_support::TestLayouts()) {
    SCOPED_TRACE(layout.Name);
    const image::DiskFormat* format = image::FindFormat(layout.Name);
    ASSERT_NE(format, nullptr);
    const image::CpmParameters& p = format->Parameters;
    const std::vector<std::size_t> places = layout.AreaPlaces();
    const auto perSector = static_cast<std::size_t>(p.SectorSize / 256);
    ASSERT_EQ(format->SectorOffset.size() * perSector, places.size());
    for (std::size_t n = 0; n < places.size(); ++n) {
      ASSERT_EQ(format->SectorOffset[n / perSector] + static_cast<std::int64_t>(n % perSector * 256),
                static_cast<std::int64_t>(places[n]))
          << "256 bytes " << n;
    }
    EXPECT_EQ(p.UnitSize, layout.BlockSize);
    EXPECT_EQ(p.UnitCount, layout.Blocks);
    EXPECT_EQ(p.DirEntries, layout.DirEntries);
    EXPECT_EQ(p.DirUnits * p.UnitSize, p.DirEntries * 32);
    EXPECT_EQ(p.Cpm3, layout.Cpm3);
    EXPECT_EQ(p.UnitNumberBytes(), layout.WideUnitNumbers() ? 2 : 1);
    EXPECT_EQ(format->ImageSizes(), layout.Sizes);
    EXPECT_EQ(format->Shapes.front().SectorsOnTrack(), layout.SectorsOnTrack);
    const std::set<std::int64_t> distinct(format->SectorOffset.begin(), format->SectorOffset.end());
    EXPECT_EQ(distinct.size(), format->SectorOffset.size());
  }
}

// CP/M's extent mask follows from the unit size and the width of a unit
// number: 16 KB an entry but on the 1571's 2 KB units of one byte.
TEST(FormatTest, ExtentsAnEntryAndTheWidthOfAUnitNumberFollowFromTheParameters) {
  struct Case {
    const char* Name;
    int Width, UnitsPerEntry, ExtentMask, DataUnits;
  } const cases[] = {
      {"c64", 1, 16, 0, 134}, {"c128", 1, 16, 0, 168}, {"c128-ds", 1, 16, 1, 168}, {"c128-1581", 2, 8, 0, 395}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const image::CpmParameters& p = image::FindFormat(c.Name)->Parameters;
    EXPECT_EQ(p.UnitNumberBytes(), c.Width);
    EXPECT_EQ(p.UnitsPerEntry(), c.UnitsPerEntry);
    EXPECT_EQ(p.ExtentMask(), c.ExtentMask);
    EXPECT_EQ(p.DataUnits(), c.DataUnits);
  }
  image::CpmParameters p = image::kC64Cpm;
  p.UnitCount = 256;  // unit 255 the highest: still one byte
  EXPECT_EQ(p.UnitNumberBytes(), 1);
  p.UnitCount = 257;
  p.UnitSize = 4096;
  EXPECT_EQ(p.UnitNumberBytes(), 2);
  EXPECT_EQ(p.ExtentMask(), 1);
}

TEST(C128FormatTest, SectorOrderGoesRoundEachTrackFiveAtATime) {
  EXPECT_EQ(image::C128SectorOrder(1),
            (std::vector<int>{10, 15, 20, 4, 9, 14, 19, 3, 8, 13, 18, 2, 7, 12, 17, 1, 6, 11, 16}));
  EXPECT_EQ(image::C128SectorOrder(18),
            (std::vector<int>{5, 10, 15, 1, 6, 11, 16, 2, 7, 12, 17, 3, 8, 13, 18, 4, 9, 14}));
  EXPECT_EQ(image::C128SectorOrder(35), (std::vector<int>{0, 5, 10, 15, 3, 8, 13, 1, 6, 11, 16, 4, 9, 14, 2, 7, 12}));
  // The directory starts at track 1, sector 10; the second side the same way.
  EXPECT_EQ(image::FindFormat("c128")->SectorOffset.front(), 10 * 256);
  EXPECT_EQ(image::FindFormat("c128-ds")->SectorOffset[680], 174848 + 10 * 256);
}

// The D81 layout: the image's bytes in 1 KB sectors, the first half of
// track 40 left out; the last CP/M sector is half a unit.
TEST(C128FormatTest, The1581LayoutLeavesOutTheFirstHalfOfTrack40) {
  const image::DiskFormat& format = *image::FindFormat("c128-1581");
  const auto& map = format.SectorOffset;
  ASSERT_EQ(map.size(), 795u);
  EXPECT_EQ(map[0], 0);
  EXPECT_EQ(map[389], 398336);
  EXPECT_EQ(map[390], 404480);
  EXPECT_EQ(map.back(), 819200 - 1024);
  EXPECT_EQ(format.Parameters.DataSectors(), 794);
  EXPECT_EQ(format.UnitByteOffset(194, 2047), 399359);         // the last byte before track 40
  EXPECT_EQ(format.UnitByteOffset(195, 1500), 404480 + 1500);  // the first unit after its first half
  EXPECT_EQ(format.UnitByteOffset(396, 2047), 819200 - 1024 - 1);
  // The directory's 16 sectors fill the first 4096 bytes.
  EXPECT_EQ(map[static_cast<std::size_t>(format.Parameters.DirSectors()) - 1] + format.Parameters.SectorSize, 4096);
}

TEST(ImageTracksTest, EveryShapeNumbersItsOwnTracks) {
  const auto& ds = image::FindFormat("c128-ds")->Shapes;
  EXPECT_EQ(ds[0].Tracks(), 70);
  EXPECT_EQ(ds[1].Size(), 351062u);
  EXPECT_EQ(ds[0].SectorsOnTrack()[35], 21);  // track 36
  EXPECT_EQ(ds[0].SectorsOnTrack()[52], 19);  // track 53
  EXPECT_EQ(ds[0].TrackStart(36), 174848);
  EXPECT_EQ(ds[0].TrackStart(53), 174848 + 91392);
  EXPECT_EQ(ds[0].TrackStart(71), 349696);
  const auto& d64 = image::C64Format().Shapes;
  EXPECT_EQ(d64[2].Tracks(), 40);
  EXPECT_EQ(d64[2].SectorsOnTrack()[35], 17);
  EXPECT_EQ(d64[3].TrackStart(40) + 17 * 256, 196608);
  EXPECT_EQ(d64[3].Size(), 197376u);
  const auto& d81 = image::FindFormat("c128-1581")->Shapes;
  EXPECT_EQ(d81[0].TrackStart(40), 399360);
  EXPECT_EQ(d81[1].Size(), 822400u);
  EXPECT_EQ(image::C64Format().ShapeOf(174849), nullptr);
}

TEST(DirEntryTest, ReadsEveryFieldOfARawEntry) {
  // The high bits of the type's letters carry the attributes: set on the first for read-only,
  // clear on the second for system, set on the third for archived.
  const std::uint8_t raw[32] = {5, 'H', 'E', 'L', 'L', 'O', ' ', ' ', ' ', 'C' | 0x80, 'O', 'M' | 0x80, 3, 77, 2, 100,
                                2, 3,   0,   0,   0,   0,   0,   0,   0,   0,          0,   0,          0, 0,  0, 200};
  const image::DirEntryView entry(raw);
  EXPECT_EQ(entry.User(), 5);
  EXPECT_FALSE(entry.IsFree());
  EXPECT_EQ(entry.Name()[0], 'H');
  // The type comes back with its attribute bit still in it; a caller that wants the plain letter
  // must mask it off.
  EXPECT_EQ(entry.Type()[0], 'C' | 0x80);
  EXPECT_TRUE(entry.Has(image::Attribute::ReadOnly));
  EXPECT_FALSE(entry.Has(image::Attribute::System));
  EXPECT_TRUE(entry.Has(image::Attribute::Archived));
  EXPECT_EQ(entry.Ex(), 3);
  EXPECT_EQ(entry.LastRecordBytes(), 77);
  EXPECT_EQ(entry.S2(), 2);
  // S2 counts groups of 32 extents: 2 * 32 + 3 = 67.
  EXPECT_EQ(entry.ExtentNumber(), 3 + 64);
  EXPECT_EQ(entry.Records(), 100);
  EXPECT_EQ(entry.Unit(0), 2);
  EXPECT_EQ(entry.Unit(1), 3);
  EXPECT_EQ(entry.Unit(15), 200);
  EXPECT_TRUE(image::DirEntryView(std::vector<std::uint8_t>(32, 0xE5).data()).IsFree());
}

TEST(DirEntryTest, WritesTheBytesItsFieldsName) {
  image::DirEntryBytes entry;
  // A filler that appears nowhere in the expected bytes, so a byte the setters fail to write shows
  // up, such as the places after the three units, which must become 0.
  entry.Bytes.fill(0x77);
  const std::uint8_t units[] = {9, 8, 7};
  entry.Edit()
      .SetUser(15)
      .SetName("TOOLONGNAME", "TXTX")
      .Set(image::Attribute::System, true)
      .SetExtentNumber(70)
      .SetLastRecordBytes(128)
      .SetRecords(128)
      .SetUnits(units);
  // The name is cut to 8 characters and the type to 3. Extent 70 is split into 6 in byte 12 and 2
  // in byte 14, since 70 = 2 * 32 + 6.
  const std::uint8_t expected[32] = {15, 'T', 'O', 'O', 'L', 'O', 'N', 'G', 'N', 'T', 'X' | 0x80, 'T', 6, 128, 2, 128,
                                     9,  8,   7,   0,   0,   0,   0,   0,   0,   0,   0,          0,   0, 0,   0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(entry.Bytes.begin(), entry.Bytes.end()),
            std::vector<std::uint8_t>(std::begin(expected), std::end(expected)));

  entry.Edit().SetName("A", "").Set(image::Attribute::System, false);
  // The name and type fields are padded with spaces, and the comparison also proves that no
  // attribute bit is left in them.
  EXPECT_EQ(std::string(entry.Bytes.begin() + 1, entry.Bytes.begin() + 12), "A          ");
  entry.Edit().Free();
  EXPECT_TRUE(entry.View().IsFree());
  EXPECT_EQ(entry.Bytes[31], 0xE5);
}

// With more than 256 units a unit number takes two bytes, low byte first.
TEST(DirEntryTest, ReadsAndWritesUnitNumbersOfOneOrTwoBytes) {
  image::DirEntryBytes entry;
  // Byte 17 breaks the rising pattern, so the first wide number is 0x0110: low byte 0x10, high
  // byte 0x01.
  for (int i = 0; i < 16; ++i) entry.Bytes[16 + i] = static_cast<std::uint8_t>(i == 1 ? 0x01 : 0x10 + i);
  const image::UnitList narrow = entry.View().UnitsOf(1);
  ASSERT_EQ(narrow.Count, 16);
  EXPECT_EQ(narrow.Items[0], 0x10);
  EXPECT_EQ(narrow.Items[15], 0x1F);
  const image::UnitList wide = entry.View().UnitsOf(2);
  ASSERT_EQ(wide.Count, 8);
  EXPECT_EQ(wide.Items[0], 0x0110);
  EXPECT_EQ(wide.Items[7], 0x1F1E);
  EXPECT_EQ(entry.View().UnitAt(3, 2), 0x1716);

  // The order matters: 396 is 0x018C and puts 0x01 in byte 17, which the last call, writing place
  // 1 at one byte a number, then overwrites with 0x99.
  entry.Edit().SetUnitAt(0, 396, 2).SetUnitAt(7, 0xABCD, 2).SetUnitAt(1, 0x99, 1);
  EXPECT_EQ(entry.Bytes[16], 396 & 0xFF);
  EXPECT_EQ(entry.Bytes[17], 0x99);  // the byte of place 1 at one byte a number
  EXPECT_EQ(entry.Bytes[30], 0xCD);
  EXPECT_EQ(entry.Bytes[31], 0xAB);
  // Puts the high byte of 396 back before the two-byte read.
  entry.Bytes[17] = 396 >> 8;
  EXPECT_EQ(entry.View().UnitAt(0, 2), 396);
}

// CP/M 3's entries: stamps lie where cpmtools writes them (10 bytes for
// each of the three entries of a group from byte 1 on, the label's in bytes
// 24 to 31), the day low byte first.
TEST(DirEntryTest, ReadsAndWritesCpm3EntriesAtTheirBytes) {
  image::DirEntryBytes stamps;
  // The filler shows that a stamp pair writes only 8 of its 10 bytes; the last two of each group
  // must stay 0xE5.
  stamps.Bytes.fill(0xE5);
  stamps.Bytes[0] = 0x21;
  for (int place = 0; place < 3; ++place) {
    const auto day = static_cast<std::uint16_t>(0x1234 + place);
    stamps.Edit().SetStamps(place, {{day, 0x09, 0x03}, {static_cast<std::uint16_t>(day + 0x100), 0x23, 0x59}});
  }
  // Groups begin at bytes 1, 11 and 21. Place 1 has day 0x1235, stored as 0x35, 0x12, and its
  // second stamp is 0x100 days later, stored as 0x35, 0x13.
  const std::uint8_t expected[32] = {0x21, 0x34, 0x12, 0x09, 0x03, 0x34, 0x13, 0x23, 0x59, 0xE5, 0xE5,
                                     0x35, 0x12, 0x09, 0x03, 0x35, 0x13, 0x23, 0x59, 0xE5, 0xE5, 0x36,
                                     0x12, 0x09, 0x03, 0x36, 0x13, 0x23, 0x59, 0xE5, 0xE5, 0xE5};
  EXPECT_EQ(std::vector<std::uint8_t>(stamps.Bytes.begin(), stamps.Bytes.end()),
            std::vector<std::uint8_t>(std::begin(expected), std::end(expected)));
  EXPECT_TRUE(stamps.View().IsTimeStamps());
  EXPECT_EQ(stamps.View().StampsOf(1).First, (image::Stamp{0x1235, 0x09, 0x03}));
  EXPECT_EQ(stamps.View().StampsOf(2).Update, (image::Stamp{0x1336, 0x23, 0x59}));

  image::DirEntryBytes label;
  label.Edit().SetUser(0x20).SetName("MY DISK", "").SetLabelStamps({{1, 0, 0}, {0x45E0, 0x12, 0x34}});
  label.Bytes[12] = 0x61;
  EXPECT_TRUE(label.View().IsLabel());
  EXPECT_EQ(label.View().Mode(), 0x61);
  EXPECT_EQ(label.View().LabelStamps().First, (image::Stamp{1, 0, 0}));
  EXPECT_EQ(std::vector<std::uint8_t>(label.Bytes.begin() + 24, label.Bytes.end()),
            (std::vector<std::uint8_t>{1, 0, 0, 0, 0xE0, 0x45, 0x12, 0x34}));

  // User bytes 16 to 31 mark a password entry for user 0 to 15, so 19 stands for user 3.
  for (const std::uint8_t user : {16, 19, 31}) {
    image::DirEntryBytes password;
    password.Edit().SetUser(user);
    EXPECT_TRUE(password.View().IsPasswordEntry());
    EXPECT_EQ(password.View().PasswordUser(), user - 16);
  }
  // Both neighbours of that range, 15 and 32 (the label), are tried, as are the time stamp mark
  // 0x21 and the free mark 0xE5.
  for (const std::uint8_t user : {0, 15, 32, 0x21, 0xE5}) {
    image::DirEntryBytes other;
    other.Edit().SetUser(user);
    EXPECT_FALSE(other.View().IsPasswordEntry()) << int{user};
  }
}

}  // namespace
