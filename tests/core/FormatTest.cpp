#include "image/Format.h"

#include <gtest/gtest.h>

#include <set>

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

}  // namespace
