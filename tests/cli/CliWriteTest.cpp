// The writing commands of morvak-cli, run as real processes (and, for
// failing host calls, in-process over a faulty host), judged by cpmtools on
// every layout of the tests' table: what they write is what fsck.cpm, cpmls
// and cpmcp read back, and fsck.cpm prints no Error line after any write;
// what cpmtools writes we change and the other way round; on CP/M 3 disks
// files put carry the time of the put as their stamps, and the label,
// password and time-stamp entries keep their slots; what they refuse
// leaves the image byte for byte as it was; bytes outside the CP/M area
// never change; `new` makes a disk its drive and cpmtools take. An image is
// never half written, whatever fails or kills the program, and concurrent
// changes all land.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CliHarness.h"
#include "FaultyFileSystem.h"
#include "ImageBuilder.h"
#include "TextHelpers.h"
#include "cli/Cli.h"
#include "cli/Common.h"
#include "cpm/Cpm3.h"
#include "image/Format.h"
#include "platform/PosixFileSystem.h"
#include "volume/Stamps.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::CommandResult;
using testing_support::Entry;
using testing_support::EntryBytes;
using testing_support::FaultyFileSystem;
using testing_support::FileOp;
using testing_support::HostFileSpec;
using testing_support::ImageBuilder;
using testing_support::Lines;
using testing_support::Lower;
using testing_support::OutsideBytes;
using testing_support::PatternBytes;
using testing_support::ReadWholeFile;
using testing_support::TestLayout;
using testing_support::Text;
using testing_support::UnnamedFilesIn;
using testing_support::Upper;
using testing_support::WriteWholeFile;
using Bytes = std::vector<std::uint8_t>;

// Host text of `size` bytes: printable lines ending in LF, no CR, no ^Z.
Bytes HostText(std::size_t size, std::uint32_t seed) {
  Bytes text = PatternBytes(size, seed);
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = i % 41 == 40 ? '\n' : static_cast<std::uint8_t>(' ' + text[i] % 90);
  }
  return text;
}

// The time now as ls shows a stamp, to the minute.
std::string Now() { return cpm::Iso8601(volume::NowStamp()); }

// The directory entries a file of `units` units takes on the layout.
int EntriesOf(const TestLayout& layout, int units) {
  const int perEntry = layout.WideUnitNumbers() ? 8 : 16;
  return std::max(1, (units + perEntry - 1) / perEntry);
}

// The slots a fresh directory leaves to files: on CP/M 3 disks that
// cpmtools made, the label and a time-stamp entry in every fourth slot
// take the others.
int FileSlots(const TestLayout& layout) {
  return layout.Cpm3 ? layout.DirEntries - 1 - layout.DirEntries / 4 : layout.DirEntries;
}

// ---------------------------------------------------------------------------
// Every layout

class CliWriteLayoutTest : public testing_support::LayoutTest {
 protected:
  // The data units no file of the listing names, lowest first.
  std::vector<int> FreeUnits(const nlohmann::json& listing) const {
    std::set<int> used;
    for (const auto& file : listing.at("files")) {
      for (const int unit : file.at("units")) used.insert(unit);
    }
    std::vector<int> free;
    for (int unit = 2; unit < layout_.Blocks; ++unit) {
      if (!used.contains(unit)) free.push_back(unit);
    }
    return free;
  }
};

// Into an image that cpmtools wrote, with a hole where it removed a file:
// sizes around records, units and entries of 16 and 32 KB, and where unit
// numbers take two bytes one past unit 255; in two user areas, in binary
// and in text mode. cpmtools reads them back byte for byte, the units are
// the lowest free ones file by file, and on a disk with time stamps each
// file carries the time of its put as both stamps.
TEST_P(CliWriteLayoutTest, PutFilesOfEverySizeAreWhatCpmtoolsReadsBackInBinaryAndTextMode) {
  std::vector<std::size_t> sizes = {0, 1, 127, 128, 129, 1024, 16384, 16385, 60000};
  if (layout_.BlockSize >= 2048) sizes.insert(sizes.end(), {32768, 32769});
  if (layout_.WideUnitNumbers()) sizes.push_back(400000);
  const std::vector<HostFileSpec> before = {
      {"keep.bin", PatternBytes(2000, 1)}, {"gone.bin", PatternBytes(5000, 2)}, {"other.txt", PatternBytes(300, 3), 3}};
  struct Mode {
    int User;
    bool Text;
  } const modes[] = {{0, false}, {5, false}, {0, true}, {5, true}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE("user " + std::to_string(mode.User) + (mode.Text ? ", text" : ", binary"));
    const Bytes original = oracle_.ChangeD64(oracle_.MakeImage(before), "cpmrm", {"0:gone.bin"});
    const std::string path = Write("disk", original);
    const std::vector<int> free = FreeUnits(Listing(path));

    std::vector<HostFileSpec> files;
    for (const std::size_t size : sizes) {
      const std::string name = (mode.Text ? "t" : "f") + std::to_string(size) + (mode.Text ? ".txt" : ".bin");
      files.push_back({name, mode.Text ? HostText(size, size) : PatternBytes(size, static_cast<std::uint32_t>(size))});
    }
    std::vector<std::string> args = {"put", path, "-u", std::to_string(mode.User)};
    if (mode.Text) args.push_back("-t");
    const std::vector<std::string> paths = HostFiles("in", files);
    args.insert(args.end(), paths.begin(), paths.end());
    const std::string start = Now();
    Ok(args);
    const std::string end = Now();

    ExpectSound(path);
    std::vector<testing_support::CpmSizedFile> expected = {{0, "keep.bin", 2000}, {3, "other.txt", 300}};
    for (const HostFileSpec& file : files) {
      // Text: a CR before each LF and the end mark.
      const auto lines = std::count(file.Bytes.begin(), file.Bytes.end(), '\n');
      const auto size = static_cast<std::int64_t>(file.Bytes.size()) + (mode.Text ? lines + 1 : 0);
      expected.push_back({mode.User, file.Name, size});
    }
    std::sort(expected.begin(), expected.end(), BySizedName);
    EXPECT_EQ(CpmtoolsSizes(path), expected);

    const Bytes written = ReadWholeFile(path);
    EXPECT_EQ(OutsideBytes(layout_, written), OutsideBytes(layout_, original));
    // Out again: cpmcp (in the mode they went in), our get, and in text
    // mode our get -t.
    fs::remove_all(Path("out"));
    fs::remove_all(Path("text"));
    Ok({"get", path, "-d", Path("out"), std::to_string(mode.User) + ":*"});
    if (mode.Text) Ok({"get", "-t", path, "-d", Path("text"), std::to_string(mode.User) + ":*"});
    for (const HostFileSpec& file : files) {
      SCOPED_TRACE(file.Name);
      EXPECT_EQ(oracle_.ReadFile(written, file.Name, mode.User, mode.Text), file.Bytes);
      const Bytes ours = ReadWholeFile(Path("out/" + Upper(file.Name)));
      EXPECT_EQ(mode.Text ? oracle_.ReadFile(written, file.Name, mode.User) : file.Bytes, ours);
      if (mode.Text) {
        EXPECT_EQ(ReadWholeFile(Path("text/" + Upper(file.Name))), file.Bytes);
      }
    }
    EXPECT_EQ(oracle_.ReadFile(written, "keep.bin"), before[0].Bytes);
    EXPECT_EQ(oracle_.ReadFile(written, "other.txt", 3), before[2].Bytes);

    // Units from the lowest free one up, file by file: first the hole
    // cpmrm left, then on past other.txt's.
    std::map<std::string, std::vector<int>> unitsOf;
    const nlohmann::json listing = Listing(path);
    for (const auto& file : listing.at("files")) unitsOf[file["name"]] = file["units"].get<std::vector<int>>();
    std::vector<int> taken;
    for (const HostFileSpec& file : files) {
      const std::vector<int>& units = unitsOf[Upper(file.Name)];
      taken.insert(taken.end(), units.begin(), units.end());
    }
    ASSERT_LE(taken.size(), free.size());
    EXPECT_EQ(taken, std::vector<int>(free.begin(), free.begin() + static_cast<std::ptrdiff_t>(taken.size())));
    if (layout_.WideUnitNumbers()) {
      EXPECT_GT(taken.back(), 255);
    }

    if (!layout_.Cpm3) continue;
    // The stamps as cpmtools reads them; the files cpmtools wrote keep their own.
    const std::map<std::string, testing_support::CpmFullEntry> theirs = oracle_.ListFull(written);
    EXPECT_EQ(listing.at("label"), "TESTDISK");
    for (const auto& file : listing.at("files")) {
      const std::string name = std::to_string(file.at("user").get<int>()) + ":" + file.at("name").get<std::string>();
      SCOPED_TRACE(name);
      ASSERT_TRUE(theirs.contains(name));
      EXPECT_EQ(file.at("created"), theirs.at(name).Created);
      EXPECT_EQ(file.at("updated"), theirs.at(name).Updated);
      if (name == "0:KEEP.BIN" || name == "3:OTHER.TXT") continue;
      EXPECT_EQ(file.at("created"), file.at("updated"));
      EXPECT_GE(file.at("updated").get<std::string>(), start);
      EXPECT_LE(file.at("updated").get<std::string>(), end);
    }
  }
}

// After each command, our listing and cpmtools' (cpmls -l sizes, cpmls -F
// attributes) both show the files the table says, and fsck.cpm is clean.
TEST_P(CliWriteLayoutTest, RmRenAndAttrAgreeWithCpmlsAndFsck) {
  const auto large = static_cast<std::int64_t>(layout_.LargeFile);
  const std::string path = Image("disk", {{"a1.txt", PatternBytes(100, 1)},
                                          {"a2.txt", PatternBytes(20000, 2)},
                                          {"b.dat", PatternBytes(3000, 3)},
                                          {"big.dat", PatternBytes(layout_.LargeFile, 4), 5},
                                          {"x", PatternBytes(128, 5), 15}});
  struct Listed {
    std::string Qualified;  // as cpmls names it: "U:NAME.TYP"
    std::int64_t Size;
    std::string Attributes;  // as cpmls -F shows them
  };
  struct Step {
    std::vector<std::string> Args;  // after the command and the image
    std::vector<Listed> Files;
  } const steps[] = {
      {{"rm", "a*.txt"}, {{"0:B.DAT", 3000, ""}, {"5:BIG.DAT", large, ""}, {"15:X", 128, ""}}},
      {{"ren", "b.dat", "3:c.dat"}, {{"3:C.DAT", 3000, ""}, {"5:BIG.DAT", large, ""}, {"15:X", 128, ""}}},
      {{"attr", "+rs", "3:c.dat", "15:*"}, {{"3:C.DAT", 3000, "RS"}, {"5:BIG.DAT", large, ""}, {"15:X", 128, "RS"}}},
      {{"attr", "-s", "+A", "3:c.dat"}, {{"3:C.DAT", 3000, "RA"}, {"5:BIG.DAT", large, ""}, {"15:X", 128, "RS"}}},
      {{"attr", "-r", "15:X"}, {{"3:C.DAT", 3000, "RA"}, {"5:BIG.DAT", large, ""}, {"15:X", 128, "S"}}},
      // Attributes stay with a renamed file.
      {{"ren", "15:x", "15:y.z"}, {{"3:C.DAT", 3000, "RA"}, {"5:BIG.DAT", large, ""}, {"15:Y.Z", 128, "S"}}},
      {{"attr", "-r", "3:C.DAT"}, {{"3:C.DAT", 3000, "A"}, {"5:BIG.DAT", large, ""}, {"15:Y.Z", 128, "S"}}},
      {{"rm", "3:c.dat"}, {{"5:BIG.DAT", large, ""}, {"15:Y.Z", 128, "S"}}},
  };
  for (const Step& step : steps) {
    std::vector<std::string> args = step.Args;
    args.insert(args.begin() + 1, path);
    SCOPED_TRACE(args[0] + " " + args.back());
    Ok(args);
    ExpectSound(path);

    std::map<std::string, std::string> attributes;
    std::vector<testing_support::CpmSizedFile> sizes;
    for (const Listed& file : step.Files) {
      attributes[file.Qualified] = file.Attributes;
      const auto colon = file.Qualified.find(':');
      sizes.push_back({std::stoi(file.Qualified.substr(0, colon)), Lower(file.Qualified.substr(colon + 1)), file.Size});
    }
    EXPECT_EQ(oracle_.ListAttributes(ReadWholeFile(path)), attributes);
    EXPECT_EQ(CpmtoolsSizes(path), sizes);
    std::map<std::string, std::string> ours;
    const nlohmann::json listing = Listing(path);
    for (const auto& file : listing["files"]) {
      const std::string shown =
          std::string(file["readOnly"] ? "R" : "") + (file["system"] ? "S" : "") + (file["archived"] ? "A" : "");
      ours[std::to_string(file["user"].get<int>()) + ":" + file["name"].get<std::string>()] = shown;
    }
    EXPECT_EQ(ours, attributes);
  }
  EXPECT_EQ(oracle_.ReadFileFrom(path, "y.z", 15), PatternBytes(128, 5));
  EXPECT_EQ(oracle_.ReadFileFrom(path, "big.dat", 5), PatternBytes(layout_.LargeFile, 4));
}

