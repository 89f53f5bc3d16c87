// morvak-cli copy between images of every pair of layouts, judged by
// cpmtools: what lands on the destination is what cpmcp reads back, byte
// for byte, as get and put would have moved it; the source never changes;
// and a copy that cannot be made whole leaves the destination as it was.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CliRun.h"
#include "CpmOracle.h"
#include "ImageBuilder.h"
#include "LayoutParams.h"
#include "TestLayouts.h"
#include "TextHelpers.h"
#include "cpm/Disk.h"
#include "cpm/Files.h"
#include "cpm/Write.h"

namespace {

using testing_support::CommandResult;
using testing_support::CpmOracle;
using testing_support::HostFileSpec;
using testing_support::PatternBytes;
using testing_support::ReadWholeFile;
using testing_support::TestLayout;
using testing_support::TestLayoutNamed;
using testing_support::TestLayouts;
using testing_support::WriteWholeFile;
using Bytes = std::vector<std::uint8_t>;

std::unique_ptr<CpmOracle> OracleFor(const TestLayout& layout) { return std::make_unique<CpmOracle>(layout); }

// Several user areas, a file of 0 bytes, one that ends inside a record,
// one over 16 KB and one over 32 KB: one entry or more on every layout.
const std::vector<HostFileSpec>& SourceFiles() {
  static const std::vector<HostFileSpec> files = {
      {"hello.com", PatternBytes(1536, 1)},   {"empty.com", {}},
      {"part.txt", PatternBytes(300, 2)},     {"big.dat", PatternBytes(40001, 3)},
      {"big.dat", PatternBytes(20000, 4), 5}, {"x", PatternBytes(128, 6), 15},
  };
  return files;
}

std::string CpmName(const HostFileSpec& file) { return testing_support::Upper(file.Name); }

class CliCopyTest : public testing::TestWithParam<std::tuple<TestLayout, TestLayout>> {
 protected:
  CliCopyTest()
      : from_(std::get<0>(GetParam())),
        to_(std::get<1>(GetParam())),
        source_(OracleFor(from_)),
        destination_(OracleFor(to_)) {}

  CommandResult Cli(std::vector<std::string> args) const {
    return testing_support::RunCli(*destination_, std::move(args));
  }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string path = scratch_.File(name);
    WriteWholeFile(path, bytes);
    return path;
  }

  const TestLayout from_;
  const TestLayout to_;
  const std::unique_ptr<CpmOracle> source_;
  const std::unique_ptr<CpmOracle> destination_;
  testing_support::ScratchDir scratch_;
};

TEST_P(CliCopyTest, EveryFileLandsAsCpmcpReadsItBackAndTheSourceStaysAsItWas) {
  const std::string source = Write("source.img", source_->MakeImage(SourceFiles()));
  const std::string destination =
      Write("destination.img", destination_->MakeImage({{"keep.txt", PatternBytes(900, 9)}}));
  const Bytes sourceBefore = ReadWholeFile(source);

  testing_support::ExpectSilentSuccess(Cli({"copy", source, destination}), "copy");

  EXPECT_EQ(ReadWholeFile(source), sourceBefore);
  const Bytes after = ReadWholeFile(destination);
  for (const HostFileSpec& file : SourceFiles()) {
    SCOPED_TRACE(std::to_string(file.User) + ":" + file.Name);
    EXPECT_EQ(destination_->ReadFile(after, CpmName(file), file.User), file.Bytes);
  }
  EXPECT_EQ(destination_->ReadFile(after, "KEEP.TXT"), PatternBytes(900, 9));
  const testing_support::FsckResult fsck = destination_->Fsck(after);
  EXPECT_EQ(fsck.ExitStatus, 0) << fsck.Output;
  EXPECT_EQ(fsck.Output.find("Error"), std::string::npos) << fsck.Output;
  EXPECT_EQ(destination_->ListSizes(after).size(), SourceFiles().size() + 1);
}

