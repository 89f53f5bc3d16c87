/*
 * Checks reading and checking of CBM DOS disks by building blank images, writing files to them
 * with cbm::Write, and comparing what ReadDirectory, ReadFile and Check report. The damage tests
 * go one step further: they read the directory while the disk is still whole, use its block lists
 * to aim a few changed bytes at a link, an entry or the block map, then run the check on the
 * result. Expected contents are not stored but generated again from size and seed. Since
 * cbm::Write prepares most of the disks, a fault in it can show up here as a reading failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "CbmImage.h"
#include "ImageBuilder.h"
#include "cbm/Disk.h"
#include "cbm/Files.h"
#include "cbm/Write.h"

namespace {

using testing_support::BlankCbmDisk;
using testing_support::CbmShape;
using testing_support::CbmShapeNamed;
using testing_support::CbmShapes;
using Kind = cbm::Finding::Kind;

// Tests call this once to write a file and again to get the bytes to expect, so equal size and
// seed must give equal bytes.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
  return testing_support::PatternBytes(size, seed);
}

// Drops count and order, because one damage may give several findings of a kind: a chain cut after
// its first block can leave two blocks marked used that no file holds.
std::set<Kind> DistinctKinds(const std::vector<cbm::Finding>& findings) {
  std::set<Kind> kinds;
  for (const cbm::Finding& f : findings) kinds.insert(f.What);
  return kinds;
}

TEST(CbmDiskTest, AFreshDiskOfEveryShapeShowsItsHeaderAndBlocksFreeAndNothingToFind) {
  for (const CbmShape& shape : CbmShapes()) {
    SCOPED_TRACE(shape.Name);
    const cbm::Disk disk = cbm::Disk::Load(BlankCbmDisk(shape));
    EXPECT_EQ(disk.Drive().Name, shape.Drive);
    EXPECT_EQ(disk.Tracks(), shape.Tracks);
    const cbm::Header header = disk.ReadHeader();
    EXPECT_EQ(header.Name, "TEST DISK");
    EXPECT_EQ(header.Id, "TD");
    EXPECT_EQ(header.DosType, shape.Drive == "1581" ? "3D" : "2A");
    EXPECT_EQ(disk.BlocksFree(), shape.BlocksFree);
    const cbm::Directory directory = cbm::ReadDirectory(disk);
    EXPECT_TRUE(directory.Files.empty());
    // An empty directory still owns one block, at sector 3 of its track on a 1581 and sector 1 on
    // the other drives.
    EXPECT_EQ(directory.Blocks, (std::vector<cbm::Block>{{shape.DirectoryTrack, shape.Drive == "1581" ? 3 : 1}}));
    const std::vector<cbm::Finding> findings = cbm::Check(disk);
    // The message is evaluated only when the expectation fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(findings.empty()) << findings.front().Text;
  }
}

// A D71 image of a disk the 1571 formatted on one side (byte 3 of the
// header not 0x80): the second side's map is not read, nor written.
TEST(CbmDiskTest, AD71ImageOfASingleSidedDiskHasTheBamOfOneSide) {
  std::vector<std::uint8_t> image = BlankCbmDisk(CbmShapeNamed("d71"));
  image[testing_support::CbmBlockOffset(CbmShapeNamed("d71"), 18, 0) + 3] = 0x00;
  cbm::Disk disk = cbm::Disk::Load(image);
  EXPECT_FALSE(disk.DoubleSided());
  EXPECT_EQ(disk.MapTracks(), 35);
  // 35 tracks have 683 sectors, and the 19 of track 18 do not count as free: 683 - 19 = 664.
  EXPECT_EQ(disk.BlocksFree(), 664);
  EXPECT_TRUE(cbm::Check(disk).empty());
  cbm::Write(disk, {"ALL", cbm::FileType::Prg, Pattern(664 * 254, 3)});
  const cbm::Directory directory = cbm::ReadDirectory(disk);
  for (const cbm::Block& block : directory.Files.front().Chain) EXPECT_LE(block.Track, 35);
  // The first directory block still has free slots, so it is the lack of a block that refuses this
  // file: even one of no bytes needs one.
  EXPECT_THROW(cbm::Write(disk, {"MORE", cbm::FileType::Prg, {}}), cbm::WriteError);
}

TEST(CbmDiskTest, RefusesSizesNoCbmDiskHas) {
  // 174848 bytes (683 sectors of 256) and 819200 (80 tracks of 40 sectors) are real sizes; the
  // cases sit one byte beside them.
  for (const std::size_t size : {std::size_t{0}, std::size_t{174847}, std::size_t{174849}, std::size_t{819201}}) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(cbm::Disk::AcceptsSize(size));
    EXPECT_THROW(cbm::Disk::Load(std::vector<std::uint8_t>(size)), cbm::ImageError);
  }
}

TEST(CbmDiskTest, ReadsTheBytesOfEveryFileAtEveryBlockBoundary) {
  // A block carries 254 bytes of data after its two link bytes. So 254 still fits in one block,
  // 255 and 508 take two, 509 takes three, and 6000 takes 24.
  const std::size_t sizes[] = {0, 1, 253, 254, 255, 508, 509, 6000};
  for (const char* name : {"d64-35", "d64-40-errors", "d71", "d81-errors"}) {
    const CbmShape& shape = CbmShapeNamed(name);
    SCOPED_TRACE(shape.Name);
    cbm::Disk disk = cbm::Disk::Load(BlankCbmDisk(shape));
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      // The index also seeds the contents, so a file read from another's chain would not match.
      cbm::Write(disk, {"FILE " + std::to_string(i), i % 2 == 0 ? cbm::FileType::Prg : cbm::FileType::Seq,
                        Pattern(sizes[i], static_cast<std::uint32_t>(i))});
    }
    const cbm::Directory directory = cbm::ReadDirectory(disk);
    ASSERT_EQ(directory.Files.size(), std::size(sizes));
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      const cbm::File& file = directory.Files[i];
      SCOPED_TRACE(file.Name);
      EXPECT_EQ(file.Name, "FILE " + std::to_string(i));
      EXPECT_EQ(file.Type(), i % 2 == 0 ? "PRG" : "SEQ");
      EXPECT_TRUE(file.Closed);
      EXPECT_FALSE(file.Locked);
      EXPECT_EQ(file.Size, static_cast<std::int64_t>(sizes[i]));
      EXPECT_EQ(file.Blocks, static_cast<int>(file.Chain.size()));
      EXPECT_EQ(file.Blocks, cbm::BlocksFor(static_cast<std::int64_t>(sizes[i])));
      EXPECT_EQ(cbm::ReadFile(disk, file), Pattern(sizes[i], static_cast<std::uint32_t>(i)));
    }
    EXPECT_TRUE(cbm::Check(disk).empty()) << cbm::Check(disk).front().Text;
  }
}

// A disk of two files, A of 3 blocks and B of 2, and one damage done to
// it: what the check finds, and whether it is damage. Every chain still
// reads to an end.
struct Damage {
  const char* What;
  // Receives A, B and the directory as they were read before the damage, so their chains still
  // name the original blocks.
  std::function<void(cbm::Disk&, const cbm::File& a, const cbm::File& b, const cbm::Directory&)> Do;
  // The exact set of kinds expected: one too many fails the test as much as one missing.
  std::set<Kind> Found;
  bool IsDamage;
};

// Writes straight into the disk's own bytes, with no bounds check here: the caller keeps the
// offset plus the number of bytes within the sector.
void Poke(cbm::Disk& disk, cbm::Block block, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), disk.EditSector(block).begin() + static_cast<std::ptrdiff_t>(at));
}

// Slots count on through the whole directory, eight entries of 32 bytes to a block: slot 9 is
// entry 1 of its block, at byte 32. Callers add 2 for the type byte or 3 for the first block's
// track and sector.
std::size_t EntryAt(const cbm::File& file) { return static_cast<std::size_t>(file.Slot % 8) * 32; }

// A braced list of bytes does not accept an int variable without a cast, since that would be
// narrowing.
std::uint8_t U8(int value) { return static_cast<std::uint8_t>(value); }

TEST(CbmCheckTest, FindsBrokenChainsBlocksHeldTwiceAndABamThatDisagrees) {
  const Damage damages[] = {
      {"a block linking to itself",
       [](cbm::Disk& d, const cbm::File& a, const cbm::File&, const cbm::Directory&) {
         // The loop cuts off A's third block, which the BAM still calls used; hence the second
         // kind.
         Poke(d, a.Chain[1], 0, {U8(a.Chain[1].Track), U8(a.Chain[1].Sector)});
       },
       {Kind::ChainLoop, Kind::UnusedBlockMarkedUsed},
       true},
      {"a link to a track the disk does not have",
       [](cbm::Disk& d, const cbm::File& a, const cbm::File&, const cbm::Directory&) {
         // No shape has a track 99, so the chain ends after its first block and A's other two are
         // left marked used without an owner.
         Poke(d, a.Chain[0], 0, {99, 0});
       },
       {Kind::BlockOutsideDisk, Kind::UnusedBlockMarkedUsed},
       true},
      {"a link to a sector past the track's last",
       [](cbm::Disk& d, const cbm::File& a, const cbm::File&, const cbm::Directory&) {
         // The track is valid here and the sector alone is wrong: even a 1581 track ends at sector
         // 39.
         Poke(d, a.Chain[0], 0, {U8(a.Chain[0].Track), 40});
       },
       {Kind::BlockOutsideDisk, Kind::UnusedBlockMarkedUsed},
       true},
      {"two files sharing blocks",
       [](cbm::Disk& d, const cbm::File& a, const cbm::File& b, const cbm::Directory&) {
         // B's entry now starts at A's second block, so both files claim A's last two blocks,
         // while B's own two belong to nobody.
         Poke(d, b.EntryBlock, EntryAt(b) + 3, {U8(a.Chain[1].Track), U8(a.Chain[1].Sector)});
       },
       {Kind::BlockClaimedTwice, Kind::UnusedBlockMarkedUsed},
       true},
      {"a file running into the directory",
       [](cbm::Disk& d, const cbm::File&, const cbm::File& b, const cbm::Directory& dir) {
         // B's last block gets the link, so no block of B is cut off and the double claim stands
         // alone.
         Poke(d, b.Chain[1], 0, {U8(dir.Blocks[0].Track), U8(dir.Blocks[0].Sector)});
       },
       {Kind::BlockClaimedTwice},
       true},
      {"a block of a file the BAM calls free",
       [](cbm::Disk& d, const cbm::File& a, const cbm::File&, const cbm::Directory&) { d.SetFree(a.Chain[0], true); },
       {Kind::UsedBlockMarkedFree},
       true},
      {"a block of no file the BAM calls used",
       [](cbm::Disk& d, const cbm::File&, const cbm::File&, const cbm::Directory&) {
         // Both files lie on the tracks next to the directory, so 5/3 is free and unowned until
         // this line.
         d.SetFree({5, 3}, false);
       },
       {Kind::UnusedBlockMarkedUsed},
       false},
      {"a free count that its bits do not give",
       [](cbm::Disk& d, const cbm::File&, const cbm::File&, const cbm::Directory&) {
         // Track 7's count, one more than its bits.
         const bool bam1581 = d.Drive().Name == "1581";
         // The 1581 keeps six bytes a track from 0x10 of 40/1, so track 7 is at 16 + 36 = 52. The
         // other drives keep four bytes a track in 18/0, track 1 at byte 4, which puts track 7 at
         // 28.
         const cbm::Block map = bam1581 ? cbm::Block{40, 1} : cbm::Block{18, 0};
         const std::size_t at = bam1581 ? 0x10 + 6 * 6 : 4 * 7;
         Poke(d, map, at, {U8(d.FreeCount(7) + 1)});
       },
       {Kind::FreeCountWrong},
       true},
      {"a last block with a byte count of 0",
       [](cbm::Disk& d, const cbm::File& a, const cbm::File&, const cbm::Directory&) { Poke(d, a.Chain[2], 1, {0}); },
       {Kind::LastBlockEmpty},
       false},
      {"a file never closed",
       [](cbm::Disk& d, const cbm::File& a, const cbm::File&, const cbm::Directory&) {
         // Type 2 is PRG; the closed flag is bit 7, so 0x82 becomes 0x02 and the blocks stay as
         // they were.
         Poke(d, a.EntryBlock, EntryAt(a) + 2, {0x02});
       },
       {Kind::FileNotClosed},
       false},
      {"a directory linking to itself",
       [](cbm::Disk& d, const cbm::File&, const cbm::File&, const cbm::Directory& dir) {
         // The directory has one block, so the loop cuts nothing off and both files are still
         // listed.
         Poke(d, dir.Blocks[0], 0, {U8(dir.Blocks[0].Track), U8(dir.Blocks[0].Sector)});
       },
       {Kind::ChainLoop},
       true},
  };
  for (const char* name : {"d64-35", "d71", "d81"}) {
    for (const Damage& damage : damages) {
      SCOPED_TRACE(std::string(name) + ": " + damage.What);
      // A new disk for each case keeps one damage from adding findings to the next.
      cbm::Disk disk = cbm::Disk::Load(BlankCbmDisk(CbmShapeNamed(name)));
      // 600 bytes fill two blocks and 92 bytes of a third; B's 300 fill one and 46 bytes of a
      // second. The cases rely on these lengths when they index the chains.
      cbm::Write(disk, {"A", cbm::FileType::Prg, Pattern(600, 1)});
      cbm::Write(disk, {"B", cbm::FileType::Seq, Pattern(300, 2)});
      const cbm::Directory before = cbm::ReadDirectory(disk);
      damage.Do(disk, before.Files[0], before.Files[1], before);
      const std::vector<cbm::Finding> findings = cbm::Check(disk);
      EXPECT_EQ(DistinctKinds(findings), damage.Found);
      EXPECT_EQ(cbm::AnyDamage(findings), damage.IsDamage);
      for (const cbm::Finding& f : findings) {
        EXPECT_FALSE(f.Text.empty());
        EXPECT_EQ(f.Text.find('\n'), std::string::npos);
      }
      // Every chain is read to an end, and as far as it holds.
      for (const cbm::File& file : cbm::ReadDirectory(disk).Files) {
        // The size in the directory must come from the same walk along the chain as the bytes,
        // also where the chain breaks off early.
        EXPECT_EQ(static_cast<std::int64_t>(cbm::ReadFile(disk, file).size()), file.Size);
      }
    }
  }
}

// A 1581 REL file's side sectors begin with a super side sector, marked
// 0xFE in its byte 2, that links to the chain of side sectors; on a 1541
// the entry names that chain itself. Either way they are the file's.
TEST(CbmFilesTest, TheSideSectorsOfARelFileAreItsOwnBlocks) {
  for (const char* name : {"d64-35", "d81"}) {
    SCOPED_TRACE(name);
    cbm::Disk disk = cbm::Disk::Load(BlankCbmDisk(CbmShapeNamed(name)));
    const bool super = std::string(name) == "d81";
    // cbm::Write does not take REL files, so a PRG is written first and turned into one by hand.
    cbm::Write(disk, {"RECORDS", cbm::FileType::Prg, Pattern(600, 5)});
    const cbm::File file = cbm::ReadDirectory(disk).Files.front();
    const std::vector<cbm::Block> side = {{5, 0}, {5, 1}};
    // Without this the check would find blocks that a file uses but the BAM calls free.
    for (const cbm::Block& block : side) disk.SetFree(block, false);
    // Bytes 0 and 1 link to 5/1 and byte 3 repeats the record length. The next sector has link
    // track 0, which ends the chain.
    Poke(disk, side[0], 0, {5, 1, U8(super ? 0xFE : 0x00), 50});
    Poke(disk, side[1], 0, {0, 0x11, 0, 50});
    std::span<std::uint8_t> entry = disk.EditSector(file.EntryBlock).subspan(EntryAt(file), 32);
    // 0x84 is the closed flag with type 4, REL. Bytes 21 and 22 of the entry name the first side
    // sector and byte 23 the record length; the data chain named in bytes 3 and 4 stays.
    entry[2] = 0x84;
    entry[21] = 5;
    entry[22] = 0;
    entry[23] = 50;
    const cbm::Directory directory = cbm::ReadDirectory(disk);
    const cbm::File& rel = directory.Files.front();
    EXPECT_EQ(rel.Type(), "REL");
    EXPECT_EQ(rel.RecordLength, 50);
    // The list includes the super side sector on the 1581, in chain order.
    EXPECT_EQ(rel.SideSectors, side);
    EXPECT_EQ(cbm::ReadFile(disk, rel), Pattern(600, 5));
    EXPECT_TRUE(cbm::Check(disk).empty()) << cbm::Check(disk).front().Text;
  }
}

}  // namespace
