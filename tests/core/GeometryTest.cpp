#include "c64reader/Geometry.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace {

c64reader::TrackOffsetTable FilledOffsets() {
  c64reader::TrackOffsetTable offsets{};
  offsets.fill(-7);
  c64reader::FillTrackOffsets(offsets);
  return offsets;
}

TEST(TrackOffsetsTest, TracksStartWhereTheZoneTableSaysAndEndAt196608) {
  const auto offsets = FilledOffsets();
  const std::pair<int, std::int32_t> telling[] = {
      {1, 0},       {2, 5376},    {3, 10752},   {4, 16128},   {17, 86016},  {18, 91392},  {19, 96256},
      {24, 120576}, {25, 125440}, {30, 148480}, {31, 153088}, {35, 170496}, {36, 174848}, {40, 192256},
  };
  for (const auto& [track, offset] : telling) {
    SCOPED_TRACE(track);
    EXPECT_EQ(offsets[track - 1], offset);
    EXPECT_EQ(c64reader::TrackOffset(offsets, track), offset);
  }
  // A 40-track image ends where a 41st track would start.
  EXPECT_EQ(offsets[39] + 17 * 256, 196608);
  for (const int outside : {0, -1, 41, 1000}) {
    SCOPED_TRACE(outside);
    EXPECT_EQ(c64reader::TrackOffset(offsets, outside), -1);
  }
}

struct PlaceCase {
  int unit;
  int track;
  int sector;
  std::int64_t address;
  int firstPart;
  int continuationTrack;  // 0 when the unit fits on its track
  std::int64_t continuationOffset;
};

TEST(BlockLocationTest, WorkedValuesAndEdgesWithTwoReservedTracks) {
  const auto offsets = FilledOffsets();
  const PlaceCase cases[] = {
      {0, 3, 0, 10752, 1024, 0, -1},      {1, 3, 4, 11776, 1024, 0, -1},       {2, 3, 8, 12800, 1024, 0, -1},
      {3, 3, 12, 13824, 1024, 0, -1},     {4, 3, 16, 14848, 256, 4, 16128},     // 256/768
      {5, 4, 3, 16896, 1024, 0, -1},      {8, 4, 15, 19968, 512, 5, 21504},     // 512/512
      {12, 5, 14, 25088, 768, 6, 26880},                                        // 768/256
      {17, 7, 0, 32256, 1024, 0, -1},                                           // four tracks on: sector 0 again
      {34, 11, 0, 53760, 1024, 0, -1},    {63, 17, 14, 89600, 768, 19, 96256},  // continuation skips track 18
      {64, 19, 1, 96512, 1024, 0, -1},                                          // logical track 18 moves up
      {135, 35, 13, 173824, 1024, 0, -1},                                       // last unit of a 35-track disk
      {156, 40, 12, 195328, 1024, 0, -1},                                       // last unit wholly in the table
      {157, 40, 16, 196352, 256, 41, -1},                                       // its rest would be on track 41
      {158, 41, 3, -1, 1024, 0, -1},      {255, 64, 0, -1, 1024, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit);
    const c64reader::BlockPlace place = c64reader::BlockLocation(c.unit, 2, offsets);
    EXPECT_EQ(place.Track, c.track);
    EXPECT_EQ(place.Sector, c.sector);
    EXPECT_EQ(place.Address, c.address);
    EXPECT_EQ(place.FirstPart, c.firstPart);
    if (c.continuationTrack != 0) {
      EXPECT_EQ(place.ContinuationTrack, c.continuationTrack);
      EXPECT_EQ(place.ContinuationOffset, c.continuationOffset);
    }
    // The pieces a caller reads or writes: the whole unit at its address, or
    // the first part there and the rest at the continuation track's start.
    std::vector<std::tuple<std::int64_t, int, int>> pieces;
    for (const c64reader::UnitPiece& piece : place.Pieces()) pieces.emplace_back(piece.Offset, piece.Size, piece.From);
    std::vector<std::tuple<std::int64_t, int, int>> expected = {{c.address, c.firstPart, 0}};
    if (c.firstPart < 1024) expected.emplace_back(c.continuationOffset, 1024 - c.firstPart, c.firstPart);
    EXPECT_EQ(pieces, expected);
    // Units 0 to 156 lie wholly within the 40 tracks of the table.
    EXPECT_EQ(place.IsInsideTheTable(), c.unit <= 156);
  }
}