// Changes that alternate between us and cpmtools, each reading what the
// other wrote: files put by us and then removed, added to and given
// attributes by cpmtools, then changed by us again.
TEST_P(CliWriteLayoutTest, FilesChangedByUsAndByCpmtoolsInTurnReadBackRightInBoth) {
  const std::string path = Path("disk" + layout_.Suffix);
  Ok({"new", path, "--format", layout_.Name});
  const std::vector<std::string> ours =
      HostFiles("in", {{"a.dat", PatternBytes(20000, 1)}, {"b.dat", PatternBytes(3000, 2)}, {"c.txt", Text("c\n")}});
  Ok({"put", path, ours[0], ours[1]});
  Ok({"put", "-t", "-u", "2", path, ours[2]});

  const std::vector<std::string> theirs = HostFiles("cpm", {{"d.dat", PatternBytes(9000, 3)}});
  Bytes bytes = ReadWholeFile(path);
  bytes = oracle_.ChangeD64(bytes, "cpmrm", {"0:a.dat"});
  bytes = oracle_.ChangeD64(bytes, "cpmcp", {theirs[0], "0:"});
  bytes = oracle_.ChangeD64(bytes, "cpmchattr", {"r", "0:b.dat"});
  WriteWholeFile(path, bytes);
  ExpectSound(path);
  const nlohmann::json listing = Listing(path);
  ASSERT_EQ(listing["files"].size(), 3u);
  EXPECT_EQ(listing["files"][0]["name"], "B.DAT");
  EXPECT_EQ(listing["files"][0]["readOnly"], true);
  EXPECT_EQ(listing["files"][1]["name"], "D.DAT");
  EXPECT_EQ(listing["files"][1]["size"], 9000);
  // cpmcp took the units our removed file left, lowest first.
  EXPECT_EQ(listing["files"][1]["units"][0], 2);
  EXPECT_EQ(Text(Cli({"cat", path, "d.dat"}).Output), PatternBytes(9000, 3));
  EXPECT_EQ(Cli({"cat", "-t", path, "2:c.txt"}).Output, "c\n");

  // Ours again: -f replaces a file in the same write; a read-only one stays.
  const std::vector<std::string> again =
      HostFiles("again", {{"d.dat", PatternBytes(30000, 4)}, {"e.dat", PatternBytes(500, 5)}});
  Ok({"put", "-f", path, again[0], again[1]});
  Ok({"attr", path, "-r", "b.dat"});
  Ok({"ren", path, "b.dat", "7:b.dat"});
  ExpectSound(path);
  const Bytes final = ReadWholeFile(path);
  EXPECT_EQ(oracle_.ReadFile(final, "d.dat"), PatternBytes(30000, 4));
  EXPECT_EQ(oracle_.ReadFile(final, "e.dat"), PatternBytes(500, 5));
  EXPECT_EQ(oracle_.ReadFile(final, "b.dat", 7), PatternBytes(3000, 2));
  EXPECT_EQ(oracle_.ReadFile(final, "c.txt", 2, true), Text("c\n"));
  EXPECT_EQ(oracle_.ListAttributes(final),
            (std::map<std::string, std::string>{{"0:D.DAT", ""}, {"0:E.DAT", ""}, {"2:C.TXT", ""}, {"7:B.DAT", ""}}));
}

// Changes by cpmtools after ours and ours after cpmtools', on a disk that
// cpmtools made: each reads the other's result as its own.
TEST_P(CliWriteLayoutTest, WhatCpmtoolsChangesWeReadAndTheOtherWayRound) {
  const std::string path = Image("disk", {{"one.dat", PatternBytes(40000, 1)},
                                          {"two.dat", PatternBytes(20000, 2), 3},
                                          {"three.txt", PatternBytes(500, 3)}});
  const std::vector<std::string> ours = HostFiles("in", {{"mine.dat", PatternBytes(35000, 4)}});
  Ok({"put", "-u", "3", path, ours[0]});
  Ok({"rm", path, "three.txt"});
  Ok({"ren", path, "one.dat", "7:first.dat"});
  Ok({"attr", path, "+r", "+a", "3:two.dat"});
  Bytes bytes = ReadWholeFile(path);
  ExpectFsckClean(bytes);
  EXPECT_EQ(oracle_.ListAttributes(bytes),
            (std::map<std::string, std::string>{{"7:FIRST.DAT", ""}, {"3:MINE.DAT", ""}, {"3:TWO.DAT", "RA"}}));
  EXPECT_EQ(oracle_.ReadFile(bytes, "first.dat", 7), PatternBytes(40000, 1));
  EXPECT_EQ(oracle_.ReadFile(bytes, "mine.dat", 3), PatternBytes(35000, 4));

  // cpmtools removes our file and writes one of its own where ours was.
  const std::string theirs = Path("theirs.dat");
  WriteWholeFile(theirs, PatternBytes(50000, 5));
  bytes = oracle_.ChangeD64(bytes, "cpmrm", {"3:mine.dat"});
  bytes = oracle_.ChangeD64(bytes, "cpmcp", {theirs, "0:"});
  WriteWholeFile(path, bytes);
  const CommandResult check = Cli({"check", path});
  EXPECT_EQ(check.ExitStatus, 0) << check.Output;
  fs::create_directories(Path("out"));
  Ok({"get", path, "-d", Path("out")});
  EXPECT_EQ(ReadWholeFile(Path("out/THEIRS.DAT")), PatternBytes(50000, 5));
  EXPECT_EQ(ReadWholeFile(Path("out/7/FIRST.DAT")), PatternBytes(40000, 1));
  EXPECT_EQ(ReadWholeFile(Path("out/3/TWO.DAT")), PatternBytes(20000, 2));
  EXPECT_FALSE(fs::exists(Path("out/3/MINE.DAT")));
  const nlohmann::json listing = Listing(path);
  EXPECT_EQ(listing.at("usedUnits"), oracle_.Fsck(bytes).UsedBlocks - 2);
}

// `new`: every byte of the empty disk as the tests' layout says (the CP/M
// area 0xE5, outside it what the drive and the C128 look for), in every
// track count it takes; found as what it is; cpmtools takes it and reads
// what we put on it. It never writes over a file.
TEST_P(CliWriteLayoutTest, NewWritesAnEmptyDiskThatItsDriveAndCpmtoolsTakeAndNeverReplacesAFile) {
  for (std::size_t variant = 0; variant < layout_.NewImages.size(); ++variant) {
    const auto [tracks, size] = layout_.NewImages[variant];
    SCOPED_TRACE(std::to_string(tracks) + " tracks");
    const std::string path = Path("new" + std::to_string(tracks) + layout_.Suffix);
    std::vector<std::string> args = {"new", path};
    // c64 is the default; the first image the default of every layout.
    if (layout_.Name != "c64" || variant > 0) args.insert(args.end(), {"--format", layout_.Name});
    if (variant > 0) args.insert(args.end(), {"--tracks", std::to_string(tracks)});
    Ok(args);
    const Bytes bytes = ReadWholeFile(path);
    ASSERT_EQ(bytes.size(), size);
    const Bytes expected = layout_.FreshImage(size);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      ASSERT_EQ(bytes[i], expected[i]) << "at " << i;
    }
    ExpectSound(path);
    EXPECT_EQ(oracle_.FsckFile(path).UsedBlocks, 2);
    EXPECT_TRUE(oracle_.ListSizes(bytes).empty());
    const nlohmann::json listing = Listing(path);
    EXPECT_EQ(listing.at("format"), layout_.Name);
    EXPECT_EQ(listing.at("files").size(), 0u);
    EXPECT_EQ(listing.at("freeUnits"), layout_.DataUnits());
    EXPECT_EQ(listing.at("bootMark"), layout_.NewBootMark);
    EXPECT_FALSE(listing.contains("label"));
    const std::string units = std::to_string(layout_.DataUnits());
    EXPECT_EQ(Cli({"ls", "-l", path}).Output,
              "Format " + layout_.Name + ", " + units + " units of " + std::to_string(layout_.BlockSize) +
                  " bytes\nUser  Name              Size    Recs  Units  Attr\n0 units used, " + units + " free (" +
                  std::to_string(layout_.DataUnits() * layout_.BlockSize / 1024) + " KB), " +
                  std::to_string(layout_.DirEntries) + " of " + std::to_string(layout_.DirEntries) +
                  " directory entries free; " + (layout_.NewBootMark ? "boot mark present" : "no boot mark") + "\n");
    // From the directory on, the flat image is what mkfs.cpm writes where
    // it writes no label (CP/M 2.2).
    if (!layout_.Cpm3) {
      const Bytes mkfs = oracle_.MakeFlat({});
      const Bytes flat = oracle_.ToFlat(bytes);
      EXPECT_TRUE(std::equal(mkfs.begin() + 2 * 17 * 256, mkfs.end(), flat.begin() + 2 * 17 * 256));
    }

    const std::vector<std::string> host = HostFiles("in", {{"big.dat", PatternBytes(layout_.LargeFile, 4)}});
    Ok({"put", path, host[0]});
    EXPECT_EQ(oracle_.ReadFile(ReadWholeFile(path), "big.dat"), PatternBytes(layout_.LargeFile, 4));
  }
  const std::string taken = Path("new" + std::to_string(layout_.NewImages.front().first) + layout_.Suffix);
  const Bytes before = ReadWholeFile(taken);
  const CommandResult again = Cli({"new", taken, "--format", layout_.Name});
  EXPECT_EQ(again.ExitStatus, 1);
  EXPECT_EQ(again.Errors, "morvak-cli: " + taken + ": Cannot create \"" + taken + "\": File exists\n");
  EXPECT_EQ(ReadWholeFile(taken), before);

  const CommandResult tracks = Cli({"new", Path("x" + layout_.Suffix), "--format", layout_.Name, "--tracks", "36"});
  std::string counts;
  for (const auto& [count, size] : layout_.NewImages) counts += (counts.empty() ? "" : " or ") + std::to_string(count);
  testing_support::ExpectUsageError(tracks, "--tracks: a " + Upper(layout_.Suffix.substr(1)) + " image of --format " +
                                                layout_.Name + " has " + counts + " tracks");
  EXPECT_FALSE(fs::exists(Path("x" + layout_.Suffix)));
}

