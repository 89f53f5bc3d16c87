// The oracle's own converters and commands: if these were wrong, every test
// that asks cpmtools would judge the wrong bytes.
#include "CpmOracle.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "C128Image.h"
#include "D81Image.h"
#include "ImageBuilder.h"
#include "TestLayouts.h"
#include "c64reader/Geometry.h"

namespace {

using testing_support::CpmOracle;
using testing_support::HostFileSpec;
using testing_support::kFlatSize;

// In the flat image CP/M's data area starts after two tracks of 17 sectors,
// so unit u lies at 8704 + 1024 u without gaps; in the D64 it must be where
// our own geometry puts it, track 18 skipped and units split across tracks.
TEST(CpmOracle, FlatUnitsLandWhereOurGeometryPutsThem) {
  std::vector<std::uint8_t> flat(kFlatSize);
  for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<std::uint8_t>((i / 256) * 7 + i % 251);

  testing_support::ImageBuilder d64;
  d64.Bytes() = testing_support::FlatToD64(flat);

  ASSERT_EQ(d64.Bytes().size(), testing_support::kD64Size35);
  for (const int unit : {0, 1, 2, 4, 63, 64, 100, 135}) {
    SCOPED_TRACE(unit);
    const auto first = flat.begin() + 8704 + 1024 * unit;
    EXPECT_EQ(d64.Unit(unit), std::vector<std::uint8_t>(first, first + 1024));
  }
  EXPECT_EQ(std::string(d64.Bytes().begin() + 10, d64.Bytes().begin() + 14), "2063");

  c64reader::TrackOffsetTable offsets{};
  c64reader::FillTrackOffsets(offsets);
  // Track 18 and the sectors above 16 of the wider tracks are filler.
  for (std::size_t i = offsets[17]; i < static_cast<std::size_t>(offsets[18]); ++i) ASSERT_EQ(d64.Bytes()[i], 0xE5);
  for (std::size_t i = offsets[0] + 17 * 256; i < static_cast<std::size_t>(offsets[1]); ++i) {
    ASSERT_EQ(d64.Bytes()[i], 0xE5);
  }

  // Back again: everything except the boot mark comes back as it was.
  auto back = testing_support::D64ToFlat(d64.Bytes());
  std::copy(flat.begin() + 10, flat.begin() + 14, back.begin() + 10);
  EXPECT_EQ(back, flat);
}

TEST(CpmOracle, ShortFlatImageCountsAsPaddedWithE5) {
  const std::vector<std::uint8_t> flat(13056, 0x00);
  const auto d64 = testing_support::FlatToD64(flat);
  const auto back = testing_support::D64ToFlat(d64);
  ASSERT_EQ(back.size(), kFlatSize);
  EXPECT_EQ(std::count(back.begin() + 14, back.begin() + 13056, 0x00), 13056 - 14);
  EXPECT_EQ(std::count(back.begin() + 13056, back.end(), 0xE5), static_cast<long>(kFlatSize - 13056));
}

TEST(CpmOracle, FilesMadeWithCpmtoolsComeBackAndCheckClean) {
  const CpmOracle oracle;
  const auto big = testing_support::PatternBytes(20000, 1);
  const auto small = testing_support::PatternBytes(5, 2);
  const auto d64 = oracle.MakeD64({{"big.dat", big}, {"s", small}});

  EXPECT_EQ(oracle.ReadFile(d64, "big.dat"), big);
  EXPECT_EQ(oracle.ReadFile(d64, "S"), small);
  EXPECT_THROW(oracle.ReadFile(d64, "none.txt"), testing_support::CpmOracleError);

  const auto fsck = oracle.Fsck(d64);
  EXPECT_EQ(fsck.ExitStatus, 0) << fsck.Output;
  EXPECT_EQ(fsck.UsedBlocks, 2 + 20 + 1);
  EXPECT_EQ(fsck.TotalBlocks, 136);

  const auto listed = oracle.List(d64);
  ASSERT_EQ(listed.size(), 2u) << oracle.ListText(d64);
  EXPECT_EQ(listed[0].Name, "BIG.DAT");
  EXPECT_EQ(listed[0].KBytes, 20);
  EXPECT_EQ(listed[1].Name, "S.");
  EXPECT_EQ(listed[1].KBytes, 1);
}

TEST(CpmOracle, FailingCommandThrowsWithItsOutput) {
  const CpmOracle oracle;
  try {
    oracle.RunChecked({"cpmls", "-f", "c64cpm", "-D", "missing.img"});
    FAIL() << "no throw";
  } catch (const testing_support::CpmOracleError& error) {
    EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos) << error.what();
  }
  EXPECT_THROW(oracle.RunChecked({"no-such-program-here"}), testing_support::CpmOracleError);
}

