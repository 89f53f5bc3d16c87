// Files that cpmtools wrote into a CP/M file system come back out of the
// D64 byte for byte: cpmtools lays out extents and units as CP/M does, our
// reader reads its directory, and extraction gathers the units. cpmtools
// keeps a byte count of the last record that this tool does not use, so an
// extracted file is the original padded to whole 128-byte records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CpmOracle.h"
#include "FaultyFileSystem.h"
#include "ImageBuilder.h"
#include "RecordingPrompts.h"
#include "ScopedTempFolder.h"
#include "c64reader/DirReader.h"
#include "c64reader/DirTable.h"
#include "c64reader/Geometry.h"
#include "platform/PosixFileSystem.h"
#include "transfer/Extract.h"

namespace {

using testing_support::HostFileSpec;
using testing_support::Inform;
using testing_support::Prompt;
using Bytes = std::vector<std::uint8_t>;

// Units 2 to 135 hold files: 134 KB.
constexpr std::size_t kWholeDataArea = 134 * 1024;

class ExtractOracleTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(TargetFolder());
    c64reader::FillTrackOffsets(offsets_);
  }

  std::string TargetFolder() const { return scratch_.File("target"); }
  std::string TempFolder() const { return scratch_.File("tmp"); }
  std::string ImagePath() const { return scratch_.File("disk.d64"); }

  // Lets cpmtools write `files`, reads the D64 with our reader, extracts
  // every file and compares it with what went in.
  void ExpectRoundTrip(const std::vector<HostFileSpec>& files) {
    testing_support::WriteWholeFile(ImagePath(), oracle_.MakeD64(files));
    const auto fsck = oracle_.FsckFile(ImagePath());
    ASSERT_EQ(fsck.ExitStatus, 0) << fsck.Output;

    c64reader::DirTable table;
    testing_support::RecordingPrompts readerPrompts;
    c64reader::ReadDirectory({ImagePath(), 2, 8}, table, host_, readerPrompts, [] {});
    ASSERT_TRUE(readerPrompts.seen.empty());

    for (const auto& file : files) {
      SCOPED_TRACE(file.Name + ", " + std::to_string(file.Bytes.size()) + " bytes");
      int slot = -1;
      for (int s = 0; s < table.EntryCount && slot < 0; ++s) {
        if (table.DirName[s] == file.Name && table.DirExtent[s] == 0) slot = s;
      }
      ASSERT_GE(slot, 0) << "not listed";
      prompts_.seen.clear();
      buffer_.fill(0xCC);
      transfer::ExtractRequest request;
      request.ImagePath = ImagePath();
      request.TargetFolder = TargetFolder();

      transfer::ExtractEntry(slot, request, table, {offsets_, buffer_, counted_, prompts_});

      const Bytes out = testing_support::ReadWholeFile(TargetFolder() + "/" + file.Name);
      const std::size_t size = file.Bytes.size();
      ASSERT_EQ(out.size(), (size + 127) / 128 * 128);
      EXPECT_TRUE(std::equal(file.Bytes.begin(), file.Bytes.end(), out.begin())) << "content differs";
      EXPECT_EQ(prompts_.seen, std::vector<Prompt>{Inform("File " + file.Name + " written.")});
      EXPECT_TRUE(std::filesystem::is_empty(TempFolder()));
      EXPECT_EQ(counted_.OpenFiles(), 0);
    }
  }

  // Constructed before TMPDIR moves, so its own folder is not in the way.
  testing_support::CpmOracle oracle_;
  testing_support::ScratchDir scratch_;
  c64reader::TrackOffsetTable offsets_{};
  transfer::TransferBufferType buffer_{};
  platform::PosixFileSystem host_;
  testing_support::FaultyFileSystem counted_{host_};  // never told to fail
  testing_support::RecordingPrompts prompts_;
  // Last, so that what the members above make at construction stays out of it.
  testing_support::ScopedTempFolder tempFolder_{TempFolder()};
};

// Sizes around a record, a unit and an extent (16 KB), all on one disk, so
// that their units interleave as cpmtools hands them out.
TEST_F(ExtractOracleTest, FilesOfEverySizeAroundRecordUnitAndExtentComeBack) {
  std::vector<HostFileSpec> files;
  for (const std::size_t size : {0, 1, 127, 128, 129, 1023, 1024, 1025, 16383, 16384, 16385}) {
    files.push_back({"S" + std::to_string(size) + ".BIN", testing_support::PatternBytes(size, 40 + size)});
  }
  ExpectRoundTrip(files);
}

// One file takes every data unit: nine extents, units up to 135 on the
// last CP/M track, and every unit that runs over into the next track.
TEST_F(ExtractOracleTest, FileThatFillsTheDiskComesBack) {
  ExpectRoundTrip({{"FULL.DAT", testing_support::PatternBytes(kWholeDataArea, 7)}});
  testing_support::RecordingPrompts ignored;
  c64reader::DirTable table;
  c64reader::ReadDirectory({ImagePath(), 2, 8}, table, host_, ignored, [] {});
  EXPECT_EQ(table.EntryCount, 9);  // 134 KB in extents of 16 KB
  EXPECT_EQ(table.UsedAUs, 134);
  EXPECT_EQ(table.FreeAUs, 0);
}

}  // namespace
