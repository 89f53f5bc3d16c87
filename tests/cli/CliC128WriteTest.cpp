// The writing commands of morvak-cli on C128 CP/M disks of one side (D64)
// and two (D71), run as real processes and judged by cpmtools: files put
// come out of cpmcp as they went in and carry the time of the put as
// their stamps; what cpmtools writes we change and the other way round;
// fsck.cpm prints no Error line after any write; the label, password and
// time-stamp entries keep their slots; every byte outside the CP/M area
// stays; `new` makes a disk the C128 and cpmtools take.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "C128Image.h"
#include "CliRun.h"
#include "CpmOracle.h"
#include "ImageBuilder.h"
#include "cli/Common.h"
#include "cpm/Cpm3.h"

namespace {

namespace fs = std::filesystem;
using testing_support::C128Entry;
using testing_support::C128Layout;
using testing_support::CommandResult;
using testing_support::HostFileSpec;
using testing_support::OutsideBytes;
using testing_support::PatternBytes;
using testing_support::ReadWholeFile;
using testing_support::WriteWholeFile;
using Bytes = std::vector<std::uint8_t>;

// Host text: printable lines ending in LF, no CR, no ^Z.
Bytes HostText(std::size_t size, std::uint32_t seed) {
  Bytes text = PatternBytes(size, seed);
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = i % 41 == 40 ? '\n' : static_cast<std::uint8_t>(' ' + text[i] % 90);
  }
  return text;
}

// The time now as ls shows a stamp, to the minute.
std::string Now() { return cpm::Iso8601(cli::NowStamp()); }

class CliC128WriteTest : public testing::TestWithParam<int> {
 protected:
  CliC128WriteTest() : layout_{GetParam()}, oracle_(layout_) {}

  CommandResult Cli(std::vector<std::string> args) const { return testing_support::RunCli(oracle_, std::move(args)); }
  // Runs the command and expects it to work, silently.
  void Ok(const std::vector<std::string>& args) const { testing_support::ExpectSilentSuccess(Cli(args), args[0]); }
  std::string Path(const std::string& name) const { return scratch_.File(name); }
  std::string Suffix() const { return layout_.Sides == 1 ? ".d64" : ".d71"; }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string path = Path(name + Suffix());
    WriteWholeFile(path, bytes);
    return path;
  }
  std::vector<std::string> HostFiles(const std::string& folder, const std::vector<HostFileSpec>& files) const {
    fs::create_directories(Path(folder));
    std::vector<std::string> paths;
    for (const HostFileSpec& file : files) {
      paths.push_back(Path(folder + "/" + file.Name));
      WriteWholeFile(paths.back(), file.Bytes);
    }
    return paths;
  }
  // fsck.cpm's verdict must hold no Error line (it exits 0 even then).
  void ExpectFsckClean(const Bytes& bytes) const {
    const testing_support::FsckResult fsck = oracle_.Fsck(bytes);
    EXPECT_EQ(fsck.Output.find("Error"), std::string::npos) << fsck.Output;
    EXPECT_NE(fsck.UsedBlocks, -1) << fsck.Output;
  }
  // The 32 bytes of a slot.
  Bytes Slot(Bytes bytes, int slot) const {
    const std::uint8_t* entry = C128Entry(layout_, bytes, slot);
    return Bytes(entry, entry + 32);
  }
  nlohmann::json Listing(const std::string& path) const {
    const CommandResult run = Cli({"ls", "--json", path});
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    return nlohmann::json::parse(run.Output);
  }

  const C128Layout layout_;
  testing_support::CpmOracle oracle_;
  testing_support::ScratchDir scratch_;
};