TEST(CpmOracle, FsckSeesADamagedDirectory) {
  const CpmOracle oracle;
  auto d64 = oracle.MakeD64(
      {{"a.txt", testing_support::PatternBytes(3000, 3)}, {"b.txt", testing_support::PatternBytes(3000, 4)}});
  // Entry 1 (B.TXT) claims A.TXT's first unit as well.
  d64[image::kC64DirectoryOffset + 32 + 16] = d64[image::kC64DirectoryOffset + 16];
  const auto fsck = oracle.Fsck(d64);
  EXPECT_NE(fsck.ExitStatus, 0) << fsck.Output;
}

TEST(CpmOracle, ParsesUserAreasOfTheListing) {
  const std::string text =
      "     Name    Bytes   Recs  Attr     update             create\n"
      "------------ ------ ------ ---- -----------------  -----------------\n"
      "A       .BIN    20K    156    \n"
      "B16385  .       17K    128    \n"
      "\n"
      "User 3:\n"
      "\n"
      "     Name    Bytes   Recs  Attr     update             create\n"
      "------------ ------ ------ ---- -----------------  -----------------\n"
      "EMPTY   .TXT     0K      0    \n"
      "    4 Files occupying     37K,      97K Free.\n";
  const auto files = testing_support::ParseCpmListing(text);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].Name, "A.BIN");
  EXPECT_EQ(files[0].User, 0);
  EXPECT_EQ(files[0].Records, 156);
  EXPECT_EQ(files[1].Name, "B16385.");
  EXPECT_EQ(files[1].KBytes, 17);
  EXPECT_EQ(files[2].Name, "EMPTY.TXT");
  EXPECT_EQ(files[2].User, 3);
  EXPECT_EQ(files[2].KBytes, 0);
}

// Files go into their user areas in the given order, the same host name
// in two of them too; `cpmls -l` gives each with its exact size, and text
// mode copies out what cpmtools' text mode makes of it.
TEST(CpmOracle, PutsFilesIntoUserAreasAndListsTheirSizes) {
  const CpmOracle oracle;
  const std::string text =
      "one\r\ntwo\r\n\x1A"
      "after";
  const auto d64 = oracle.MakeD64({{"a.txt", {text.begin(), text.end()}},
                                   {"a.txt", testing_support::PatternBytes(300, 5), 5},
                                   {"b", {}, 5},
                                   {"c.bin", testing_support::PatternBytes(20000, 6), 0}});
  EXPECT_EQ(oracle.ListSizes(d64), (std::vector<testing_support::CpmSizedFile>{
                                       {0, "a.txt", 16}, {0, "c.bin", 20000}, {5, "a.txt", 300}, {5, "b", 0}}));
  const std::string host = "one\ntwo\n";
  EXPECT_EQ(oracle.ReadFile(d64, "a.txt", 0, true), std::vector<std::uint8_t>(host.begin(), host.end()));
  EXPECT_EQ(oracle.ReadFile(d64, "a.txt", 5), testing_support::PatternBytes(300, 5));
}

TEST(CpmOracle, ParsesTheLongListing) {
  const std::string text =
      "0:\n"
      "-rw-rw-rw-     300 Jan 01 1970  a.bin\n"
      "-r-x------       0 Nov 24 08:27 odd name.\n"
      "\n"
      "12:\n"
      "-rw-rw-rw-   40000 Jan 01 1970  big.dat\n";
  EXPECT_EQ(
      testing_support::ParseCpmLongListing(text),
      (std::vector<testing_support::CpmSizedFile>{{0, "a.bin", 300}, {0, "odd name.", 0}, {12, "big.dat", 40000}}));
}