TEST(BlockLocationTest, ConsecutiveUnitsStartAtTheSectorSequenceAndSplitAtTheLastThree) {
  const auto offsets = FilledOffsets();
  const int sectors[] = {0, 4, 8, 12, 16, 3, 7, 11, 15, 2, 6, 10, 14, 1, 5, 9, 13, 0};
  for (int u = 0; u < 18; ++u) {
    SCOPED_TRACE(u);
    const c64reader::BlockPlace place = c64reader::BlockLocation(u, 2, offsets);
    EXPECT_EQ(place.Sector, sectors[u]);
    const int expectedFirst = sectors[u] == 14 ? 768 : sectors[u] == 15 ? 512 : sectors[u] == 16 ? 256 : 1024;
    EXPECT_EQ(place.FirstPart, expectedFirst);
  }
  // Unit 17 is four CP/M tracks after unit 0.
  EXPECT_EQ(c64reader::BlockLocation(17, 2, offsets).Track, 7);
}

TEST(BlockLocationTest, ReservedTracksMoveTheDataArea) {
  const auto offsets = FilledOffsets();
  EXPECT_EQ(c64reader::BlockLocation(0, 0, offsets).Address, 0);
  EXPECT_EQ(c64reader::BlockLocation(0, 1, offsets).Address, 5376);
  // With 16 reserved tracks, unit 4 starts on track 17 at sector 16 and
  // continues on track 19.
  const c64reader::BlockPlace place = c64reader::BlockLocation(4, 16, offsets);
  EXPECT_EQ(place.Track, 17);
  EXPECT_EQ(place.ContinuationTrack, 19);
  EXPECT_EQ(place.ContinuationOffset, 96256);
  // With 17 reserved tracks the data area would start on track 18: it starts on 19.
  EXPECT_EQ(c64reader::BlockLocation(0, 17, offsets).Track, 19);
}

// Every sector of the unit, as (image track, CP/M sector).
std::vector<std::pair<int, int>> SectorsOf(const c64reader::BlockPlace& place) {
  std::vector<std::pair<int, int>> out;
  const int firstSectors = place.FirstPart / 256;
  for (int i = 0; i < firstSectors; ++i) out.emplace_back(place.Track, place.Sector + i);
  for (int i = 0; i < 4 - firstSectors; ++i) out.emplace_back(place.ContinuationTrack, i);
  return out;
}

TEST(BlockLocationTest, Units0To135CoverTracks3To35WithoutTrack18EachSectorOnce) {
  const auto offsets = FilledOffsets();
  std::map<std::pair<int, int>, int> owner;
  for (int u = 0; u <= 135; ++u) {
    SCOPED_TRACE(u);
    const c64reader::BlockPlace place = c64reader::BlockLocation(u, 2, offsets);
    for (const auto& [track, sector] : SectorsOf(place)) {
      EXPECT_NE(track, 18);
      EXPECT_GE(sector, 0);
      EXPECT_LE(sector, 16);
      const auto [it, inserted] = owner.emplace(std::make_pair(track, sector), u);
      EXPECT_TRUE(inserted) << "track " << track << " sector " << sector << " also in unit " << it->second;
    }
    // The address agrees with the track table for the first sector.
    EXPECT_EQ(place.Address, offsets[place.Track - 1] + 256 * place.Sector);
  }
  std::set<std::pair<int, int>> expected;
  for (int track = 3; track <= 35; ++track) {
    if (track == 18) continue;
    for (int sector = 0; sector < 17; ++sector) expected.emplace(track, sector);
  }
  EXPECT_EQ(owner.size(), 544u);
  std::set<std::pair<int, int>> covered;
  for (const auto& [key, unit] : owner) covered.insert(key);
  EXPECT_EQ(covered, expected);
}

}  // namespace