// A put that does not fit writes nothing, not even the files that would.
TEST_P(CliWriteLayoutTest, AFullDiskOrDirectoryRefusesThePutAndTheImageStaysAsItWas) {
  const auto unit = static_cast<std::size_t>(layout_.BlockSize);
  const int data = layout_.DataUnits();
  const std::vector<std::string> small = HostFiles("in", {{"one.bin", PatternBytes(1, 1)}, {"none.bin", {}}});
  const std::vector<std::string> pair =
      HostFiles("in", {{"fits.bin", PatternBytes(9 * unit - 100, 2)}, {"more.bin", PatternBytes(2 * unit - 100, 3)}});
  const auto entries = [](int count) { return std::to_string(count) + " directory entries"; };
  // Empty files in every user area in turn, one in each slot left to files.
  std::vector<HostFileSpec> empties;
  for (int i = 0; i < FileSlots(layout_); ++i) empties.push_back({"e" + std::to_string(i), {}, i % 16});
  struct Case {
    std::string Name;
    std::vector<HostFileSpec> Files;
    std::vector<std::string> Put;
    std::string Error;
  } const cases[] = {
      {"full disk",
       {{"a.dat", PatternBytes(97 * unit + 5, 6)},
        {"b.dat", PatternBytes(static_cast<std::size_t>(data - 98) * unit, 7), 3}},
       {small[0]},
       "not enough room: the file needs 1 unit and 1 directory entry, the disk has 0 units and " +
           entries(FileSlots(layout_) - EntriesOf(layout_, 98) - EntriesOf(layout_, data - 98)) + " free"},
      {"full directory",
       empties,
       {small[1]},
       "not enough room: the file needs 0 units and 1 directory entry, the disk has " + std::to_string(data) +
           " units and 0 directory entries free"},
      {"the second file does not fit",
       {{"a.dat", PatternBytes(static_cast<std::size_t>(data - 10) * unit, 6)}},
       pair,
       "not enough room: the files need 11 units and " + entries(EntriesOf(layout_, 9) + EntriesOf(layout_, 2)) +
           ", the disk has 10 units and " + entries(FileSlots(layout_) - EntriesOf(layout_, data - 10)) + " free"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Image("disk", c.Files);
    const Bytes before = ReadWholeFile(path);
    std::vector<std::string> args = {"put", path};
    args.insert(args.end(), c.Put.begin(), c.Put.end());
    const CommandResult run = Cli(args);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Errors, "morvak-cli: " + path + ": " + c.Error + "\n");
    EXPECT_EQ(ReadWholeFile(path), before);
    EXPECT_EQ(Names(), (std::set<std::string>{"disk" + layout_.Suffix, "in"}));
  }

  // Every slot the directory leaves to files, filled by one put of ours;
  // then the next one is refused.
  std::vector<HostFileSpec> ours;
  for (int i = 0; i < FileSlots(layout_); ++i) ours.push_back({"e" + std::to_string(i), {}});
  const std::vector<std::string> paths = HostFiles("empties", ours);
  const std::string directory = Image("directory", {});
  std::vector<std::string> put = {"put", directory};
  put.insert(put.end(), paths.begin(), paths.end());
  Ok(put);
  const Bytes filled = ReadWholeFile(directory);
  ExpectFsckClean(filled);
  EXPECT_EQ(oracle_.ListSizes(filled).size(), ours.size());
  const CommandResult more = Cli({"put", directory, small[1]});
  EXPECT_EQ(more.ExitStatus, 1);
  EXPECT_EQ(more.Errors, "morvak-cli: " + directory +
                             ": not enough room: the file needs 0 units and 1 directory entry, the disk has " +
                             std::to_string(data) + " units and 0 directory entries free\n");
  EXPECT_EQ(ReadWholeFile(directory), filled);
  // ls says so before a put is tried: every unit free, no entry.
  const nlohmann::json listing = Listing(directory);
  EXPECT_EQ(listing.at("freeUnits"), data);
  EXPECT_EQ(listing.at("freeKB"), data * layout_.BlockSize / 1024);
  EXPECT_EQ(listing.at("dirEntries"), layout_.DirEntries);
  EXPECT_EQ(listing.at("freeDirEntries"), 0);
  const std::vector<std::string> lines = Lines(Cli({"ls", "-l", directory}).Output);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("0 units used, " + std::to_string(data) + " free (" +
                                       std::to_string(data * layout_.BlockSize / 1024) + " KB), 0 of " +
                                       std::to_string(layout_.DirEntries) + " directory entries free;"))
      << lines.back();
}

// Every byte outside the CP/M area of an image of every size the layout
// has (more tracks, error bytes) is a value of its own; every kind of write
// leaves them as they were.
TEST_P(CliWriteLayoutTest, BytesOutsideTheCpmAreaStayAsTheyWereThroughEveryKindOfWrite) {
  const std::vector<std::string> in =
      HostFiles("in", {{"a.dat", PatternBytes(20000, 1)}, {"b.txt", HostText(3000, 2)}});
  Bytes empty = oracle_.MakeImage({});
  const std::vector<bool> area = testing_support::CpmArea(layout_, empty.size());
  // The C64 converter fills with 0xE5; the others leave a value of its own.
  if (!layout_.Cpm3) {
    for (std::size_t i = 0; i < empty.size(); ++i) {
      if (!area[i]) empty[i] = testing_support::OutsideByte(i);
    }
  }
  const std::string path = Path("disk" + layout_.Suffix);
  for (const std::size_t size : layout_.Sizes) {
    SCOPED_TRACE(size);
    Bytes bytes = empty;
    // Error bytes, where the size has them, of sectors read: 0 and 1.
    const bool errorBytes = size % 257 == 0 && size != layout_.Sizes.front();
    const std::size_t sectorBytes = errorBytes ? size / 257 * 256 : size;
    for (std::size_t i = bytes.size(); i < size; ++i) {
      bytes.push_back(i < sectorBytes ? testing_support::OutsideByte(i) : testing_support::OutsideByte(i) % 2);
    }
    WriteWholeFile(path, bytes);
    const std::vector<bool> inArea = testing_support::CpmArea(layout_, size);
    // The error bytes of sectors outside the CP/M area stay as they were
    // with the rest; those of the CP/M area's sectors that a change writes
    // anew say the sector was read (1).
    const auto withoutAreaCodes = [&](Bytes image) {
      for (std::size_t at = sectorBytes; at < size; ++at) {
        if (!inArea[(at - sectorBytes) * 256]) continue;
        EXPECT_TRUE(image[at] == bytes[at] || image[at] == 1) << at;
        image[at] = bytes[at];
      }
      return image;
    };
    const Bytes outside = OutsideBytes(layout_, bytes);
    const std::vector<std::vector<std::string>> commands = {
        {"put", path, in[0], in[1]},       {"put", "-t", "-f", path, in[1]},
        {"attr", path, "+rs", "a.dat"},    {"attr", path, "-r", "a.dat"},
        {"ren", path, "a.dat", "4:c.dat"}, {"rm", path, "4:c.dat"},
        {"undelete", path, "c.dat"},       {"rm", path, "*"}};
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(command[0] + " " + command.back());
      Ok(command);
      const Bytes now = ReadWholeFile(path);
      ASSERT_EQ(now.size(), size);
      EXPECT_EQ(OutsideBytes(layout_, withoutAreaCodes(now)), outside);
      ExpectSound(path);
    }
    EXPECT_TRUE(CpmtoolsSizes(path).empty());
  }
}

// A file of many entries (past unit 255 where unit numbers take two
// bytes) removed and brought back, into the user area asked for.
TEST_P(CliWriteLayoutTest, UndeleteBringsBackARemovedFileIntoTheUserAreaAsked) {
  const std::string path =
      Image("disk", {{"keep.dat", PatternBytes(500, 1)}, {"big.dat", PatternBytes(layout_.LargeFile, 2), 6}});
  Ok({"rm", path, "6:big.dat"});
  EXPECT_EQ(CpmtoolsSizes(path), (std::vector<testing_support::CpmSizedFile>{{0, "keep.dat", 500}}));
  Ok({"undelete", path, "4:big.dat"});
  ExpectSound(path);
  EXPECT_EQ(oracle_.ReadFileFrom(path, "big.dat", 4), PatternBytes(layout_.LargeFile, 2));
  Ok({"rm", path, "4:big.dat"});
  Ok({"undelete", path, "big.dat"});
  EXPECT_EQ(oracle_.ReadFileFrom(path, "big.dat", 0), PatternBytes(layout_.LargeFile, 2));
  ExpectSound(path);
}

// Files cpmtools removed, and a unit of one of them given to a file since:
// ls --deleted shows what is left of each with its size, and says which
// undelete brings back, as undelete then does.
TEST_P(CliWriteLayoutTest, LsDeletedShowsWhatUndeleteBringsBackAndWhyNot) {
  const auto unit = static_cast<std::size_t>(layout_.BlockSize);
  const Bytes taken = PatternBytes(3 * unit - 10, 2);
  const Bytes back = PatternBytes(layout_.LargeFile, 3);
  Bytes bytes = oracle_.MakeImage(
      {{"a.dat", PatternBytes(100, 1)}, {"b.dat", taken}, {"keep.txt", PatternBytes(40, 4)}, {"c.dat", back, 5}});
  bytes = oracle_.ChangeD64(bytes, "cpmrm", {"0:a.dat", "0:b.dat", "5:c.dat"});
  const std::string path = Write("disk", bytes);
  // A's slot, its unit and B.DAT's first.
  const std::vector<std::string> host = HostFiles("in", {{"z.dat", PatternBytes(unit + 1, 5)}});
  Ok({"put", path, host[0]});
  const std::vector<int> zUnits = Listing(path).at("files").at(1).at("units");
  ASSERT_EQ(zUnits.size(), 2u);

  const std::string why = "unit " + std::to_string(zUnits[1]) + " has since been given to 0:Z.DAT";
  // Each removed file by the entry its first extent is in.
  const int extentsPerEntry = (layout_.WideUnitNumbers() ? 8 : 16) * layout_.BlockSize / 16384;
  const auto firstEntry = [&](const std::string& nameAndType) {
    Bytes image = ReadWholeFile(path);
    for (int slot = 0; slot < layout_.DirEntries; ++slot) {
      const std::uint8_t* entry = EntryBytes(layout_, image, slot);
      if (entry[0] == 0xE5 && entry[12] < extentsPerEntry && entry[14] == 0 &&
          std::equal(nameAndType.begin(), nameAndType.end(), entry + 1)) {
        return slot;
      }
    }
    return -1;
  };
  const int bEntry = firstEntry("B       DAT");
  const int cEntry = firstEntry("C       DAT");
  const CommandResult plain = Cli({"ls", "--deleted", path});
  EXPECT_EQ(plain.ExitStatus, 0) << plain.Errors;
  // The name in 15 columns and the size in 8, as ls shows files, then the entry.
  const auto line = [](const std::string& name, std::size_t size, int entry, const std::string& state) {
    const std::string digits = std::to_string(size);
    const std::string number = std::to_string(entry);
    return name + std::string(15 - name.size(), ' ') + ' ' + std::string(8 - digits.size(), ' ') + digits + "  #" +
           number + std::string(4 - number.size(), ' ') + state + "\n";
  };
  EXPECT_EQ(plain.Output, line("B.DAT", taken.size(), bEntry, "units taken  cannot be brought back: " + why) +
                              line("C.DAT", back.size(), cEntry, "units free   can be brought back"));
  const nlohmann::json listing = nlohmann::json::parse(Cli({"ls", "--deleted", "--json", path}).Output);
  EXPECT_EQ(listing.at("deleted").at(0).at("entry"), bEntry);
  EXPECT_EQ(listing.at("deleted").at(1).at("entry"), cEntry);
  EXPECT_EQ(listing.at("format"), layout_.Name);
  const nlohmann::json& deleted = listing.at("deleted");
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_EQ(deleted.at(0).at("name"), "B.DAT");
  EXPECT_EQ(deleted.at(0).at("size"), taken.size());
  EXPECT_FALSE(deleted.at(0).at("unitsFree"));
  EXPECT_FALSE(deleted.at(0).at("canUndelete"));
  EXPECT_EQ(deleted.at(0).at("why"), why);
  EXPECT_EQ(deleted.at(1).at("name"), "C.DAT");
  EXPECT_EQ(deleted.at(1).at("size"), back.size());
  EXPECT_EQ(deleted.at(1).at("units").size(), (back.size() + unit - 1) / unit);
  EXPECT_TRUE(deleted.at(1).at("unitsFree"));
  EXPECT_TRUE(deleted.at(1).at("canUndelete"));
  EXPECT_FALSE(deleted.at(1).contains("why"));

  // Undelete does what the listing says.
  const Bytes before = ReadWholeFile(path);
  const CommandResult refused = Cli({"undelete", path, "b.dat"});
  EXPECT_EQ(refused.ExitStatus, 1);
  EXPECT_EQ(refused.Errors, "morvak-cli: " + path + ": B.DAT cannot be brought back: " + why + "\n");
  EXPECT_EQ(ReadWholeFile(path), before);
  Ok({"undelete", path, "5:c.dat"});
  EXPECT_EQ(oracle_.ReadFileFrom(path, "c.dat", 5), back);
  ExpectSound(path);
  EXPECT_EQ(Lines(Cli({"ls", "--deleted", path}).Output).size(), 1u);
}

