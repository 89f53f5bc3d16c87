// "Add file" judged by cpmtools: on images that cpmtools built, the one unit
// written with "Write to image" ticked lands in the unit CP/M itself counts as
// the first free one, touches nothing else, and leaves the file system as
// cpmtools found it. Without the tick the image and the temporary folder stay
// untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CpmOracle.h"
#include "ImageBuilder.h"
#include "RecordingPrompts.h"
#include "ScopedTempFolder.h"
#include "c64reader/DirReader.h"
#include "c64reader/DirTable.h"
#include "c64reader/Geometry.h"
#include "platform/PosixFileSystem.h"
#include "transfer/AddFile.h"

namespace {

using testing_support::HostFileSpec;
using testing_support::Inform;
using testing_support::Prompt;
using testing_support::Warn;
using Bytes = std::vector<std::uint8_t>;

// In cpmtools' flat image the data area follows two tracks of 17 sectors and
// its units lie end to end, so a unit is found there without our geometry.
constexpr std::size_t kFlatDataStart = 2 * 17 * 256;

std::size_t FlatUnitStart(int unit) { return kFlatDataStart + 1024 * static_cast<std::size_t>(unit); }

Bytes FlatUnit(const Bytes& flat, int unit) {
  const auto first = flat.begin() + static_cast<std::ptrdiff_t>(FlatUnitStart(unit));
  return Bytes(first, first + 1024);
}

// "" when equal; otherwise the sizes and the first and last differing offsets,
// so that a failure does not print whole images.
std::string Difference(const Bytes& actual, const Bytes& expected) {
  if (actual == expected) return "";
  const std::size_t common = std::min(actual.size(), expected.size());
  std::size_t first = common, last = 0, count = 0;
  for (std::size_t i = 0; i < common; ++i) {
    if (actual[i] == expected[i]) continue;
    first = std::min(first, i);
    last = i;
    ++count;
  }
  return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) + ", " +
         std::to_string(count) + " bytes differ, from offset " + std::to_string(first) + " to " + std::to_string(last);
}

bool Seen(const std::vector<Prompt>& seen, const Prompt& prompt) {
  return std::find(seen.begin(), seen.end(), prompt) != seen.end();
}

const Prompt kNoFreeBlock = Warn("No free block !\r\n(unknown reason - this should not occur)");
const Prompt kToDo =
    Inform("ToDo: Writing the rest of file missing ! Writing allocation missing ! Writing directory entry missing !");

struct OracleCase {
  const char* title;
  std::vector<HostFileSpec> files;   // copied in by cpmcp, in this order
  std::vector<std::string> removed;  // then removed again by cpmrm
  std::size_t sourceSize;            // of the file that is added
  std::optional<int> chosenUnit;     // the first free unit from 2 to 134, if any
  int cpmNextUnit;                   // where cpmtools puts the next file it is given
};

// The image path, the added file's folder and a folder that stands in for the
// system's temporary folder (TMPDIR points there while a test runs).
class AddFileOracleTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(SourceFolder());
    c64reader::FillTrackOffsets(offsets_);
  }

  std::string SourceFolder() const { return scratch_.File("src"); }
  std::string TempFolder() const { return scratch_.File("tmp"); }
  std::string ImagePath() const { return scratch_.File("disk.d64"); }

  // mkfs.cpm and cpmcp of the files, then cpmrm of the removed ones: a flat image.
  Bytes MakeFlat(const OracleCase& c) const {
    Bytes flat = oracle_.MakeFlat(c.files);
    if (c.removed.empty()) return flat;
    const std::string path = scratch_.File("removing.img");
    testing_support::WriteWholeFile(path, flat);
    std::vector<std::string> args = {"cpmrm", "-f", "c64cpm", path};
    for (const auto& name : c.removed) args.push_back("0:" + name);
    oracle_.RunChecked(args);
    return testing_support::ReadWholeFile(path);
  }

  // What "Pick D64 file" does after its dialog.
  std::string Pick(c64reader::DirTable& table) {
    c64reader::DirectoryRequest request;
    request.ImagePath = ImagePath();
    testing_support::RecordingPrompts prompts;
    auto listing = c64reader::ReadDirectory(request, table, files_, prompts, [] {});
    EXPECT_TRUE(prompts.seen.empty()) << prompts.seen.front().text;
    return listing;
  }

  std::vector<Prompt> Add(const c64reader::DirTable& table, bool write) {
    for (const auto& old : std::filesystem::directory_iterator(TempFolder())) std::filesystem::remove(old.path());
    transfer::AddFileRequest request;
    request.ChosenPath = SourceFolder() + "/NEW.DAT";
    request.ImagePath = ImagePath();
    request.PickedImagePath = ImagePath();
    request.ReservedTracks = 2;
    request.WriteToImage = write;
    request.SourceFolder = SourceFolder();
    testing_support::RecordingPrompts prompts;
    transfer::AddFile(request, table, {offsets_, buffer_, files_, prompts});
    return prompts.seen;
  }

  std::size_t TempFileCount() const {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(TempFolder()), std::filesystem::directory_iterator()));
  }

  Bytes ImageNow() const { return testing_support::ReadWholeFile(ImagePath()); }

  testing_support::ScratchDir scratch_;
  testing_support::CpmOracle oracle_;
  c64reader::TrackOffsetTable offsets_{};
  transfer::TransferBufferType buffer_{};
  platform::PosixFileSystem files_;
  // Last, so that what the members above make at construction stays out of it.
  testing_support::ScopedTempFolder tempFolder_{TempFolder()};
};

