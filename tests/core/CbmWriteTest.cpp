/*
 * Pins down how cbm::Write places files and when it refuses them. Most tests load a blank image,
 * write files of chosen sizes, then read the directory back and compare chains, slots and free
 * counts with what the drive itself would give. Disk states that cbm::Write does not produce, such
 * as scratched files or a wrong map, are made by editing sectors or the BAM directly. Refusals go
 * through one helper that also compares the whole image before and after, so a failed write must
 * leave no trace.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CbmImage.h"
#include "ImageBuilder.h"
#include "cbm/Disk.h"
#include "cbm/Files.h"
#include "cbm/Write.h"

namespace {

using cbm::Block;
using testing_support::BlankCbmDisk;
using testing_support::CbmShape;
using testing_support::CbmShapeNamed;
using testing_support::CbmShapes;

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
  return testing_support::PatternBytes(size, seed);
}

cbm::Disk Blank(const char* shape) { return cbm::Disk::Load(BlankCbmDisk(CbmShapeNamed(shape))); }

// A copy, so that it still holds the old state after the disk is changed.
std::vector<std::uint8_t> BytesOf(const cbm::Disk& disk) { return {disk.Bytes().begin(), disk.Bytes().end()}; }

// Returns a copy, so callers may pass a temporary directory and keep the file. A missing name
// throws, which ends the test as a failure instead of letting it go on with an empty file.
cbm::File Named(const cbm::Directory& directory, const std::string& name) {
  for (const cbm::File& file : directory.Files) {
    if (file.Name == name) return file;
  }
  throw std::invalid_argument("no file " + name);
}

// A write refused for `kind`, leaving every byte of the disk.
void ExpectRefused(cbm::Disk& disk, const cbm::NewFile& file, cbm::WriteError::Kind kind) {
  const std::vector<std::uint8_t> before = BytesOf(disk);
  try {
    cbm::Write(disk, file);
    // Reached only if the write went through. An exception of another type is not caught here and
    // fails the test by itself.
    ADD_FAILURE() << "written";
  } catch (const cbm::WriteError& error) {
    EXPECT_EQ(error.What(), kind) << error.what();
  }
  // Compared after either outcome, over the whole image and not just the map and directory.
  EXPECT_EQ(BytesOf(disk), before);
}

// Where each drive puts the blocks of a first file on a fresh disk.
TEST(CbmWriteTest, TakesBlocksAsEachDriveDoes) {
  // The 1541 list can be worked out by hand. After sector 20 comes 30, which is 9 past the 21
  // sectors and one less, 8. After 12 comes 22, which gives 0; that is taken, so the next free
  // one, 1. When track 17 is full after sector 19, the step gives 29, so 8 less one, and track 16
  // starts at 7. The 1571 does the same with 6: after 18 comes 24, so 3 less one, 2.
  struct Case {
    const char* Shape;
    int Blocks;
    std::vector<Block> Expected;  // the chain's first blocks
  } const cases[] = {
      // The 1541: track 17 first, interleave 10, and past the last sector
      // round again one less; a full track goes on below with the sector
      // where it was.
      {"d64-35", 23, {{17, 0},  {17, 10}, {17, 20}, {17, 8}, {17, 18}, {17, 6}, {17, 16}, {17, 4},
                      {17, 14}, {17, 2},  {17, 12}, {17, 1}, {17, 11}, {17, 3}, {17, 13}, {17, 5},
                      {17, 15}, {17, 7},  {17, 17}, {17, 9}, {17, 19}, {16, 7}, {16, 17}}},
      {"d64-40-errors", 4, {{17, 0}, {17, 10}, {17, 20}, {17, 8}}},
      // The 1571: interleave 6.
      {"d71", 8, {{17, 0}, {17, 6}, {17, 12}, {17, 18}, {17, 2}, {17, 8}, {17, 14}, {17, 20}}},
      // The 1581: track 39 from sector 0, one after the other, then 38.
      {"d81", 42, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Shape);
    cbm::Disk disk = Blank(c.Shape);
    cbm::Write(disk, {"FIRST", cbm::FileType::Prg, Pattern(static_cast<std::size_t>(c.Blocks) * 254, 7)});
    const cbm::File file = Named(cbm::ReadDirectory(disk), "FIRST");
    // Must stop the test on a mismatch, because the comparison below steps through the chain by
    // the expected length.
    ASSERT_EQ(file.Chain.size(), static_cast<std::size_t>(c.Blocks));
    std::vector<Block> expected = c.Expected;
    // An empty list stands for the 1581 case: 40 sectors of track 39 in order, then two of track
    // 38, 42 blocks in all.
    if (expected.empty()) {
      for (int s = 0; s < 40; ++s) expected.push_back({39, s});
      expected.push_back({38, 0});
      expected.push_back({38, 1});
    }
    EXPECT_EQ(std::vector<Block>(file.Chain.begin(), file.Chain.begin() + static_cast<std::ptrdiff_t>(expected.size())),
              expected);
    // The directory's first block is already in use on a blank disk, so a first file costs just
    // its own blocks.
    EXPECT_EQ(disk.BlocksFree(), CbmShapeNamed(c.Shape).BlocksFree - c.Blocks);
  }
}

TEST(CbmWriteTest, ANextFileStartsOnTheFirstFreeSectorOfTheTrackNearestTheDirectory) {
  cbm::Disk disk = Blank("d64-35");
  cbm::Write(disk, {"ONE", cbm::FileType::Prg, Pattern(3 * 254, 1)});
  cbm::Write(disk, {"TWO", cbm::FileType::Seq, Pattern(2 * 254, 2)});
  const cbm::File two = Named(cbm::ReadDirectory(disk), "TWO");
  // ONE holds 17/0, 17/10 and 17/20. TWO does not carry on from there: it starts at the lowest
  // free sector, 1, and then steps by 10.
  EXPECT_EQ(two.Chain, (std::vector<Block>{{17, 1}, {17, 11}}));

  // With track 17 taken up, the first block goes above the directory.
  cbm::Disk full17 = Blank("d64-35");
  // Tracks 17 and 19 are equally near the directory on 18, and the lower one is tried first, so it
  // has to be full before 19 gets its turn.
  for (int s = 0; s < 21; ++s) full17.SetFree({17, s}, false);
  cbm::Write(full17, {"UP", cbm::FileType::Prg, Pattern(10, 3)});
  EXPECT_EQ(Named(cbm::ReadDirectory(full17), "UP").Chain, (std::vector<Block>{{19, 0}}));
}

TEST(CbmWriteTest, NeverTakesABlockTheBamCallsUsedNorOneAFileHolds) {
  cbm::Disk disk = Blank("d64-35");
  // Every other block of track 17 used by no file; a file whose block the
  // BAM wrongly gives away.
  for (int s = 0; s < 21; s += 2) disk.SetFree({17, s}, false);
  cbm::Write(disk, {"HELD", cbm::FileType::Prg, Pattern(254, 4)});
  const Block held = Named(cbm::ReadDirectory(disk), "HELD").Chain[0];
  // Now the map offers a block that HELD's chain still uses. Going by the BAM alone, the next
  // write could overwrite it.
  disk.SetFree(held, true);
  // Keeps the map as it was before NEW, since afterwards NEW's own blocks are marked used.
  const std::vector<std::uint8_t> before = BytesOf(disk);
  // Nine blocks are left on track 17 without HELD's, so 30 blocks must also spread to other
  // tracks.
  cbm::Write(disk, {"NEW", cbm::FileType::Prg, Pattern(30 * 254, 5)});
  const cbm::Directory directory = cbm::ReadDirectory(disk);
  for (const Block& block : Named(directory, "NEW").Chain) {
    SCOPED_TRACE(std::to_string(block.Track) + "/" + std::to_string(block.Sector));
    EXPECT_NE(block, held);
    EXPECT_TRUE(cbm::Disk::Load(before).IsFree(block));
  }
  EXPECT_EQ(cbm::ReadFile(disk, Named(directory, "HELD")), Pattern(254, 4));
  EXPECT_EQ(cbm::ReadFile(disk, Named(directory, "NEW")), Pattern(30 * 254, 5));
}

TEST(CbmWriteTest, FillsTheDirectoryThenAddsABlockAtTheDirectoryInterleave) {
  struct Case {
    const char* Shape;
    // 17 files need three blocks, 8 + 8 + 1. The directory grows in steps of 3 sectors on the 1541
    // and 1571 and of 1 on the 1581.
    std::vector<Block> Directory;  // after 17 files
  } const cases[] = {
      {"d64-35", {{18, 1}, {18, 4}, {18, 7}}},
      {"d71", {{18, 1}, {18, 4}, {18, 7}}},
      {"d81", {{40, 3}, {40, 4}, {40, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Shape);
    cbm::Disk disk = Blank(c.Shape);
    for (int n = 0; n < 17; ++n) cbm::Write(disk, {"F" + std::to_string(n), cbm::FileType::Seq, Pattern(100, n)});
    const cbm::Directory directory = cbm::ReadDirectory(disk);
    EXPECT_EQ(directory.Blocks, c.Directory);
    ASSERT_EQ(directory.Files.size(), 17u);
    for (int n = 0; n < 17; ++n) {
      // Slots run on across directory blocks: file 8 is the first entry of the second block and
      // still has slot 8.
      EXPECT_EQ(directory.Files[static_cast<std::size_t>(n)].Slot, n);
      EXPECT_EQ(cbm::ReadFile(disk, directory.Files[static_cast<std::size_t>(n)]), Pattern(100, n));
    }
    EXPECT_TRUE(cbm::Check(disk).empty()) << cbm::Check(disk).front().Text;
  }
}

// Track 18 has 19 sectors; sector 0 is the header and map, which leaves 18 directory blocks of 8
// entries, 144 in all.
TEST(CbmWriteTest, TheWholeDirectoryTrackOfA1541HoldsOneHundredAndFortyFourFilesAndNoMore) {
  cbm::Disk disk = Blank("d64-35");
  // Empty files take one block each, so 144 of the 664 free blocks are used and the directory runs
  // out long before the disk does.
  for (int n = 0; n < 144; ++n) cbm::Write(disk, {"F" + std::to_string(n), cbm::FileType::Prg, {}});
  EXPECT_EQ(cbm::ReadDirectory(disk).Blocks.size(), 18u);
  EXPECT_EQ(cbm::ReadDirectory(disk).Blocks.back(), (Block{18, 18}));
  ExpectRefused(disk, {"ONE MORE", cbm::FileType::Prg, {}}, cbm::WriteError::Kind::DirectoryFull);
  EXPECT_TRUE(cbm::Check(disk).empty());
}

TEST(CbmWriteTest, TakesTheFirstFreeSlotThatAScratchedFileLeft) {
  cbm::Disk disk = Blank("d81");
  for (const char* name : {"ONE", "TWO", "THREE"}) cbm::Write(disk, {name, cbm::FileType::Prg, Pattern(600, 1)});
  // Scratched as the drive does: type 0, blocks freed.
  const cbm::File two = Named(cbm::ReadDirectory(disk), "TWO");
  // Byte 2 of a 32-byte entry is its type, and 0 makes the slot free. The rest of the old entry
  // stays, so the new file must overwrite it.
  disk.EditSector(two.EntryBlock)[static_cast<std::size_t>(two.Slot % 8) * 32 + 2] = 0;
  // The chain comes from the copy read before the entry was cleared; without this step the check
  // would find blocks marked used that no file holds.
  for (const Block& block : two.Chain) disk.SetFree(block, true);
  cbm::Write(disk, {"FOUR", cbm::FileType::Usr, Pattern(100, 4)});
  const cbm::Directory directory = cbm::ReadDirectory(disk);
  // The gap at slot 1 is filled before slot 3, the next after the last file.
  EXPECT_EQ(Named(directory, "FOUR").Slot, two.Slot);
  EXPECT_EQ(Named(directory, "FOUR").Type(), "USR");
  EXPECT_TRUE(cbm::Check(disk).empty());
}

// Filling every shape to the last block; a byte more is refused and
// changes nothing. The 1541's map covers 35 tracks, so a 40-track image
// keeps its tracks 36 to 40 (and error bytes) as they were.
TEST(CbmWriteTest, FillsTheDiskToTheLastBlockAndRefusesAByteMoreWithNothingChanged) {
  for (const CbmShape& shape : CbmShapes()) {
    SCOPED_TRACE(shape.Name);
    cbm::Disk disk = cbm::Disk::Load(BlankCbmDisk(shape));
    const std::vector<std::uint8_t> blank = BytesOf(disk);
    // 254 bytes for each free block, so the file ends exactly at the end of its last block.
    const std::size_t size = static_cast<std::size_t>(shape.BlocksFree) * 254;
    cbm::Write(disk, {"ALL", cbm::FileType::Prg, Pattern(size, 9)});
    EXPECT_EQ(disk.BlocksFree(), 0);
    const cbm::Directory directory = cbm::ReadDirectory(disk);
    EXPECT_EQ(cbm::ReadFile(disk, Named(directory, "ALL")), Pattern(size, 9));
    EXPECT_TRUE(cbm::Check(disk).empty()) << cbm::Check(disk).front().Text;
    // Tracks 1 to 35 come first in an image, so this is where track 36 would start. In a plain
    // 35-track image it is also the end, and the range compared below is empty.
    const std::size_t map35 = static_cast<std::size_t>(testing_support::CbmBlockOffset(CbmShapeNamed("d64-40"), 36, 0));
    if (shape.Drive == "1541") {
      EXPECT_TRUE(std::equal(blank.begin() + static_cast<std::ptrdiff_t>(map35), blank.end(),
                             disk.Bytes().begin() + static_cast<std::ptrdiff_t>(map35)));
    }
    // No block is left, so a single byte is enough to be refused.
    ExpectRefused(disk, {"MORE", cbm::FileType::Seq, {1}}, cbm::WriteError::Kind::NoRoom);
    // Starts again from the blank image to try a file that is too big by itself: one byte over
    // needs one more block than the disk has. The refusal must come before anything is written.
    cbm::Disk again = cbm::Disk::Load(blank);
    ExpectRefused(again, {"ALL", cbm::FileType::Prg, Pattern(size + 1, 9)}, cbm::WriteError::Kind::NoRoom);
  }
}

TEST(CbmWriteTest, RefusesWhatTheDriveWouldRefuseAndChangesNothing) {
  // The cases share one disk, which works because a refusal changes nothing. The taken name is
  // tried with another type, SEQ against PRG, so the name alone decides. The padding case puts
  // 0xA0 inside a name, the byte that fills up short names in an entry.
  struct Case {
    const char* What;
    cbm::NewFile File;
    cbm::WriteError::Kind Kind;
  } const cases[] = {
      {"a name taken", {"TAKEN", cbm::FileType::Seq, {1}}, cbm::WriteError::Kind::Exists},
      {"an empty name", {"", cbm::FileType::Seq, {1}}, cbm::WriteError::Kind::BadName},
      {"a name of 17", {"SEVENTEEN LETTERS", cbm::FileType::Seq, {1}}, cbm::WriteError::Kind::BadName},
      {"a pattern", {"A*", cbm::FileType::Seq, {1}}, cbm::WriteError::Kind::BadName},
      {"a separator", {"A,B", cbm::FileType::Seq, {1}}, cbm::WriteError::Kind::BadName},
      {"the padding",
       {"A\xA0"
        "B",
        cbm::FileType::Seq,
        {1}},
       cbm::WriteError::Kind::BadName},
      {"a REL file", {"REL", cbm::FileType::Rel, {1}}, cbm::WriteError::Kind::BadType},
      {"a DEL file", {"DEL", cbm::FileType::Del, {1}}, cbm::WriteError::Kind::BadType},
  };
  cbm::Disk disk = Blank("d64-35");
  cbm::Write(disk, {"TAKEN", cbm::FileType::Prg, {1, 2}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ExpectRefused(disk, c.File, c.Kind);
  }
  // The longest name that fits: 16 characters, one fewer than the refused case.
  EXPECT_FALSE(cbm::NameProblem("SIXTEEN LETTERS!"));

  // A header of another DOS version: the drive would not write.
  disk.EditSector({18, 0})[2] = 'D';
  ExpectRefused(disk, {"NEW", cbm::FileType::Prg, {1}}, cbm::WriteError::Kind::WrongDos);
  // A directory whose chain runs off the disk.
  disk.EditSector({18, 0})[2] = 'A';
  // Byte 0 of the first directory block is the track of its link, and 99 is not on the disk. The
  // DOS version is put back first, since otherwise the write could be refused for that reason and
  // this one would go untested.
  disk.EditSector({18, 1})[0] = 99;
  ExpectRefused(disk, {"NEW", cbm::FileType::Prg, {1}}, cbm::WriteError::Kind::BrokenDirectory);
}

}  // namespace