// Two users' files of one name look alike once removed: ls --deleted
// numbers them by the entry each starts at, undelete without --entry says
// so and changes nothing, and --entry brings back the one asked for.
TEST_P(CliWriteLayoutTest, UndeleteEntryBringsBackTheOneOfTwoRemovedFilesOfOneName) {
  const Bytes first = PatternBytes(900, 1);
  const Bytes second = PatternBytes(500, 2);
  Bytes bytes = oracle_.MakeImage({{"a.txt", first}, {"a.txt", second, 3}});
  bytes = oracle_.ChangeD64(bytes, "cpmrm", {"0:a.txt", "3:a.txt"});
  const std::string path = Write("disk", bytes);
  const nlohmann::json deleted = nlohmann::json::parse(Cli({"ls", "--deleted", "--json", path}).Output).at("deleted");
  ASSERT_EQ(deleted.size(), 2u);
  const int firstEntry = deleted.at(0).at("entry");
  const int secondEntry = deleted.at(1).at("entry");
  EXPECT_EQ(deleted.at(0).at("size"), first.size());
  EXPECT_EQ(deleted.at(1).at("size"), second.size());

  const CommandResult several = Cli({"undelete", path, "a.txt"});
  EXPECT_EQ(several.ExitStatus, 1);
  EXPECT_EQ(several.Errors, "morvak-cli: " + path + ": A.TXT: 2 removed files of the name are left, starting at entries " +
                                std::to_string(firstEntry) + " and " + std::to_string(secondEntry) +
                                ": --entry N says which\n");
  EXPECT_EQ(ReadWholeFile(path), bytes);
  Ok({"undelete", path, "3:a.txt", "--entry", std::to_string(secondEntry)});
  EXPECT_EQ(oracle_.ReadFileFrom(path, "a.txt", 3), second);
  Ok({"undelete", path, "a.txt", "--entry", std::to_string(firstEntry)});
  EXPECT_EQ(oracle_.ReadFileFrom(path, "a.txt", 0), first);
  ExpectSound(path);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CliWriteLayoutTest, testing::ValuesIn(testing_support::LayoutNames()),
                         testing_support::LayoutTestName);

// ---------------------------------------------------------------------------
// The CP/M 3 layouts: label, password and time-stamp entries.

class CliCpm3WriteTest : public testing_support::LayoutTest {
 protected:
  // The 32 bytes of a slot.
  Bytes Slot(Bytes bytes, int slot) const {
    const std::uint8_t* entry = EntryBytes(layout_, bytes, slot);
    return Bytes(entry, entry + 32);
  }
};

// A disk with a hand-made label asking for access stamps, a password entry
// for a file and one whose file is gone: every write keeps those entries
// and the time-stamp entries slot for slot; rm frees a file's password
// entry with it and ren carries it along.
TEST_P(CliCpm3WriteTest, WritesKeepLabelPasswordAndStampEntriesSlotForSlot) {
  Bytes bytes = oracle_.MakeImage({{"secret.txt", PatternBytes(3000, 1)}, {"open.txt", PatternBytes(100, 2), 4}});
  const auto password = [&](int slot, std::uint8_t user, const std::string& name, const std::string& type) {
    image::DirEntryRef(EntryBytes(layout_, bytes, slot))
        .SetUser(static_cast<std::uint8_t>(16 + user))
        .SetName(name, type);
    std::uint8_t* raw = EntryBytes(layout_, bytes, slot);
    raw[12] = 0xC0;
    raw[13] = 0x00;
    std::copy_n("  TERCES", 8, raw + 16);
    std::fill(raw + 24, raw + 32, 0);
  };
  password(5, 0, "SECRET", "TXT");
  password(6, 9, "GONE", "");
  EntryBytes(layout_, bytes, 0)[12] = 0x61;  // access and update stamps
  const std::string path = Write("disk", bytes);
  ExpectFsckClean(bytes);

  // Slots 0, 3, 5, 6, 7, ... every fourth: none of them is a file's.
  std::vector<int> kept = {0, 5, 6};
  for (int slot = 3; slot < layout_.DirEntries; slot += 4) kept.push_back(slot);
  const auto expectKept = [&](const Bytes& now, const std::vector<int>& except, const char* after) {
    SCOPED_TRACE(after);
    for (const int slot : kept) {
      if (std::find(except.begin(), except.end(), slot) != except.end()) continue;
      EXPECT_EQ(Slot(now, slot), Slot(bytes, slot)) << "slot " << slot;
    }
    ExpectFsckClean(now);
    EXPECT_EQ(OutsideBytes(layout_, now), OutsideBytes(layout_, bytes));
  };

  Ok({"attr", path, "+s", "secret.txt", "4:open.txt"});
  Ok({"attr", path, "-s", "secret.txt", "4:open.txt"});
  expectKept(ReadWholeFile(path), {}, "attr");

  // The new file takes slot 4 (the first free one), whose stamps are in slot 7.
  const std::vector<std::string> host = HostFiles("in", {{"new.txt", PatternBytes(10, 3)}});
  Ok({"put", path, host[0]});
  const Bytes afterPut = ReadWholeFile(path);
  expectKept(afterPut, {7}, "put");
  const Bytes stamps = Slot(afterPut, 7);
  const Bytes stampsBefore = Slot(bytes, 7);
  EXPECT_NE(Bytes(stamps.begin() + 1, stamps.begin() + 9), Bytes(stampsBefore.begin() + 1, stampsBefore.begin() + 9));
  EXPECT_EQ(Bytes(stamps.begin() + 9, stamps.end()), Bytes(stampsBefore.begin() + 9, stampsBefore.end()));
  const nlohmann::json listing = Listing(path);
  for (const auto& file : listing.at("files")) {
    if (file.at("name") == "NEW.TXT") {
      EXPECT_EQ(file.at("accessed"), file.at("updated"));
    }
  }
  EXPECT_EQ(listing.at("passwords").size(), 2u);

  Ok({"ren", path, "secret.txt", "2:hidden.txt"});
  const Bytes afterRen = ReadWholeFile(path);
  expectKept(afterRen, {5, 7}, "ren");
  Bytes renamed = Slot(bytes, 5);
  renamed[0] = 16 + 2;
  std::copy_n("HIDDEN  TXT", 11, renamed.begin() + 1);
  EXPECT_EQ(Slot(afterRen, 5), renamed);
  const nlohmann::json renamedListing = Listing(path);
  for (const auto& file : renamedListing.at("files")) {
    EXPECT_EQ(file.contains("password"), file.at("name") == "HIDDEN.TXT") << file;
  }

  Ok({"rm", path, "2:hidden.txt"});
  const Bytes afterRm = ReadWholeFile(path);
  expectKept(afterRm, {5, 7}, "rm");
  EXPECT_EQ(Slot(afterRm, 5), Bytes(32, 0xE5));
  EXPECT_EQ(Listing(path).at("passwords"),
            nlohmann::json::parse(R"([{"user": 9, "name": "GONE", "protection": "read", "slot": 6}])"));

  // The password entry was wiped, so the file comes back whole, unprotected.
  Ok({"undelete", path, "2:hidden.txt"});
  expectKept(ReadWholeFile(path), {5, 7}, "undelete");
  const CommandResult cat = Cli({"cat", path, "2:hidden.txt"});
  EXPECT_EQ(Bytes(cat.Output.begin(), cat.Output.end()), PatternBytes(3000, 1));
}

// Whatever the bytes of a time-stamp entry hold, they name no units: a put
// takes the lowest free unit, and the free room is ls's count.
TEST_P(CliCpm3WriteTest, StampEntriesNameNoUnitsForPut) {
  Bytes bytes = oracle_.MakeImage({{"a.txt", PatternBytes(100, 1)}});
  // The stamps of the empty group of slots 8 to 10: bytes like units 3 to 18.
  std::uint8_t* stamps = EntryBytes(layout_, bytes, 11);
  for (int i = 16; i < 32; ++i) stamps[i] = static_cast<std::uint8_t>(i - 13);
  const std::string path = Write("disk", bytes);
  ASSERT_EQ(Cli({"check", path}).ExitStatus, 0);
  const auto unit = static_cast<std::size_t>(layout_.BlockSize);
  const std::vector<std::string> host =
      HostFiles("in", {{"b.txt", PatternBytes(unit, 2)},
                       {"big.dat", PatternBytes(static_cast<std::size_t>(layout_.DataUnits() - 2) * unit, 3)}});
  Ok({"put", path, host[0], host[1]});
  const nlohmann::json listing = Listing(path);
  EXPECT_EQ(listing.at("files").at(1).at("name"), "B.TXT");
  EXPECT_EQ(listing.at("files").at(1).at("units"), nlohmann::json::parse("[3]"));
  EXPECT_EQ(listing.at("freeUnits"), 0);
  ExpectFsckClean(ReadWholeFile(path));
}