// The C128 converters: logical sector n of the flat image (after the dummy
// tracks) lands on the nth place of the sector order, every other byte is
// the outside pattern with the mark in front, and the way back is exact.
TEST(CpmOracle, C128FlatSectorsLandOnTheSectorOrderAndComeBack) {
  for (const int sides : {1, 2}) {
    SCOPED_TRACE(sides);
    const testing_support::C128Layout layout{sides};
    std::vector<std::uint8_t> flat(testing_support::kC128DummyBytes + layout.Sectors() * 256);
    for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<std::uint8_t>(i / 256 * 3 + i % 253);
    std::fill_n(flat.begin(), testing_support::kC128DummyBytes, 0xE5);
    const auto image = testing_support::FlatToC128(layout, flat);
    ASSERT_EQ(image.size(), layout.ImageSize());
    const auto places = testing_support::C128SectorPlaces(layout);
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{679}, places.size() - 1}) {
      const auto from = flat.begin() + static_cast<std::ptrdiff_t>(testing_support::kC128DummyBytes + n * 256);
      EXPECT_TRUE(std::equal(from, from + 256, image.begin() + static_cast<std::ptrdiff_t>(places[n]))) << n;
    }
    EXPECT_EQ(places[0], 10u * 256);  // track 1, sector 10
    EXPECT_EQ(std::string(image.begin(), image.begin() + 3), "CBM");
    EXPECT_EQ(image[255], sides == 2 ? 0xFF : 0x00);
    const auto outside =
        testing_support::OutsideBytes(testing_support::TestLayoutNamed(sides == 1 ? "c128" : "c128-ds"), image);
    EXPECT_EQ(outside.size(), (683u - 680u) * 256u * static_cast<std::size_t>(sides));
    EXPECT_EQ(outside[256 + 5], testing_support::OutsideByte(5 * 256 + 5));  // track 1, sector 5
    EXPECT_EQ(testing_support::C128ToFlat(layout, image), flat);
  }
}

// The D81 converter: the flat image after its dummy track is the image's
// bytes in order but track 40's first half, which holds the header and the
// maps a real disk holds there, and the way back is exact.
TEST(CpmOracle, D81FlatBytesLandAroundTheFirstHalfOfTrack40AndComeBack) {
  std::vector<std::uint8_t> flat(testing_support::kD81DummyBytes + 159 * 5 * 1024);
  for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<std::uint8_t>(i / 256 * 3 + i % 253);
  std::fill_n(flat.begin(), testing_support::kD81DummyBytes, 0xE5);
  const auto image = testing_support::FlatToD81(flat);
  ASSERT_EQ(image.size(), 819200u);
  EXPECT_TRUE(std::equal(flat.begin() + 5120, flat.begin() + 5120 + 399360, image.begin()));
  EXPECT_TRUE(std::equal(flat.begin() + 5120 + 399360, flat.end(), image.begin() + 404480));
  const std::vector<std::uint8_t> header(image.begin() + 399360, image.begin() + 399360 + 32);
  EXPECT_EQ(header, (std::vector<std::uint8_t>{0x28, 0x03, 0x44, 0x00, 'C',  'P',  '/',  'M',  ' ',  'P',  'L',
                                               'U',  'S',  0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0,
                                               '8',  '0',  0xA0, '3',  'D',  0xA0, 0xA0, 0x00, 0x00, 0x00}));
  EXPECT_EQ(image[399360 + 256 + 7], 0x80);  // the auto-boot flag of a disk with a boot file
  EXPECT_EQ(image[399360 + 512 + 1], 0xFF);
  const auto outside = testing_support::OutsideBytes(testing_support::TestLayoutNamed("c128-1581"), image);
  ASSERT_EQ(outside.size(), 20u * 256u);
  EXPECT_EQ(outside[5 * 256], testing_support::OutsideByte(399360 + 5 * 256));  // sector 5 of track 40
  EXPECT_EQ(testing_support::D81ToFlat(image), flat);
}

}  // namespace