TEST_P(CliCopyTest, PatternsChooseTheFilesAndUserPutsThemAllIntoOneArea) {
  const std::string source = Write("source.img", source_->MakeImage(SourceFiles()));
  const std::string destination = Write("destination.img", destination_->MakeImage({}));

  // Options may come after the images, as with every other command.
  testing_support::ExpectSilentSuccess(Cli({"copy", source, "h*", "15:*", destination, "-u", "7"}), "copy -u 7");

  const Bytes after = ReadWholeFile(destination);
  EXPECT_EQ(destination_->ReadFile(after, "HELLO.COM", 7), PatternBytes(1536, 1));
  EXPECT_EQ(destination_->ReadFile(after, "X", 7), PatternBytes(128, 6));
  const std::vector<testing_support::CpmSizedFile> expected = {{7, "hello.com", 1536}, {7, "x", 128}};
  EXPECT_EQ(destination_->ListSizes(after), expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CliCopyTest,
                         testing::Combine(testing::ValuesIn(TestLayouts()), testing::ValuesIn(TestLayouts())),
                         testing_support::LayoutTestName);

// Refusals, on one pair of layouts: the reasons are the same on every one.
TEST(CliCopyRefusalTest, ACopyThatCannotBeMadeWholeChangesNothingAndSaysWhy) {
  const CpmOracle c64;
  const CpmOracle c128{TestLayoutNamed("c128")};
  const testing_support::ScratchDir scratch;
  const std::string source = scratch.File("source.d64");
  WriteWholeFile(source, c64.MakeImage(SourceFiles()));
  // The 0-byte file's entry names a unit beyond the disk: its bytes are not there to copy.
  Bytes damaged = c64.MakeImage({{"a.com", PatternBytes(100, 1)}, {"b.com", PatternBytes(2000, 2)}});
  const std::string damagedPath = scratch.File("damaged.d64");
  {
    const std::vector<testing_support::CpmListedFile> files = c64.List(damaged);
    ASSERT_EQ(files.size(), 2u);
    std::vector<std::uint8_t> flat = testing_support::D64ToFlat(damaged);
    // Flat track 2 holds the directory; entry 1 (B.COM) names units in bytes 16 on.
    flat[2 * 17 * 256 + 32 + 17] = 200;
    damaged = testing_support::FlatIntoD64(flat, damaged);
  }
  WriteWholeFile(damagedPath, damaged);

  const std::vector<HostFileSpec> taken = {{"hello.com", PatternBytes(10, 9)}};
  const std::vector<HostFileSpec> nearlyFull = {{"fill.dat", PatternBytes(160 * 1024, 8)}};
  struct Case {
    const char* What;
    std::vector<HostFileSpec> Destination;
    std::vector<std::string> Arguments;  // between "copy" and the destination
    std::string Says;
  };
  const std::vector<Case> cases = {
      {"a pattern that selects nothing", {}, {source, "hello.com", "nosuch.*"}, "no file matches \"nosuch.*\""},
      {"a name taken there", taken, {source, "*.com"}, "0:HELLO.COM exists (-f replaces it)"},
      {"two files to one name", {}, {"-u", "3", source, "big.dat", "5:big.dat"}, "would both be 3:BIG.DAT"},
      {"too little room", nearlyFull, {source}, "not enough room"},
      {"bytes the source does not hold", {}, {damagedPath}, "lies outside the data area"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string destination = scratch.File("destination.d64");
    WriteWholeFile(destination, c128.MakeImage(c.Destination));
    const Bytes before = ReadWholeFile(destination);
    std::vector<std::string> args = {"copy"};
    args.insert(args.end(), c.Arguments.begin(), c.Arguments.end());
    args.push_back(destination);
    const CommandResult run = testing_support::RunCli(c128, args);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Output, "");
    EXPECT_NE(run.Errors.find(c.Says), std::string::npos) << run.Errors;
    EXPECT_EQ(ReadWholeFile(destination), before);
  }

  // -f replaces the file that was taken, and only that one.
  const std::string destination = scratch.File("destination.d64");
  WriteWholeFile(destination, c128.MakeImage(taken));
  testing_support::ExpectSilentSuccess(testing_support::RunCli(c128, {"copy", "-f", source, "hello.com", destination}),
                                       "copy -f");
  EXPECT_EQ(c128.ReadFile(ReadWholeFile(destination), "HELLO.COM"), PatternBytes(1536, 1));
}

// Attributes stay behind, as they do on the host: a read-only, system,
// archived file lands as a plain one, whatever a file to put could carry.
TEST(CliCopyAttributesTest, ACopyLeavesTheAttributesBehind) {
  const CpmOracle c64;
  const CpmOracle c128{TestLayoutNamed("c128")};
  const testing_support::ScratchDir scratch;
  cpm::Disk marked = cpm::Disk::Load(c64.MakeImage({{"ro.com", PatternBytes(3000, 4)}}));
  cpm::SetAttributes(
      marked, cpm::Files(marked).front(),
      {{image::Attribute::ReadOnly, true}, {image::Attribute::System, true}, {image::Attribute::Archived, true}});
  const std::string source = scratch.File("source.d64");
  WriteWholeFile(source, Bytes(marked.Bytes().begin(), marked.Bytes().end()));
  const std::string destination = scratch.File("destination.d64");
  WriteWholeFile(destination, c128.MakeImage({}));

  testing_support::ExpectSilentSuccess(testing_support::RunCli(c128, {"copy", source, destination}), "copy");
  const std::vector<cpm::File> copied = cpm::Files(cpm::Disk::Load(ReadWholeFile(destination)));
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_FALSE(copied[0].ReadOnly);
  EXPECT_FALSE(copied[0].System);
  EXPECT_FALSE(copied[0].Archived);
  EXPECT_EQ(c128.ReadFile(ReadWholeFile(destination), "RO.COM"), PatternBytes(3000, 4));
}

TEST(CliCopyUsageTest, TheDestinationIsRequiredAndAPatternMustBeOne) {
  const CpmOracle oracle;
  testing_support::ExpectUsageError(testing_support::RunCli(oracle, {"copy", "only-one.d64"}),
                                    "DESTINATION is required");
  testing_support::ExpectUsageError(testing_support::RunCli(oracle, {"copy", "a.d64", "16:*", "b.d64"}), "16");
  const CommandResult help = testing_support::RunCli(oracle, {"copy", "--help"});
  EXPECT_EQ(help.ExitStatus, 0);
  EXPECT_NE(help.Output.find("copy [OPTIONS] SOURCE [PATTERN...] DESTINATION"), std::string::npos) << help.Output;
}

}  // namespace