TEST_F(AddFileOracleTest, WritesOnlyTheFirstFreeUnitOfACpmtoolsImage) {
  using testing_support::PatternBytes;
  const OracleCase cases[] = {
      {"units 2 to 6 in use: unit 7 lies in one piece on track 4",
       {{"a.bin", PatternBytes(2048, 1)}, {"b.dat", PatternBytes(3000, 2)}},
       {},
       300,
       7,
       7},
      {"units 2 and 3 in use: unit 4 runs over from track 3 into track 4",
       {{"two.bin", PatternBytes(2048, 3)}},
       {},
       1500,
       4,
       4},
      {"units 2 to 62 in use, in five directory entries: unit 63 continues on track 19",
       {{"big.com", PatternBytes(40960, 4)}, {"mid.txt", PatternBytes(21000, 5)}},
       {},
       0,
       63,
       63},
      {"a removed file leaves unit 134 as the only free one, and the source fills it exactly",
       {{"fill.bin", PatternBytes(132 * 1024, 6)},
        {"gap.bin", PatternBytes(1024, 7)},
        {"last.bin", PatternBytes(1024, 8)}},
       {"gap.bin"},
       1024,
       134,
       134},
      {"one file leaves only unit 135 free, which is never chosen",
       {{"fill.bin", PatternBytes(133 * 1024 - 10, 9)}},
       {},
       1000,
       std::nullopt,
       135},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const Bytes flatMade = MakeFlat(c);
    const Bytes before = testing_support::FlatToD64(flatMade);
    testing_support::WriteWholeFile(ImagePath(), before);
    const Bytes source = PatternBytes(c.sourceSize, 77);
    testing_support::WriteWholeFile(SourceFolder() + "/NEW.DAT", source);

    const testing_support::FsckResult fsckBefore = oracle_.Fsck(before);
    ASSERT_EQ(fsckBefore.ExitStatus, 0) << fsckBefore.Output;
    const std::string cpmListingBefore = oracle_.ListText(before);

    c64reader::DirTable table;
    const std::string listingBefore = Pick(table);
    // The reader counts the data units that cpmtools counts, less the directory's two.
    ASSERT_EQ(table.UsedAUs, fsckBefore.UsedBlocks - 2);
    const std::int32_t freeBefore = table.FreeAUs;

    const Prompt found =
        c.chosenUnit ? Inform("First unallocated block:" + std::to_string(*c.chosenUnit)) : kNoFreeBlock;

    {
      SCOPED_TRACE("without the tick");
      const std::vector<Prompt> seen = Add(table, false);
      EXPECT_TRUE(Seen(seen, found));
      EXPECT_EQ(Difference(ImageNow(), before), "");
      EXPECT_EQ(TempFileCount(), 0u);
    }

    SCOPED_TRACE("with the tick");
    const std::vector<Prompt> seen = Add(table, true);
    EXPECT_TRUE(Seen(seen, found));
    EXPECT_EQ(Seen(seen, kToDo), c.chosenUnit.has_value());
    const Bytes after = ImageNow();

    // Only the chosen unit changes, and it holds the first 1024 bytes of the
    // source followed by 0x1A padding.
    Bytes flatExpected = flatMade;
    flatExpected.resize(testing_support::kFlatSize, 0xE5);  // mkfs.cpm leaves the image short
    if (c.chosenUnit) {
      Bytes padded = source;
      padded.resize((c.sourceSize / 1024 + 1) * 1024, 0x1A);
      std::copy_n(padded.begin(), 1024,
                  flatExpected.begin() + static_cast<std::ptrdiff_t>(FlatUnitStart(*c.chosenUnit)));
    }
    EXPECT_EQ(Difference(after, testing_support::FlatToD64(flatExpected)), "");

    // cpmtools finds the file system as it was: clean, the same blocks in
    // use, the same listing and every file unchanged.
    const testing_support::FsckResult fsckAfter = oracle_.Fsck(after);
    EXPECT_EQ(fsckAfter.ExitStatus, fsckBefore.ExitStatus) << fsckAfter.Output;
    EXPECT_EQ(fsckAfter.UsedBlocks, fsckBefore.UsedBlocks);
    EXPECT_EQ(fsckAfter.TotalBlocks, fsckBefore.TotalBlocks);
    EXPECT_EQ(oracle_.ListText(after), cpmListingBefore);
    for (const auto& file : c.files) {
      if (std::find(c.removed.begin(), c.removed.end(), file.Name) != c.removed.end()) continue;
      SCOPED_TRACE(file.Name);
      EXPECT_EQ(Difference(oracle_.ReadFile(after, file.Name), file.Bytes), "");
    }

    // Our own reader sees the same directory, and the written unit is still free.
    c64reader::DirTable reread;
    EXPECT_EQ(Pick(reread), listingBefore);
    EXPECT_EQ(reread.FreeAUs, freeBefore);
    if (c.chosenUnit) {
      EXPECT_EQ(c64reader::FindBlockOwner(reread, static_cast<std::int16_t>(*c.chosenUnit)), -1);
    }

    // CP/M agrees that the unit is free and the first free one: the next file
    // cpmtools is given goes there.
    const std::string flatPath = scratch_.File("probe.img");
    testing_support::WriteWholeFile(flatPath, testing_support::D64ToFlat(after));
    const Bytes probe = PatternBytes(1024, 99);
    const std::string probePath = scratch_.File("probe.bin");
    testing_support::WriteWholeFile(probePath, probe);
    oracle_.RunChecked({"cpmcp", "-f", "c64cpm", flatPath, probePath, "0:"});
    EXPECT_EQ(Difference(FlatUnit(testing_support::ReadWholeFile(flatPath), c.cpmNextUnit), probe), "");
  }
}

}  // namespace
