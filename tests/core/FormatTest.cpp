#include "image/Format.h"

#include <gtest/gtest.h>

#include <set>

#include "C128Image.h"
#include "image/DirEntry.h"
#include "image/Geometry.h"

namespace {

// The sector map and the window's own unit addressing are computed apart;
// every byte of every unit must come out at the same place in both.
TEST(C64FormatTest, SectorMapAgreesWithBlockLocationForEveryUnit) {
  const image::DiskFormat& format = image::C64Format();
  image::TrackOffsetTable offsets{};
  image::FillTrackOffsets(offsets);
  ASSERT_EQ(format.SectorOffset.size(), 544u);
  for (int unit = 0; unit < format.Parameters.UnitCount; ++unit) {
    SCOPED_TRACE(unit);
    int covered = 0;
    for (const image::UnitPiece& piece :
         image::BlockLocation(unit, format.Parameters.ReservedTracks, offsets).Pieces()) {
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
  EXPECT_EQ(distinct.size(), format.SectorOffset.size());
  for (const std::int64_t offset : format.SectorOffset) {
    EXPECT_GE(offset, 10752);
    EXPECT_LT(offset, 174848);
    EXPECT_FALSE(offset >= 91392 && offset < 96256) << offset;  // track 18
    EXPECT_EQ(offset % 256, 0);
  }
  EXPECT_EQ(format.Parameters.DataUnits(), 134);
}

TEST(C64FormatTest, AcceptsTheFourD64Sizes) {
  const image::DiskFormat& format = image::C64Format();
  for (const std::size_t size : {174848u, 175531u, 196608u, 197376u}) EXPECT_TRUE(format.AcceptsSize(size)) << size;
  for (const std::size_t size : {0u, 174847u, 174849u, 196607u, 349696u})
    EXPECT_FALSE(format.AcceptsSize(size)) << size;
}

// The product's map and the tests' own placement of C128 sectors are
// computed apart; they must agree on every sector of both layouts.
TEST(C128FormatTest, SectorMapsAgreeWithTheTestsOwnPlacement) {
  struct Case {
    const image::DiskFormat& Format;
    int Sides;
    std::size_t Units;
    int UnitSize;
    int Entries;
    int ExtentMask;
    std::vector<std::size_t> Sizes;
  } const cases[] = {
      {image::C128Format(), 1, 170, 1024, 64, 0, {174848, 175531, 196608, 197376}},
      {image::C128DoubleSidedFormat(), 2, 170, 2048, 128, 1, {349696, 351062}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Format.Parameters.Name);
    const std::vector<std::size_t> places = testing_support::C128SectorPlaces({c.Sides});
    ASSERT_EQ(places.size(), 680u * static_cast<std::size_t>(c.Sides));
    ASSERT_EQ(c.Format.SectorOffset.size(), places.size());
    for (std::size_t n = 0; n < places.size(); ++n) {
      ASSERT_EQ(c.Format.SectorOffset[n], static_cast<std::int64_t>(places[n])) << "sector " << n;
    }
    const image::CpmParameters& p = c.Format.Parameters;
    EXPECT_EQ(static_cast<std::size_t>(p.UnitCount), c.Units);
    EXPECT_EQ(p.UnitSize, c.UnitSize);
    EXPECT_EQ(p.DirEntries, c.Entries);
    EXPECT_EQ(p.DirUnits * p.UnitSize, p.DirEntries * 32);
    EXPECT_EQ(p.ExtentMask, c.ExtentMask);
    EXPECT_EQ(p.DataUnits(), 168);
    EXPECT_TRUE(p.Cpm3);
    EXPECT_EQ(c.Format.ImageSizes, c.Sizes);
  }
  // The directory starts at track 1, sector 10; no sector is used twice.
  EXPECT_EQ(image::C128Format().SectorOffset.front(), 10 * 256);
  const auto& ds = image::C128DoubleSidedFormat().SectorOffset;
  EXPECT_EQ(std::set<std::int64_t>(ds.begin(), ds.end()).size(), ds.size());
  EXPECT_EQ(ds[680], 174848 + 10 * 256);  // the second side starts the same way
  EXPECT_FALSE(image::C64Format().Parameters.Cpm3);
}

TEST(C128FormatTest, SectorOrderGoesRoundEachTrackFiveAtATime) {
  EXPECT_EQ(image::C128SectorOrder(1),
            (std::vector<int>{10, 15, 20, 4, 9, 14, 19, 3, 8, 13, 18, 2, 7, 12, 17, 1, 6, 11, 16}));
  EXPECT_EQ(image::C128SectorOrder(18),
            (std::vector<int>{5, 10, 15, 1, 6, 11, 16, 2, 7, 12, 17, 3, 8, 13, 18, 4, 9, 14}));
  EXPECT_EQ(image::C128SectorOrder(35), (std::vector<int>{0, 5, 10, 15, 3, 8, 13, 1, 6, 11, 16, 4, 9, 14, 2, 7, 12}));
}

TEST(ImageTracksTest, D71ImagesStartTheirZonesAgainOnTheSecondSide) {
  EXPECT_EQ(image::ImageTrackCount(349696), 70);
  EXPECT_EQ(image::ImageTrackCount(351062), 70);
  EXPECT_EQ(image::ImageTrackCount(197376), 40);
  EXPECT_EQ(image::ImageTrackCount(174849), 0);
  EXPECT_EQ(image::SectorsOnImageTrack(349696, 36), 21);
  EXPECT_EQ(image::SectorsOnImageTrack(196608, 36), 17);
  EXPECT_EQ(image::SectorsOnImageTrack(349696, 53), 19);
  EXPECT_EQ(image::ImageTrackStart(349696, 36), 174848);
  EXPECT_EQ(image::ImageTrackStart(349696, 53), 174848 + 91392);
  EXPECT_EQ(image::ImageTrackStart(349696, 70) + 17 * 256, 349696);
  EXPECT_EQ(image::ImageTrackStart(196608, 40) + 17 * 256, 196608);
}

TEST(DirEntryTest, ReadsEveryFieldOfARawEntry) {
  const std::uint8_t raw[32] = {5, 'H', 'E', 'L', 'L', 'O', ' ', ' ', ' ', 'C' | 0x80, 'O', 'M' | 0x80, 3, 77, 2, 100,
                                2, 3,   0,   0,   0,   0,   0,   0,   0,   0,          0,   0,          0, 0,  0, 200};
  const image::DirEntryView entry(raw);
  EXPECT_EQ(entry.User(), 5);
  EXPECT_FALSE(entry.IsFree());
  EXPECT_EQ(entry.Name()[0], 'H');
  EXPECT_EQ(entry.Type()[0], 'C' | 0x80);
  EXPECT_TRUE(entry.Has(image::Attribute::ReadOnly));
  EXPECT_FALSE(entry.Has(image::Attribute::System));
  EXPECT_TRUE(entry.Has(image::Attribute::Archived));
  EXPECT_EQ(entry.Ex(), 3);
  EXPECT_EQ(entry.LastRecordBytes(), 77);
  EXPECT_EQ(entry.S2(), 2);
  EXPECT_EQ(entry.ExtentNumber(), 3 + 64);
  EXPECT_EQ(entry.Records(), 100);
  EXPECT_EQ(entry.Unit(0), 2);
  EXPECT_EQ(entry.Unit(1), 3);
  EXPECT_EQ(entry.Unit(15), 200);
  EXPECT_TRUE(image::DirEntryView(std::vector<std::uint8_t>(32, 0xE5).data()).IsFree());
}

TEST(DirEntryTest, WritesTheBytesItsFieldsName) {
  image::DirEntryBytes entry;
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
  const std::uint8_t expected[32] = {15, 'T', 'O', 'O', 'L', 'O', 'N', 'G', 'N', 'T', 'X' | 0x80, 'T', 6, 128, 2, 128,
                                     9,  8,   7,   0,   0,   0,   0,   0,   0,   0,   0,          0,   0, 0,   0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(entry.Bytes.begin(), entry.Bytes.end()),
            std::vector<std::uint8_t>(std::begin(expected), std::end(expected)));

  entry.Edit().SetName("A", "").Set(image::Attribute::System, false);
  EXPECT_EQ(std::string(entry.Bytes.begin() + 1, entry.Bytes.begin() + 12), "A          ");
  entry.Edit().Free();
  EXPECT_TRUE(entry.View().IsFree());
  EXPECT_EQ(entry.Bytes[31], 0xE5);
}

// CP/M 3's entries: stamps lie where cpmtools writes them (10 bytes for
// each of the three entries of a group from byte 1 on, the label's in bytes
// 24 to 31), the day low byte first.
TEST(DirEntryTest, ReadsAndWritesCpm3EntriesAtTheirBytes) {
  image::DirEntryBytes stamps;
  stamps.Bytes.fill(0xE5);
  stamps.Bytes[0] = 0x21;
  for (int place = 0; place < 3; ++place) {
    const auto day = static_cast<std::uint16_t>(0x1234 + place);
    stamps.Edit().SetStamps(place, {{day, 0x09, 0x03}, {static_cast<std::uint16_t>(day + 0x100), 0x23, 0x59}});
  }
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

  for (const std::uint8_t user : {16, 19, 31}) {
    image::DirEntryBytes password;
    password.Edit().SetUser(user);
    EXPECT_TRUE(password.View().IsPasswordEntry());
    EXPECT_EQ(password.View().PasswordUser(), user - 16);
  }
  for (const std::uint8_t user : {0, 15, 32, 0x21, 0xE5}) {
    image::DirEntryBytes other;
    other.Edit().SetUser(user);
    EXPECT_FALSE(other.View().IsPasswordEntry()) << int{user};
  }
}

}  // namespace