// A label whose own stamps are 0xE5 (mkfs.cpm without -t) is damage that
// fsck.cpm reports too: writes refuse it unless --force-damaged.
// A label whose stamps are no time (mkfs.cpm without -t writes 0xE5
// there) is unusual, and a write goes ahead over it; an entry that is no
// file, label, password or time stamp is damage, and stops every write
// until --force-damaged.
TEST_P(CliCpm3WriteTest, WritesGoAheadOverUnusualCpm3EntriesAndRefuseDamageUnlessForced) {
  oracle_.SetMkfsOptions({});
  const Bytes bytes = oracle_.MakeImage({{"a.txt", PatternBytes(100, 1)}});
  const std::string path = Write("disk", bytes);
  const std::vector<std::string> host =
      HostFiles("in", {{"b.txt", PatternBytes(100, 2)}, {"c.txt", PatternBytes(9, 3)}});
  Ok({"put", path, host[0]});
  EXPECT_EQ(oracle_.ReadFile(ReadWholeFile(path), "b.txt"), PatternBytes(100, 2));

  Bytes damaged = ReadWholeFile(path);
  EntryBytes(layout_, damaged, 5)[0] = 0x30;  // a free entry's byte 0: none of CP/M 3's
  WriteWholeFile(path, damaged);
  const CommandResult refused = Cli({"put", path, host[1]});
  EXPECT_EQ(refused.ExitStatus, 1);
  const std::string prefix = "morvak-cli: " + path + ": ";
  EXPECT_TRUE(refused.Errors.starts_with(prefix +
                                         "entry 0 (disk label): its time stamps hold no BCD time: create "
                                         "0xE5:0xE5 and update 0xE5:0xE5 (unusual, no damage: changes go "
                                         "ahead)\n" +
                                         prefix + "entry 5 ("))
      << refused.Errors;
  EXPECT_TRUE(refused.Errors.ends_with(
      prefix + "not changed: check finds the damage above (--force-damaged changes the image all the same)\n"))
      << refused.Errors;
  EXPECT_EQ(ReadWholeFile(path), damaged);
  Ok({"put", "--force-damaged", path, host[1]});
  EXPECT_EQ(oracle_.ReadFile(ReadWholeFile(path), "c.txt"), PatternBytes(9, 3));
}

INSTANTIATE_TEST_SUITE_P(Layouts, CliCpm3WriteTest, testing::ValuesIn(testing_support::LayoutNames(true)),
                         testing_support::LayoutTestName);

// ---------------------------------------------------------------------------
// What does not depend on the layout, and what only the C64 layout has:
// on C64 CP/M disks, which the image builder makes.

// A started process; Wait gives its exit status or 128 + signal.
class Process {
 public:
  explicit Process(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  void Kill() const { ::kill(pid_, SIGKILL); }
  int Wait() const {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

class CliWriteTest : public testing::Test, protected testing_support::CliHarness {
 protected:
  CliWriteTest() : CliHarness(testing_support::TestLayoutNamed("c64")) {}
};

// The C64 CP/M system disk holds entries of blank names and no records
// that CP/M itself made: check reports them, but they are unusual, not
// damage, and every write goes ahead, leaving them as they are.
TEST_F(CliWriteTest, EntriesOfBlankNamesAsTheSystemDiskHoldsAreReportedAndDoNotStopAWrite) {
  ImageBuilder builder;
  for (int slot = 0; slot < 3; ++slot) builder.SetEntry(slot, {0, "", "", 0, 0, {}});
  builder.SetEntry(3, {0, "CPM", "SYS", 0, 8, {2}});
  builder.SetEntry(4, {0, "lower", "com", 0, 8, {3}});
  const std::string path = builder.WriteTo(Path("system.d64"));
  const std::string unusual = " (unusual, no damage: changes go ahead)\n";
  const CommandResult check = Cli({"check", path});
  EXPECT_EQ(check.ExitStatus, 0);
  EXPECT_EQ(check.Output, path + ": entry 0 (0:): the name begins with a space" + unusual + path +
                              ": entry 1 (0:): the name begins with a space" + unusual + path +
                              ": entry 2 (0:): the name begins with a space" + unusual + path +
                              ": entry 4 (0:lower.com): the name holds 'l', 'o', 'w', 'e', 'r', 'c' and 'm', which "
                              "CP/M does not accept in a name" +
                              unusual + path + ": 0:: extent 0 is held by more than one entry: entries 0, 1 and 2" +
                              unusual + path + ": no damage, 3 files, 2 units used\n");

  const std::vector<std::string> in = HostFiles("in", {{"new.dat", PatternBytes(3000, 1)}});
  Ok({"put", path, in[0]});
  Ok({"ren", path, "cpm.sys", "cpm3.sys"});
  Ok({"attr", path, "+r", "new.dat"});
  const Bytes after = ReadWholeFile(path);
  for (int slot = 0; slot < 3; ++slot) {
    EXPECT_TRUE(std::equal(after.begin() + image::kC64DirectoryOffset + slot * 32,
                           after.begin() + image::kC64DirectoryOffset + slot * 32 + 32,
                           builder.Bytes().begin() + image::kC64DirectoryOffset + slot * 32))
        << "entry " << slot;
  }
  EXPECT_EQ(oracle_.ReadFile(after, "NEW.DAT"), PatternBytes(3000, 1));
}

// A directory that is garbage in many entries is more likely no disk of
// the layout than a damaged one: the refusal does not offer to force it.
TEST_F(CliWriteTest, ADirectoryOfGarbageIsRefusedWithoutTheOfferToForceIt) {
  ImageBuilder builder;
  for (int slot = 0; slot < 20; ++slot) {
    builder.SetRawEntry(slot, PatternBytes(32, static_cast<std::uint32_t>(slot + 1)));
    builder.Bytes()[image::kC64DirectoryOffset + slot * 32] = static_cast<std::uint8_t>(0x40 + slot);
  }
  const std::string path = builder.WriteTo(Path("garbage.d64"));
  const std::vector<std::string> in = HostFiles("in", {{"new.dat", PatternBytes(300, 1)}});
  const CommandResult run = Cli({"put", path, in[0]});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_TRUE(run.Errors.ends_with("morvak-cli: " + path +
                                   ": not changed: check finds the damage above in 20 of its 64 directory entries; "
                                   "that many speak for no c64 disk at all rather than a damaged one\n"))
      << run.Errors;
  EXPECT_EQ(run.Errors.find("--force-damaged"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(path), builder.Bytes());
}

// --format reads an image as any layout, but a change goes only through
// the layout the image's own marks show, whatever else is given.
TEST_F(CliWriteTest, AChangeThroughALayoutTheMarksContradictIsRefusedWhateverElseIsGiven) {
  const testing_support::CpmOracle c128(testing_support::TestLayoutNamed("c128"));
  const std::string disk = Path("c128.d64");
  WriteWholeFile(disk, c128.MakeImage({{"cpm+.sys", PatternBytes(5000, 1)}}));
  const Bytes before = ReadWholeFile(disk);
  const std::vector<std::string> in = HostFiles("in", {{"new.dat", PatternBytes(3000, 2)}});
  const std::string refusal = "morvak-cli: " + disk +
                              ": not changed: the image's own marks say it is a c128 disk; --format c64 reads it as "
                              "another, but changes nothing through a layout its marks contradict\n";
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"put", "--format", "c64", disk, in[0]},
                                             {"put", "--format", "c64", "--force-damaged", "-f", disk, in[0]},
                                             {"rm", "--format", "c64", "--force-damaged", disk, "*.*"}}) {
    SCOPED_TRACE(command[0] + " " + command[3]);
    const CommandResult run = Cli(command);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Errors, refusal);
    EXPECT_EQ(ReadWholeFile(disk), before);
  }
  // Reading it so is still free, and the layout it shows changes it.
  EXPECT_EQ(Cli({"ls", "--format", "c64", disk}).Errors.find("not changed"), std::string::npos);
  Ok({"put", "--format", "c128", disk, in[0]});
  EXPECT_EQ(c128.ReadFile(ReadWholeFile(disk), "NEW.DAT"), PatternBytes(3000, 2));

  // A disk whose marks show no layout of its size is changed through none.
  const testing_support::TestLayout& d81 = testing_support::TestLayoutNamed("c128-1581");
  const testing_support::CpmOracle oracle81(d81);
  Bytes other = oracle81.MakeImage({});
  d81.Contradict(other);
  const std::string otherPath = Path("other.d81");
  WriteWholeFile(otherPath, other);
  const CommandResult run = Cli({"put", "--format", "c128-1581", otherPath, in[0]});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_NE(run.Errors.find("; but --format c128-1581 changes nothing on a disk whose marks do not show its layout\n"),
            std::string::npos)
      << run.Errors;
  EXPECT_EQ(ReadWholeFile(otherPath), other);
}