// Sizes around records, units, entries of 16 and 32 KB, in two user areas,
// into a disk that cpmtools labelled and stamped: cpmtools reads them back
// byte for byte, in binary and in text mode, and their stamps are the time
// of the put.
TEST_P(CliC128WriteTest, PutFilesComeOutOfCpmtoolsAsTheyWentInStampedWithTheTime) {
  const Bytes before = oracle_.MakeImage({{"old.txt", PatternBytes(3000, 1)}});
  const std::string path = Write("disk", before);
  std::vector<HostFileSpec> binary;
  for (const std::size_t size : {0, 1, 127, 128, 129, 16384, 16385, 32768, 32769}) {
    binary.push_back({"f" + std::to_string(size) + ".bin", PatternBytes(size, static_cast<std::uint32_t>(size))});
  }
  const std::vector<HostFileSpec> text = {{"a.txt", HostText(5000, 1)}, {"b.txt", HostText(40000, 2)}};

  const std::string start = Now();
  std::vector<std::string> put = {"put", path};
  const std::vector<std::string> binaryPaths = HostFiles("bin", binary);
  put.insert(put.end(), binaryPaths.begin(), binaryPaths.end());
  Ok(put);
  std::vector<std::string> putText = {"put", "-t", "-u", "5", path};
  const std::vector<std::string> textPaths = HostFiles("text", text);
  putText.insert(putText.end(), textPaths.begin(), textPaths.end());
  Ok(putText);
  const std::string end = Now();

  const Bytes after = ReadWholeFile(path);
  ExpectFsckClean(after);
  EXPECT_EQ(OutsideBytes(layout_, after), OutsideBytes(layout_, before));
  for (const HostFileSpec& file : binary) {
    SCOPED_TRACE(file.Name);
    EXPECT_EQ(oracle_.ReadFile(after, file.Name), file.Bytes);
  }
  for (const HostFileSpec& file : text) {
    SCOPED_TRACE(file.Name);
    EXPECT_EQ(oracle_.ReadFile(after, file.Name, 5, true), file.Bytes);
    const CommandResult get = Cli({"cat", "-t", path, "5:" + file.Name});
    EXPECT_EQ(Bytes(get.Output.begin(), get.Output.end()), file.Bytes);
  }
  EXPECT_EQ(oracle_.ListSizes(after).size(), 1 + binary.size() + text.size());

  // Every file put carries the time of its put in both stamps, as cpmtools
  // reads them; the file cpmtools wrote keeps its own.
  const std::map<std::string, testing_support::CpmFullEntry> theirs = oracle_.ListFull(after);
  const nlohmann::json listing = Listing(path);
  EXPECT_EQ(listing.at("label"), "TESTDISK");
  for (const auto& file : listing.at("files")) {
    const std::string name = std::to_string(file.at("user").get<int>()) + ":" + file.at("name").get<std::string>();
    SCOPED_TRACE(name);
    ASSERT_TRUE(theirs.contains(name));
    EXPECT_EQ(file.at("created"), theirs.at(name).Created);
    EXPECT_EQ(file.at("updated"), theirs.at(name).Updated);
    if (name == "0:OLD.TXT") continue;
    EXPECT_EQ(file.at("created"), file.at("updated"));
    EXPECT_GE(file.at("updated").get<std::string>(), start);
    EXPECT_LE(file.at("updated").get<std::string>(), end);
  }
}