TEST_F(CliWriteTest, AWriteRefusesADamagedDirectoryWithTheCheckLinesUnlessForced) {
  ImageBuilder builder;
  builder.SetEntry(0, {0, "A", "DAT", 0, 8, {10}});
  builder.SetEntry(1, {0, "B", "DAT", 0, 16, {10, 11}});
  builder.SetEntry(2, {0x47, "GHOST", "DAT", 0, 16, {2, 3}});
  const std::string path = builder.WriteTo(Path("damaged.d64"));
  const std::vector<std::string> in = HostFiles("in", {{"new.dat", PatternBytes(3000, 1)}});
  const std::string damage = path + ": entry 2 (GHOST.DAT): user number 71 is neither 0 to 15 nor 0xE5 (free)\n" +
                             path + ": unit 10 is claimed twice: by entry 0 (0:A.DAT) and entry 1 (0:B.DAT)\n";
  const std::string refusal = "morvak-cli: " + path +
                              ": entry 2 (GHOST.DAT): user number 71 is neither 0 to 15 nor 0xE5 (free)\n"
                              "morvak-cli: " +
                              path +
                              ": unit 10 is claimed twice: by entry 0 (0:A.DAT) and entry 1 (0:B.DAT)\n"
                              "morvak-cli: " +
                              path +
                              ": not changed: check finds the damage above (--force-damaged changes the image all "
                              "the same)\n";
  const std::vector<std::vector<std::string>> commands = {{"put", path, in[0]},
                                                          {"rm", path, "a.dat"},
                                                          {"ren", path, "a.dat", "c.dat"},
                                                          {"attr", path, "+r", "a.dat"},
                                                          {"undelete", path, "x.dat"}};
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    const CommandResult run = Cli(command);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Errors, refusal);
    EXPECT_EQ(ReadWholeFile(path), builder.Bytes());
  }
  // Forced, the new file takes units no entry names, not even the damaged
  // one; the damage stays as it was.
  Ok({"put", "--force-damaged", path, in[0]});
  const nlohmann::json listing = Listing(path);
  ASSERT_EQ(listing["files"].size(), 3u);
  EXPECT_EQ(listing["files"][2]["name"], "NEW.DAT");
  EXPECT_EQ(listing["files"][2]["units"], (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(Cli({"check", path}).Output, damage);
  Ok({"rm", "--force-damaged", path, "b.dat"});
  EXPECT_EQ(Cli({"check", path}).Output,
            path + ": entry 2 (GHOST.DAT): user number 71 is neither 0 to 15 nor 0xE5 (free)\n");
}

// Each case fails with exit status 1 and exactly the message given ({} is
// the scratch folder) and leaves every file as it was.
TEST_F(CliWriteTest, NewTakesTheLayoutFromTheExtensionAndRefusesOneThatContradictsFormat) {
  struct Case {
    std::string Name;
    std::vector<std::string> Options;
    std::string Layout;  // what ls finds; empty for a refusal
  } const cases[] = {
      {"a.d71", {}, "c128-ds"},
      {"b.D81", {}, "c128-1581"},
      {"c.d64", {}, "c64"},
      {"d.img", {}, "c64"},
      {"e.d64", {"--format", "c128"}, "c128"},
      {"f.d64", {"--format", "c128-ds"}, ""},
      {"g.d81", {"--format", "c64"}, ""},
      {"h.d71", {"--format", "c128-1581"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> args = {"new", Path(c.Name)};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    if (c.Layout.empty()) {
      testing_support::ExpectUsageError(Cli(args), "--format " + c.Options.back() + " makes a ");
      EXPECT_FALSE(fs::exists(Path(c.Name)));
      continue;
    }
    Ok(args);
    const nlohmann::json listing = Listing(Path(c.Name));
    EXPECT_EQ(listing.at("format"), c.Layout);
    EXPECT_EQ(ReadWholeFile(Path(c.Name)).size(), testing_support::TestLayoutNamed(c.Layout).ImageSize());
  }
}

TEST_F(CliWriteTest, NewThroughADanglingLinkSaysWhatItIsAndMakesNothing) {
  fs::create_symlink("missing/target.d64", Path("link.d64"));
  const CommandResult run = Cli({"new", Path("link.d64")});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Output, "");
  EXPECT_EQ(run.Errors, "morvak-cli: " + Path("link.d64") + ": a symbolic link to \"" + Path("missing/target.d64") +
                            "\", which does not exist: new writes no image through a link (remove the link, or "
                            "name the file it is to be)\n");
  EXPECT_TRUE(fs::is_symlink(Path("link.d64")));
  EXPECT_FALSE(fs::exists(Path("missing")));
}

TEST_F(CliWriteTest, RefusalsSayWhyAndChangeNothing) {
  // OLD.TXT (no units) and GONE.DAT are removed; TAKER.DAT then takes
  // OLD.TXT's slot and GONE.DAT's first unit.
  Bytes d64 = oracle_.MakeD64({{"a.txt", PatternBytes(100, 1)},
                               {"ro.txt", PatternBytes(50, 2)},
                               {"old.txt", {}},
                               {"gone.dat", PatternBytes(3000, 3)},
                               {"b.txt", PatternBytes(10, 4), 3}});
  d64 = oracle_.ChangeD64(d64, "cpmchattr", {"r", "0:ro.txt"});
  d64 = oracle_.ChangeD64(d64, "cpmrm", {"0:old.txt", "0:gone.dat"});
  const std::vector<std::string> taker = HostFiles("cpm", {{"taker.dat", PatternBytes(1000, 5)}});
  d64 = oracle_.ChangeD64(d64, "cpmcp", {taker[0], "0:"});
  WriteWholeFile(Path("disk.d64"), d64);
  WriteWholeFile(Path("small.d64"), Bytes(1000, 0xE5));
  HostFiles("in", {{"toolongname.txt", {}},
                   {"a.text", {}},
                   {"a.b.c", {}},
                   {"a b.txt", {}},
                   {"[x].txt", {}},
                   {".txt", {}},
                   {"caf\xC3\xA9.txt", {}},
                   {"good.txt", Text("good")},
                   {"a.txt", Text("new a")},
                   {"ro.txt", Text("new ro")},
                   {"huge.bin", Bytes(900000, 1)},
                   {"a\\b.txt", {}}});
  HostFiles("in/sub", {{"A.TXT", Text("other a")}});
  const std::string reused = "morvak-cli: {}/disk.d64: not changed: no file is put while one fails\n";
  struct Case {
    std::vector<std::string> Args;
    std::string Errors;
  } const cases[] = {
      {{"put", "{}/disk.d64", "{}/in/toolongname.txt", "{}/in/a.text", "{}/in/a.b.c", "{}/in/a b.txt", "{}/in/[x].txt",
        "{}/in/.txt", "{}/in/caf\xC3\xA9.txt", "{}/in/good.txt"},
       "morvak-cli: {}/disk.d64: {}/in/toolongname.txt: not a CP/M name: the name has 11 characters, CP/M takes at "
       "most 8 (--as NAME.TYP gives it one)\n"
       "morvak-cli: {}/disk.d64: {}/in/a.text: not a CP/M name: the type has 4 characters, CP/M takes at most 3 "
       "(--as NAME.TYP gives it one)\n"
       "morvak-cli: {}/disk.d64: {}/in/a.b.c: not a CP/M name: it holds more than one \".\" (--as NAME.TYP gives it "
       "one)\n"
       "morvak-cli: {}/disk.d64: {}/in/a b.txt: not a CP/M name: it holds a space, which CP/M reads as the end of the "
       "name (--as NAME.TYP gives it one)\n"
       "morvak-cli: {}/disk.d64: {}/in/[x].txt: not a CP/M name: it holds '[', which CP/M does not accept in a name "
       "(--as NAME.TYP gives it one)\n"
       "morvak-cli: {}/disk.d64: {}/in/.txt: not a CP/M name: the name is empty (--as NAME.TYP gives it one)\n"
       "morvak-cli: {}/disk.d64: {}/in/caf\xC3\xA9.txt: not a CP/M name: it holds 0xC3, which CP/M does not accept "
       "in a name (--as NAME.TYP gives it one)\n" +
           reused},
      {{"put", "{}/disk.d64", "{}/in/good.txt", "{}/in/none.txt"},
       "morvak-cli: {}/disk.d64: Cannot open \"{}/in/none.txt\": No such file or directory\n" + reused},
      {{"put", "{}/disk.d64", "{}/in/a.txt", "{}/in/sub/A.TXT"},
       "morvak-cli: {}/disk.d64: {}/in/a.txt and {}/in/sub/A.TXT would both be 0:A.TXT\n" + reused},
      // A name CP/M takes, but which no host could give the file back under.
      {{"put", "{}/disk.d64", "{}/in/a\\b.txt"},
       "morvak-cli: {}/disk.d64: {}/in/a\\b.txt: not a CP/M name: the name holds \"\\\", which separates "
       "folders (--as NAME.TYP gives it one)\n"},
      // A folder is called a folder, whatever its name.
      {{"put", "{}/disk.d64", "{}/in/sub/"}, "morvak-cli: {}/disk.d64: Cannot read \"{}/in/sub/\": Is a directory\n"},
      {{"put", "{}/disk.d64", "{}/in/huge.bin"},
       "morvak-cli: {}/disk.d64: {}/in/huge.bin: larger than any disk image (822400 bytes)\n"},
      {{"put", "{}/disk.d64", "{}/in/good.txt", "{}/in/a.txt"},
       "morvak-cli: {}/disk.d64: 0:A.TXT exists (-f replaces it)\n"},
      {{"put", "-f", "{}/disk.d64", "{}/in/a.txt", "{}/in/ro.txt"},
       "morvak-cli: {}/disk.d64: 0:RO.TXT is read-only (attr -r clears it first)\n"},
      {{"put", "{}/none.d64", "{}/in/good.txt"},
       "morvak-cli: {}/none.d64: Cannot open \"{}/none.d64\": No such file or directory\n"},
      {{"put", "{}/small.d64", "{}/in/good.txt"},
       "morvak-cli: {}/small.d64: not a D64, D71 or D81 image: 1000 bytes, where a D64 image has 174848, 175531, "
       "196608 or 197376 bytes, a D71 image 349696 or 351062 bytes and a D81 image 819200 or 822400 bytes\n"},
      {{"rm", "{}/disk.d64", "a.txt", "ro.*"},
       "morvak-cli: {}/disk.d64: 0:RO.TXT is read-only (attr -r clears it first)\n"},
      {{"rm", "{}/disk.d64", "a.txt", "nope"}, "morvak-cli: {}/disk.d64: no file matches \"nope\"\n"},
      {{"ren", "{}/disk.d64", "a.txt", "3:b.txt"}, "morvak-cli: {}/disk.d64: 3:B.TXT exists\n"},
      {{"ren", "{}/disk.d64", "a.txt", "A.TXT"}, "morvak-cli: {}/disk.d64: 0:A.TXT is the file's own name\n"},
      {{"ren", "{}/disk.d64", "ro.txt", "c.txt"},
       "morvak-cli: {}/disk.d64: 0:RO.TXT is read-only (attr -r clears it first)\n"},
      {{"ren", "{}/disk.d64", "3:a.txt", "c.txt"}, "morvak-cli: {}/disk.d64: no file 3:A.TXT\n"},
      {{"attr", "{}/disk.d64", "+s", "a.txt", "9:*"}, "morvak-cli: {}/disk.d64: no file matches \"9:*\"\n"},
      {{"undelete", "{}/disk.d64", "gone.dat"},
       "morvak-cli: {}/disk.d64: GONE.DAT cannot be brought back: unit 4 has since been given to 0:TAKER.DAT\n"},
      {{"undelete", "{}/disk.d64", "old.txt"},
       "morvak-cli: {}/disk.d64: no removed file OLD.TXT is left in the directory\n"},
  };
  const auto filled = [this](std::string text) {
    for (std::size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, scratch_.Path());
    return text;
  };
  std::map<std::string, Bytes> before;
  for (const auto& entry : fs::recursive_directory_iterator(scratch_.Path())) {
    if (entry.is_regular_file()) before[entry.path().string()] = ReadWholeFile(entry.path());
  }
  for (const Case& c : cases) {
    std::vector<std::string> args;
    for (const std::string& arg : c.Args) args.push_back(filled(arg));
    SCOPED_TRACE(c.Args[0] + " " + c.Args.back());
    const CommandResult run = Cli(args);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Errors, filled(c.Errors));
    EXPECT_EQ(run.Output, "");
    std::map<std::string, Bytes> after;
    for (const auto& entry : fs::recursive_directory_iterator(scratch_.Path())) {
      if (entry.is_regular_file()) after[entry.path().string()] = ReadWholeFile(entry.path());
    }
    EXPECT_EQ(after, before);
  }
}

TEST_F(CliWriteTest, UsageErrorsExitWith2AndEveryCommandHasHelp) {
  const std::string disk = Image("disk", {{"a.txt", PatternBytes(10, 1)}});
  const std::vector<std::string> in = HostFiles("in", {{"x.txt", {}}, {"y.txt", {}}});
  struct Case {
    std::vector<std::string> Args;
    std::string Says;  // a part of the message
  } const errors[] = {
      {{"put", disk, "--as", "z.txt", in[0], in[1]}, "--as names one FILE only"},
      {{"put", disk, "--as", "a*b", in[0]}, "bad name \"a*b\": it holds '*', which CP/M does not accept in a name"},
      {{"put", disk, "--as", "a/b.c", in[0]}, "bad name \"a/b.c\": the name holds \"/\", which separates folders"},
      {{"ren", disk, "a.txt", "3:x\\y.z"}, "bad name \"3:x\\y.z\": the name holds \"\\\", which separates folders"},
      {{"put", disk, "-u", "16", in[0]}, "--user"},
      {{"put", disk}, "FILE is required"},
      {{"rm", disk}, "PATTERN is required"},
      {{"rm", disk, "16:*"}, "the user number before \":\" must be 0 to 15"},
      {{"ren", disk, "a.txt"}, "NEW is required"},
      {{"ren", disk, "a.txt", "b?.txt"}, "bad name \"b?.txt\": it holds '?'"},
      {{"ren", disk, "a.txt", "20:b.txt"}, "bad name \"20:b.txt\": the user number"},
      {{"attr", disk, "+r", "-r", "a.txt"}, "+r and -r contradict each other"},
      {{"attr", disk, "a.txt"}, "a change (+r -r +s -s +a -a) is required"},
      {{"attr", disk, "+x", "a.txt"}, "+x is not one of the changes +r -r +s -s +a -a (a file named +x is written 0:+x)"},
      {{"attr", disk, "+r", "-rx", "a.txt"}, "-rx is not one of the changes"},
      {{"attr", disk, "a.txt", "+A", "-Sq"}, "-Sq is not one of the changes"},
      {{"attr", disk, "-rs"}, "PATTERN is required"},
      {{"attr", disk, "+r", "--bogus", "a.txt"}, "--bogus"},
      {{"undelete", disk}, "NAME is required"},
      {{"undelete", disk, "*.txt"}, "bad name \"*.txt\""},
      {{"new", Path("n.d64"), "--tracks", "36"}, "--tracks"},
  };
  const Bytes before = ReadWholeFile(disk);
  for (const Case& c : errors) {
    SCOPED_TRACE(c.Says);
    const CommandResult run = Cli(c.Args);
    testing_support::ExpectUsageError(run, c.Says);
    EXPECT_EQ(ReadWholeFile(disk), before);
  }
  EXPECT_FALSE(fs::exists(Path("n.d64")));
  for (const std::string command : {"put", "rm", "ren", "attr", "undelete", "new"}) {
    SCOPED_TRACE(command);
    const CommandResult run = Cli({command, "--help"});
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_NE(run.Output.find("Usage: morvak-cli " + command), std::string::npos) << run.Output;
  }
}

// Every put takes the lock and reads the image as the one before left it.
TEST_F(CliWriteTest, ConcurrentPutsOfDistinctFilesAllLand) {
  constexpr int kProcesses = 24;
  const std::string path = Image("disk", {{"first.dat", PatternBytes(700, 1)}});
  std::vector<HostFileSpec> files;
  for (int i = 0; i < kProcesses; ++i) {
    files.push_back({"p" + std::to_string(i) + ".dat", PatternBytes(1000 + 150 * i, 10 + i)});
  }
  const std::vector<std::string> paths = HostFiles("in", files);
  std::vector<Process> processes;
  for (const std::string& file : paths) processes.emplace_back(std::vector<std::string>{MORVAK_CLI, "put", path, file});
  for (const Process& process : processes) {
    ASSERT_TRUE(process.Started());
    EXPECT_EQ(process.Wait(), 0);
  }
  ExpectSound(path);
  const Bytes d64 = ReadWholeFile(path);
  EXPECT_EQ(oracle_.ListSizes(d64).size(), files.size() + 1);
  for (const HostFileSpec& file : files) EXPECT_EQ(oracle_.ReadFile(d64, file.Name), file.Bytes) << file.Name;
  EXPECT_EQ(oracle_.ReadFile(d64, "first.dat"), PatternBytes(700, 1));
  EXPECT_EQ(Names(), (std::set<std::string>{"disk.d64", "in"}));
}

// SIGKILL at moments spread over a whole run, many times over: the image
// is always the old one or the new one; what a killed run left beside it
// goes with the next change.
TEST_F(CliWriteTest, AProgramKilledMidWriteLeavesTheOldImageOrTheNewOneWhole) {
  constexpr int kRuns = 150;
  const std::string path = Image("disk", {{"a.dat", PatternBytes(30000, 1)}, {"b.dat", PatternBytes(900, 2), 2}});
  const Bytes old = ReadWholeFile(path);
  const std::vector<std::string> in = HostFiles("in", {{"new.dat", PatternBytes(60000, 3)}});
  const std::vector<std::string> args = {MORVAK_CLI, "put", path, in[0]};

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Process(args).Wait(), 0);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  const Bytes fresh = ReadWholeFile(path);
  ASSERT_NE(fresh, old);

  std::mt19937 random(12345);
  std::uniform_int_distribution<long> delay(0, took.count());
  std::map<std::string, int> outcomes;
  for (int run = 0; run < kRuns; ++run) {
    WriteWholeFile(path, old);
    const Process process(args);
    ASSERT_TRUE(process.Started());
    ::usleep(static_cast<useconds_t>(delay(random)));
    process.Kill();
    const int status = process.Wait();
    const Bytes now = ReadWholeFile(path);
    ASSERT_TRUE(now == old || now == fresh) << "run " << run << ": a mix of old and new";
    ++outcomes[(now == old ? "old" : "new") + std::string(status == 0 ? ", ended" : ", killed")];
    for (const std::string& name : Names()) {
      EXPECT_TRUE(name == "disk.d64" || name == "in" || name.starts_with(".disk.d64.morvak-new-")) << name;
    }
  }
  for (const auto& [outcome, count] : outcomes) std::cout << count << " runs: " << outcome << '\n';
  WriteWholeFile(path, old);
  Ok({"rm", path, "a.dat"});
  EXPECT_EQ(Names(), (std::set<std::string>{"disk.d64", "in"}));
}

// Runs morvak-cli's `command` in this process over `files`; its exit
// status, and what it wrote to standard error in `errors`.
int RunInProcess(platform::FileSystem& files, const std::vector<std::string>& command, std::string& errors) {
  std::vector<const char*> argv = {"morvak-cli"};
  for (const std::string& arg : command) argv.push_back(arg.c_str());
  std::ostringstream out;
  std::ostringstream err;
  cli::Context context{files, out, err};
  const int status = cli::Main(static_cast<int>(argv.size()), argv.data(), context);
  errors = err.str();
  return status;
}

// The command in-process over a host whose Nth call of each kind fails,
// for every kind and every N the command reaches: the image is the old
// one or the new one, no new file is left, every file is closed.
TEST_F(CliWriteTest, EveryFailingHostCallLeavesTheOldImageOrTheNewOneAndNoNewFile) {
  fs::create_directories(Path("img"));
  const std::string path = Path("img/disk.d64");
  const Bytes old = oracle_.MakeD64({{"a.dat", PatternBytes(30000, 1)}, {"b.dat", PatternBytes(900, 2)}});
  const std::vector<std::string> in =
      HostFiles("in", {{"new.dat", PatternBytes(20000, 3)}, {"two.txt", HostText(3000, 4)}});
  const std::vector<std::vector<std::string>> commands = {
      {"put", "-t", path, in[0], in[1]}, {"rm", path, "a.dat"}, {"new", Path("img/fresh.d64")}};

  platform::PosixFileSystem host;
  const auto run = [&](platform::FileSystem& files, const std::vector<std::string>& command, std::string& errors) {
    fs::remove(Path("img/fresh.d64"));
    WriteWholeFile(path, old);
    return RunInProcess(files, command, errors);
  };
  std::set<FileOp> failed;
  for (const std::vector<std::string>& command : commands) {
    const std::string target = command[0] == "new" ? Path("img/fresh.d64") : path;
    std::string errors;
    ASSERT_EQ(run(host, command, errors), 0) << errors;
    const Bytes fresh = ReadWholeFile(target);
    for (int op = 0; op < testing_support::kFileOpCount; ++op) {
      for (int nth = 1;; ++nth) {
        FaultyFileSystem faulty(host);
        faulty.FailAt(static_cast<FileOp>(op), nth);
        const int status = run(faulty, command, errors);
        if (!faulty.Failed()) break;
        failed.insert(static_cast<FileOp>(op));
        SCOPED_TRACE(command[0] + ": call " + std::to_string(nth) + " of " +
                     testing_support::FileOpName(static_cast<FileOp>(op)) + " fails: " + errors);
        const Bytes now = fs::exists(target) ? ReadWholeFile(target) : Bytes();
        const Bytes before = command[0] == "new" ? Bytes() : old;
        EXPECT_TRUE(now == before || now == fresh);
        if (now == before) {
          EXPECT_EQ(status, 1);
          EXPECT_NE(errors, "");
        } else if (status != 0) {
          // Once the new image is in place only the folder's sync is left to fail.
          EXPECT_EQ(static_cast<FileOp>(op), FileOp::SyncFolder);
        }
        std::set<std::string> names = {"disk.d64"};
        if (command[0] == "new" && now == fresh) names.insert("fresh.d64");
        EXPECT_EQ(Names("img"), names);
        EXPECT_EQ(faulty.OpenFiles(), 0);
      }
    }
  }
  for (const FileOp op :
       {FileOp::Open, FileOp::Read, FileOp::Write, FileOp::Close, FileOp::Size, FileOp::MakeNewFile, FileOp::Rename,
        FileOp::RenameNoReplace, FileOp::PrepareReplace, FileOp::SetPermissions, FileOp::KeepAttributes,
        FileOp::OpenForChange, FileOp::ResolveLinks, FileOp::Sync, FileOp::SyncFolder}) {
    EXPECT_TRUE(failed.contains(op)) << testing_support::FileOpName(op) << " was never failed";
  }
}

// A host file's status (put -p) and the times a file gets (get -p) are
// asked of the host: where it fails them, the command says so and
// changes no image.
TEST_F(CliWriteTest, AFailedStatusOrSettingOfTimesOnTheHostFailsTheCommand) {
  fs::create_directories(Path("img"));
  fs::create_directories(Path("out"));
  const std::string path = Path("img/disk.d71");
  testing_support::CpmOracle stamped(testing_support::TestLayoutNamed("c128-ds"));
  const std::vector<std::string> in = HostFiles("in", {{"new.dat", PatternBytes(2000, 3)}});
  platform::PosixFileSystem host;
  // A stamped file on the disk for get -p to copy out with its times.
  WriteWholeFile(path, stamped.MakeImage({}));
  std::string errors;
  ASSERT_EQ(RunInProcess(host, {"put", "-p", path, in[0]}, errors), 0) << errors;
  const Bytes image = ReadWholeFile(path);

  struct Case {
    FileOp Op;
    std::vector<std::string> Command;
    std::string Failed;  // the file the host was asked about
    std::string Message;
  } const cases[] = {
      {FileOp::StatusOf, {"put", "-p", "-f", path, in[0]}, in[0], "Cannot stat \"" + in[0] + "\""},
      {FileOp::SetFileTimes,
       {"get", "-p", "-d", Path("out"), path, "NEW.DAT"},
       Path("out/NEW.DAT"),
       "Cannot set the times of \"" + Path("out/NEW.DAT") + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Command[0]);
    FaultyFileSystem faulty(host);
    faulty.FailWhere(c.Op, [&c](const std::string& file, platform::OpenMode) { return file == c.Failed; });
    EXPECT_EQ(RunInProcess(faulty, c.Command, errors), 1);
    EXPECT_TRUE(faulty.Failed());
    EXPECT_NE(errors.find(c.Message + ": Input/output error"), std::string::npos) << errors;
    EXPECT_EQ(ReadWholeFile(path), image);
    EXPECT_EQ(faulty.OpenFiles(), 0);
    // Passed on unfailed, the same command works.
    fs::remove(Path("out/NEW.DAT"));
    FaultyFileSystem passing(host);
    EXPECT_EQ(RunInProcess(passing, c.Command, errors), 0) << errors;
    EXPECT_EQ(passing.Calls(c.Op), 1);
    fs::remove(Path("out/NEW.DAT"));
  }
}

TEST_F(CliWriteTest, AChangeKeepsThePermissionBitsFollowsLinksAndRemovesOnlyItsOwnLeftovers) {
  fs::create_directories(Path("img"));
  const std::string path = Path("img/disk.d64");
  WriteWholeFile(path, oracle_.MakeD64({{"a.dat", PatternBytes(3000, 1)}}));
  fs::permissions(path, fs::perms(0640));
  fs::create_symlink("img/disk.d64", Path("link.d64"));
  const std::set<std::string> others = {".disk.d64.morvak-new-toolong", ".other.d64.morvak-new-AbC123",
                                        ".disk.d64.morvak-new-Ab_123"};
  for (const std::string& name : others) WriteWholeFile(Path("img/" + name), Text("not ours"));
  WriteWholeFile(Path("img/.disk.d64.morvak-new-AbC123"), Text("left by a killed run"));
  const std::vector<std::string> in = HostFiles("in", {{"new.dat", PatternBytes(2000, 2)}});

  Ok({"put", Path("link.d64"), in[0]});
  EXPECT_TRUE(fs::is_symlink(Path("link.d64")));
  EXPECT_EQ(fs::read_symlink(Path("link.d64")), "img/disk.d64");
  EXPECT_EQ(oracle_.ReadFileFrom(path, "new.dat"), PatternBytes(2000, 2));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
  std::set<std::string> expected = others;
  expected.insert("disk.d64");
  EXPECT_EQ(Names("img"), expected);
}