// Changes by cpmtools after ours and ours after cpmtools': each reads the
// other's result as its own.
TEST_P(CliC128WriteTest, WhatCpmtoolsChangesWeReadAndTheOtherWayRound) {
  const std::string path = Write("disk", oracle_.MakeImage({{"one.dat", PatternBytes(40000, 1)},
                                                            {"two.dat", PatternBytes(20000, 2), 3},
                                                            {"three.txt", PatternBytes(500, 3)}}));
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

// A disk with a hand-made label asking for access stamps, a password entry
// for a file and one whose file is gone: every write keeps those entries
// and the time-stamp entries slot for slot; rm frees a file's password
// entry with it and ren carries it along.
TEST_P(CliC128WriteTest, WritesKeepLabelPasswordAndStampEntriesSlotForSlot) {
  Bytes bytes = oracle_.MakeImage({{"secret.txt", PatternBytes(3000, 1)}, {"open.txt", PatternBytes(100, 2), 4}});
  const auto password = [&](int slot, std::uint8_t user, const std::string& name, const std::string& type) {
    image::DirEntryRef(C128Entry(layout_, bytes, slot))
        .SetUser(static_cast<std::uint8_t>(16 + user))
        .SetName(name, type);
    std::uint8_t* raw = C128Entry(layout_, bytes, slot);
    raw[12] = 0xC0;
    raw[13] = 0x00;
    std::copy_n("  TERCES", 8, raw + 16);
    std::fill(raw + 24, raw + 32, 0);
  };
  password(5, 0, "SECRET", "TXT");
  password(6, 9, "GONE", "");
  C128Entry(layout_, bytes, 0)[12] = 0x61;  // access and update stamps
  const std::string path = Write("disk", bytes);
  ExpectFsckClean(bytes);

  // Slots 0, 3, 5, 6, 7, ... every fourth: none of them is a file's.
  std::vector<int> kept = {0, 5, 6};
  for (int slot = 3; slot < layout_.DirEntries(); slot += 4) kept.push_back(slot);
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
TEST_P(CliC128WriteTest, StampEntriesNameNoUnitsForPut) {
  Bytes bytes = oracle_.MakeImage({{"a.txt", PatternBytes(100, 1)}});
  // The stamps of the empty group of slots 8 to 10: bytes like units 3 to 18.
  std::uint8_t* stamps = C128Entry(layout_, bytes, 11);
  for (int i = 16; i < 32; ++i) stamps[i] = static_cast<std::uint8_t>(i - 13);
  const std::string path = Write("disk", bytes);
  ASSERT_EQ(Cli({"check", path}).ExitStatus, 0);
  const int unit = layout_.BlockSize();
  const std::vector<std::string> host =
      HostFiles("in", {{"b.txt", PatternBytes(static_cast<std::size_t>(unit), 2)},
                       {"big.dat", PatternBytes(166 * static_cast<std::size_t>(unit), 3)}});
  Ok({"put", path, host[0], host[1]});
  const nlohmann::json listing = Listing(path);
  EXPECT_EQ(listing.at("files").at(1).at("name"), "B.TXT");
  EXPECT_EQ(listing.at("files").at(1).at("units"), nlohmann::json::parse("[3]"));
  EXPECT_EQ(listing.at("freeUnits"), 0);
  ExpectFsckClean(ReadWholeFile(path));
}

// A full disk and a full directory refuse the next put, byte for byte.
TEST_P(CliC128WriteTest, AFullDiskOrDirectoryRefusesTheNextPutAndStaysAsItWas) {
  const auto unit = static_cast<std::size_t>(layout_.BlockSize());
  const std::string full = Write(
      "full", oracle_.MakeImage({{"a.dat", PatternBytes(97 * unit + 5, 1)}, {"b.dat", PatternBytes(70 * unit, 2)}}));
  const std::vector<std::string> one = HostFiles("in", {{"one.txt", {'x'}}});
  const Bytes before = ReadWholeFile(full);
  const CommandResult refused = Cli({"put", full, one[0]});
  EXPECT_EQ(refused.ExitStatus, 1);
  EXPECT_EQ(refused.Errors, "morvak-cli: " + full +
                                ": not enough room: the file needs 1 unit and 1 directory entry, the disk has 0 units "
                                "and " +
                                // the label, the time-stamp entries and 7 + 5 entries of the files
                                std::to_string(layout_.DirEntries() - 1 - layout_.DirEntries() / 4 - 12) +
                                " directory entries free\n");
  EXPECT_EQ(ReadWholeFile(full), before);

  // The label and a time-stamp entry in every fourth slot leave the rest for files.
  const int entries = layout_.DirEntries() - 1 - layout_.DirEntries() / 4;
  std::vector<HostFileSpec> empties;
  for (int i = 0; i < entries; ++i) empties.push_back({"e" + std::to_string(i), {}});
  const std::vector<std::string> paths = HostFiles("empties", empties);
  const std::string directory = Write("directory", oracle_.MakeImage({}));
  std::vector<std::string> put = {"put", directory};
  put.insert(put.end(), paths.begin(), paths.end());
  Ok(put);
  const Bytes filled = ReadWholeFile(directory);
  ExpectFsckClean(filled);
  EXPECT_EQ(oracle_.ListSizes(filled).size(), static_cast<std::size_t>(entries));
  const CommandResult more = Cli({"put", directory, one[0]});
  EXPECT_EQ(more.ExitStatus, 1);
  EXPECT_NE(more.Errors.find("the disk has 168 units and 0 directory entries free"), std::string::npos) << more.Errors;
  EXPECT_EQ(ReadWholeFile(directory), filled);
}

// Larger images: tracks 36 to 40 of a D64 and the error bytes of either
// are no part of the CP/M area and come out of a write as they went in.
TEST_P(CliC128WriteTest, WritesLeaveExtraTracksAndErrorBytesAlone) {
  Bytes bytes = oracle_.MakeImage({{"a.txt", PatternBytes(100, 1)}});
  const std::size_t grown = layout_.Sides == 1 ? 197376 : 351062;
  for (std::size_t i = bytes.size(); i < grown; ++i) bytes.push_back(testing_support::OutsideByte(i));
  const std::string path = Write("grown", bytes);
  const std::vector<std::string> host = HostFiles("in", {{"b.dat", PatternBytes(60000, 2)}});
  Ok({"put", path, host[0]});
  Ok({"rm", path, "a.txt"});
  const Bytes after = ReadWholeFile(path);
  ASSERT_EQ(after.size(), grown);
  EXPECT_EQ(OutsideBytes(layout_, after), OutsideBytes(layout_, bytes));
  EXPECT_EQ(oracle_.ReadFile(after, "b.dat"), PatternBytes(60000, 2));
}

// `new --format`: an empty disk found as what it is, with the C128's mark,
// a CBM header that gives CBM DOS no sector, and everything in the CP/M
// area 0xE5; cpmtools takes it and reads what we put on it.
TEST_P(CliC128WriteTest, NewMakesAnEmptyDiskTheC128AndCpmtoolsTake) {
  const std::string format = layout_.Sides == 1 ? "c128" : "c128-ds";
  std::vector<std::vector<std::string>> variants = {{}};
  if (layout_.Sides == 1) variants.push_back({"--tracks", "40"});
  for (const auto& extra : variants) {
    SCOPED_TRACE(extra.empty() ? "plain" : "40 tracks");
    const std::string path = Path("new" + std::to_string(extra.size()) + Suffix());
    std::vector<std::string> args = {"new", path, "--format", format};
    args.insert(args.end(), extra.begin(), extra.end());
    Ok(args);
    const Bytes bytes = ReadWholeFile(path);
    EXPECT_EQ(bytes.size(), extra.empty() ? layout_.ImageSize() : 196608u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "CBM");
    EXPECT_EQ(bytes[255], layout_.Sides == 2 ? 0xFF : 0x00);
    EXPECT_EQ(bytes[91392 + 2], 'A');                               // the header on track 18
    EXPECT_EQ(bytes[91392 + 3], layout_.Sides == 2 ? 0x80 : 0x00);  // its sides
    EXPECT_EQ(Bytes(bytes.begin() + 91392 + 4, bytes.begin() + 91392 + 0x90), Bytes(0x8C, 0));  // no free sector
    for (const std::size_t place : testing_support::C128SectorPlaces(layout_)) {
      ASSERT_EQ(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(place),
                      bytes.begin() + static_cast<std::ptrdiff_t>(place + 256)),
                Bytes(256, 0xE5))
          << place;
    }
    const nlohmann::json listing = Listing(path);
    EXPECT_EQ(listing.at("format"), format);
    EXPECT_EQ(listing.at("freeUnits"), 168);
    EXPECT_FALSE(listing.contains("label"));
    ExpectFsckClean(bytes);
    EXPECT_TRUE(oracle_.ListSizes(bytes).empty());

    const std::vector<std::string> host = HostFiles("in", {{"big.dat", PatternBytes(70001, 4)}});
    Ok({"put", path, host[0]});
    const Bytes written = ReadWholeFile(path);
    EXPECT_EQ(oracle_.ReadFile(written, "big.dat"), PatternBytes(70001, 4));
  }
  const CommandResult again = Cli({"new", Path("new0" + Suffix()), "--format", format});
  EXPECT_EQ(again.ExitStatus, 1);
  EXPECT_NE(again.Errors.find("File exists"), std::string::npos) << again.Errors;
  if (layout_.Sides == 2) {
    const CommandResult tracks = Cli({"new", Path("x.d71"), "--format", format, "--tracks", "35"});
    EXPECT_EQ(tracks.ExitStatus, 2);
    EXPECT_NE(tracks.Errors.find("a D71 image has 70 tracks"), std::string::npos) << tracks.Errors;
    EXPECT_FALSE(fs::exists(Path("x.d71")));
  }
}

// A label whose own stamps are 0xE5 (mkfs.cpm without -t) is damage that
// fsck.cpm reports too: writes refuse it unless --force-damaged.
TEST_P(CliC128WriteTest, WritesRefuseDamageInCpm3EntriesUnlessForced) {
  oracle_.SetMkfsOptions({});
  const Bytes bytes = oracle_.MakeImage({{"a.txt", PatternBytes(100, 1)}});
  const std::string path = Write("disk", bytes);
  const std::vector<std::string> host = HostFiles("in", {{"b.txt", PatternBytes(100, 2)}});
  const CommandResult refused = Cli({"put", path, host[0]});
  EXPECT_EQ(refused.ExitStatus, 1);
  EXPECT_EQ(refused.Errors,
            "morvak-cli: " + path +
                ": entry 0 (disk label): its time stamps hold no BCD time: create 0xE5:0xE5 and update 0xE5:0xE5\n"
                "morvak-cli: " +
                path +
                ": not changed: check finds the damage above (--force-damaged changes the image all the same)\n");
  EXPECT_EQ(ReadWholeFile(path), bytes);
  Ok({"put", "--force-damaged", path, host[0]});
  EXPECT_EQ(oracle_.ReadFile(ReadWholeFile(path), "b.txt"), PatternBytes(100, 2));
}

INSTANTIATE_TEST_SUITE_P(Layouts, CliC128WriteTest, testing::Values(1, 2), [](const testing::TestParamInfo<int>& info) {
  return info.param == 1 ? std::string("SingleSided") : std::string("DoubleSided");
});

}  // namespace