// What the folder `folder` holds, by name.
std::map<std::string, Bytes> FilesIn(const std::string& folder) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename()] = ReadWholeFile(entry.path());
  return files;
}

constexpr const char* kStrace = "/usr/bin/strace";

// The system calls of the kinds `calls` (strace's "trace=" set) that a run of
// `args` makes, as strace records them, one a line.
std::vector<std::string> CallsOfRun(const std::vector<std::string>& args, const std::string& calls,
                                    const std::string& record) {
  std::vector<std::string> traced = {kStrace, "-o", record, "-e", "trace=" + calls};
  traced.insert(traced.end(), args.begin(), args.end());
  Process(traced).Wait();
  const Bytes bytes = ReadWholeFile(record);
  std::istringstream text(std::string(bytes.begin(), bytes.end()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  fs::remove(record);
  return lines;
}

// The ordinal (from 1) among the calls of `call` in `record` of the first
// one that `at` picks, after the first line that `after` picks (without
// `after`, from the start); 0 when there is none.
int Ordinal(const std::vector<std::string>& record, const std::string& call,
            const std::function<bool(const std::string&)>& after, const std::function<bool(const std::string&)>& at) {
  bool past = !after;
  int ordinal = 0;
  for (const std::string& line : record) {
    const bool ofCall = line.starts_with(call + "(");
    if (ofCall) ++ordinal;
    if (past && ofCall && at(line)) return ordinal;
    past = past || after(line);
  }
  return 0;
}

// A command ended by SIGINT, SIGTERM or SIGHUP at a chosen system call: strace
// sends the signal as the program makes the Nth such call, which still runs,
// and the signal is handled right after it. Which N that is, is read from
// strace's record of the same run without a signal, so that the calls the
// sanitizers make do not count. Nothing the command was writing is left, a
// file it had not yet replaced is as it was, and it ends by the signal (a
// shell sees 128 + its number, 130 for Ctrl-C). A new file that was being
// linked beside its target and renamed over it is placed first: the program
// holds the signals off for those two calls.
TEST_F(CliWriteTest, ACommandEndedByASignalLeavesNothingItWasWritingBehind) {
  if (!fs::exists(kStrace) || Process({kStrace, "-o", "/dev/null", "/bin/true"}).Wait() != 0) {
    GTEST_SKIP() << "strace cannot trace a program here";
  }
  // Three files of two writes each (the host file's buffer holds 16 KB).
  const std::string path = Image("disk", {{"one.dat", PatternBytes(20000, 1)},
                                          {"two.dat", PatternBytes(20000, 2)},
                                          {"three.dat", PatternBytes(20000, 3)}});
  const Bytes before = ReadWholeFile(path);
  const std::vector<std::string> in = HostFiles("in", {{"new.dat", PatternBytes(30000, 4)}});
  Ok({"get", path, "-d", Path("whole")});
  const std::map<std::string, Bytes> whole = FilesIn(Path("whole"));
  ASSERT_EQ(whole.size(), 3u);
  std::map<std::string, Bytes> old;
  for (const auto& [name, bytes] : whole) old[name] = PatternBytes(100, 5);
  Ok({"put", path, in[0]});
  const Bytes changed = ReadWholeFile(path);
  const bool unnamed = UnnamedFilesIn(scratch_.Path());

  const auto any = [](const std::string&) { return true; };
  const std::function<bool(const std::string&)> none;
  // The first file placed: linked where it had no name, renamed where it had.
  const auto placed = [](const std::string& line) {
    return line.starts_with("linkat(") || line.starts_with("rename(") || line.starts_with("renameat2(");
  };
  const auto ofTheImage = [&](const std::string& line) { return line.ends_with("= " + std::to_string(before.size())); };
  enum class Expect {
    FirstFileOnly,      // get: the first file whole, nothing of the second
    FirstFileReplaced,  // get -f: the first file new, the others old
    ImageAsBefore,
    ImageChanged,
  };
  struct Case {
    const char* Name;
    const char* Command;  // get, get -f or put
    const char* Call;     // at which the signal comes
    const char* Traced;   // the calls the record of the run needs
    std::function<bool(const std::string&)> After, At;
    int Signal;
    Expect Outcome;
    bool Unnamed;  // the call is made only for unnamed files
  } const cases[] = {
      {"get, Ctrl-C as the second file is written", "get", "write", "write,linkat,rename,renameat2", placed, any,
       SIGINT, Expect::FirstFileOnly, false},
      {"get -f, SIGTERM as the first file is linked", "get -f", "linkat", "linkat", none, any, SIGTERM,
       Expect::FirstFileReplaced, true},
      {"put, Ctrl-C as the image is written", "put", "write", "write", none, ofTheImage, SIGINT, Expect::ImageAsBefore,
       false},
      {"put, SIGHUP as the image is synced", "put", "fsync", "fsync", none, any, SIGHUP, Expect::ImageAsBefore, false},
      {"put, Ctrl-C as the image is linked", "put", "linkat", "linkat", none, any, SIGINT, Expect::ImageChanged, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Unnamed && !unnamed) continue;
    const std::string command = c.Command;
    const auto fresh = [&] {
      WriteWholeFile(path, before);
      fs::remove_all(Path("out"));
      fs::create_directories(Path("out"));
      if (command == "get -f") {
        for (const auto& [name, bytes] : old) WriteWholeFile(Path("out/" + name), bytes);
      }
    };
    std::vector<std::string> args = {MORVAK_CLI};
    if (command == "put") {
      args.insert(args.end(), {"put", path, in[0]});
    } else {
      args.insert(args.end(), {"get", path, "-d", Path("out")});
      if (command == "get -f") args.push_back("-f");
    }
    fresh();
    const int nth = Ordinal(CallsOfRun(args, c.Traced, Path("calls.txt")), c.Call, c.After, c.At);
    ASSERT_GT(nth, 0) << "the run makes no such call";
    fresh();
    args.insert(args.begin(), {kStrace, "-o", "/dev/null", "-e", std::string("trace=") + c.Call, "-e",
                               std::string("inject=") + c.Call + ":signal=" + sigabbrev_np(c.Signal) +
                                   ":when=" + std::to_string(nth)});

    EXPECT_EQ(Process(args).Wait(), 128 + c.Signal);

    EXPECT_EQ(Names(), (std::set<std::string>{"disk.d64", "in", "out", "whole"}));
    const std::map<std::string, Bytes> out = FilesIn(Path("out"));
    switch (c.Outcome) {
      case Expect::FirstFileOnly:
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out.begin()->second, whole.at(out.begin()->first)) << out.begin()->first;
        break;
      case Expect::FirstFileReplaced: {
        ASSERT_EQ(out.size(), 3u);
        int replaced = 0;
        for (const auto& [name, bytes] : out) {
          SCOPED_TRACE(name);
          EXPECT_TRUE(bytes == old.at(name) || bytes == whole.at(name));
          replaced += bytes == whole.at(name) ? 1 : 0;
        }
        EXPECT_EQ(replaced, 1);
        break;
      }
      case Expect::ImageAsBefore: EXPECT_EQ(ReadWholeFile(path), before); break;
      case Expect::ImageChanged: EXPECT_EQ(ReadWholeFile(path), changed); break;
    }
    if (command == "put") {
      EXPECT_TRUE(out.empty());
    }
  }
}

// A change by another user, the superuser here, leaves the image its
// owner's: its user and group, its access list and its extended attributes
// are the old image's. An access list that a new file would take from the
// folder does not come with a change.
TEST_F(CliWriteTest, AChangeKeepsTheImagesOwnerGroupAccessListAndAttributes) {
  fs::create_directories(Path("img"));
  const std::string path = Path("img/disk.d64");
  WriteWholeFile(path, oracle_.MakeD64({{"a.dat", PatternBytes(3000, 1)}}));
  const std::vector<std::string> in = HostFiles("in", {{"new.dat", PatternBytes(2000, 2)}, {"two.dat", Text("2")}});
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  const std::string origin = "from the club's archive";
  if (::setxattr(path.c_str(), "user.origin", origin.data(), origin.size(), 0) != 0) {
    GTEST_SKIP() << "the file system here keeps no user attributes: " << std::strerror(errno);
  }
  const CommandResult setfacl = oracle_.RunSplit({"setfacl", "-m", "u:65534:rw,g:100:r", path});
  if (setfacl.ExitStatus != 0) GTEST_SKIP() << "the file system here keeps no access lists: " << setfacl.Errors;
  // New files in the folder would get an access list of their own.
  ASSERT_EQ(oracle_.RunSplit({"setfacl", "-d", "-m", "u:1:rwx", Path("img")}).ExitStatus, 0);
  const auto accessList = [&] { return oracle_.RunSplit({"getfacl", "-n", "--omit-header", path}).Output; };
  const std::string acl = accessList();
  ASSERT_NE(acl.find("user:65534:rw-"), std::string::npos) << acl;
  struct stat old {};
  ASSERT_EQ(::stat(path.c_str(), &old), 0);

  Ok({"put", path, in[0]});

  EXPECT_EQ(oracle_.ReadFileFrom(path, "new.dat"), PatternBytes(2000, 2));
  struct stat now {};
  ASSERT_EQ(::stat(path.c_str(), &now), 0);
  EXPECT_NE(now.st_ino, old.st_ino);  // a new file, renamed over the old one
  EXPECT_EQ(now.st_uid, old.st_uid);
  EXPECT_EQ(now.st_gid, old.st_gid);
  EXPECT_EQ(now.st_mode, old.st_mode);
  EXPECT_EQ(accessList(), acl);
  char value[64] = {};
  EXPECT_EQ(::getxattr(path.c_str(), "user.origin", value, sizeof value), static_cast<ssize_t>(origin.size()));
  EXPECT_EQ(std::string(value), origin);

  // An image without an access list stays without.
  ASSERT_EQ(oracle_.RunSplit({"setfacl", "-b", path}).ExitStatus, 0);
  const std::string plain = accessList();
  Ok({"put", path, in[1]});
  EXPECT_EQ(accessList(), plain);
  EXPECT_EQ(Names("img"), std::set<std::string>{"disk.d64"});
}

// Replacing an image of several hard links would split them: the other
// names would keep the old image. A change refuses it before writing
// anything, and says why.
TEST_F(CliWriteTest, AChangeRefusesAnImageOfSeveralHardLinks) {
  const std::string path = Image("disk", {{"a.dat", PatternBytes(3000, 1)}});
  fs::create_hard_link(path, Path("same.d64"));
  const Bytes before = ReadWholeFile(path);
  const std::vector<std::string> in = HostFiles("in", {{"new.dat", PatternBytes(2000, 2)}});
  const std::vector<std::vector<std::string>> changes = {{"put", path, in[0]}, {"rm", Path("same.d64"), "a.dat"}};
  for (const std::vector<std::string>& change : changes) {
    SCOPED_TRACE(change[0]);
    const CommandResult run = Cli(change);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(run.Errors, "morvak-cli: " + change[1] + ": Cannot replace \"" + change[1] +
                              "\": it has 2 hard links, which a new file in its place would split (the other names "
                              "would keep the old file)\n");
    EXPECT_EQ(ReadWholeFile(path), before);
    EXPECT_EQ(ReadWholeFile(Path("same.d64")), before);
    EXPECT_EQ(fs::hard_link_count(path), 2u);
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"disk.d64", "same.d64", "in"}));
}

}  // namespace
