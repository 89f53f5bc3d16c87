// Damaged and unreadable disks, as the real morvak-cli meets them: images
// whose error bytes mark sectors the drive could not read, on every layout
// of the tests' table, judged by cpmtools for the bytes that were read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <string>
#include <vector>

#include "CliHarness.h"
#include "ImageBuilder.h"
#include "TextHelpers.h"

namespace {

using testing_support::CommandResult;
using testing_support::HostFileSpec;
using testing_support::PatternBytes;
using testing_support::ReadWholeFile;
using testing_support::TestLayout;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kDataChecksum = 5;  // the drive's error 23
constexpr std::uint8_t kNoSync = 3;        // 21

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An image of the layout's largest size, with error bytes: every sector
// read, until a test marks some.
class ErrorBytesTest : public testing_support::LayoutTest {
 protected:
  std::vector<HostFileSpec> Files() const {
    return {{"keep.txt", PatternBytes(3000, 1)}, {"big.dat", PatternBytes(layout_.LargeFile, 2)}};
  }

  Bytes WithErrorBytes(Bytes image) const {
    const std::size_t size = layout_.Sizes.back();
    sectors_ = size / 257;
    for (std::size_t i = image.size(); i < sectors_ * 256; ++i) image.push_back(testing_support::OutsideByte(i));
    image.resize(sectors_ * 256, 0);
    image.insert(image.end(), sectors_, 1);
    return image;
  }

  // The byte offset of the 256 bytes `part` of unit `unit`.
  std::size_t PlaceOf(int unit, int part = 0) const {
    return layout_.AreaPlaces()[static_cast<std::size_t>(unit * layout_.BlockSize / 256 + part)];
  }
  void Mark(Bytes& image, std::size_t offset, std::uint8_t code) const { image[sectors_ * 256 + offset / 256] = code; }
  // The track and sector of the drive that hold byte `offset`.
  std::pair<int, int> TrackAndSector(std::size_t offset) const {
    int track = 1;
    std::size_t start = 0;
    for (const int sectors : layout_.SectorsOnTrack) {
      const std::size_t end = start + static_cast<std::size_t>(sectors) * 256;
      if (offset < end) return {track, static_cast<int>((offset - start) / 256)};
      start = end;
      ++track;
    }
    return {track + static_cast<int>((offset - start) / (17 * 256)), static_cast<int>((offset - start) % (17 * 256) / 256)};
  }
  nlohmann::json FileOf(const nlohmann::json& listing, const std::string& name) const {
    for (const nlohmann::json& file : listing.at("files")) {
      if (file.at("name") == name) return file;
    }
    ADD_FAILURE() << "no " << name;
    return {};
  }
  int FirstUnitOf(const nlohmann::json& listing, const std::string& name) const {
    return FileOf(listing, name).at("units").at(0).get<int>();
  }

  mutable std::size_t sectors_ = 0;
};

// A sector of a file's data that the drive could not read: the file is
// listed with it, given out whole as the image holds it with the sectors
// named and exit 1, refused by copy; the check fails over it, but a change
// goes ahead and keeps the error bytes of what it does not write, while a
// free unit marked unreadable that a change writes anew is read from then on.
TEST_P(ErrorBytesTest, AFileWithAnUnreadableSectorIsGivenOutWithWhatTheDriveCouldNotRead) {
  Bytes image = WithErrorBytes(oracle_.MakeImage(Files()));
  const std::string clean = Write("clean", image);
  const int unit = FirstUnitOf(Listing(clean), "BIG.DAT");
  const std::size_t place = PlaceOf(unit, 1);
  const auto [track, sector] = TrackAndSector(place);
  Mark(image, place, kDataChecksum);
  const nlohmann::json before = Listing(clean);
  for (int part = 0; part < layout_.BlockSize / 256; ++part) Mark(image, PlaceOf(layout_.Blocks - 1, part), kNoSync);
  const std::string path = Write("marked", image);

  const nlohmann::json listing = Listing(path);
  EXPECT_EQ(FileOf(listing, "BIG.DAT").at("unreadable"),
            nlohmann::json::parse("[{\"unit\": " + std::to_string(unit) + ", \"track\": " + std::to_string(track) +
                                  ", \"sector\": " + std::to_string(sector) + ", \"error\": 23}]"));
  EXPECT_FALSE(FileOf(listing, "KEEP.TXT").contains("unreadable"));
  const std::string where = "track " + std::to_string(track) + ", sector " + std::to_string(sector);
  const CommandResult longListing = Cli({"ls", "-l", path});
  EXPECT_EQ(longListing.ExitStatus, 0);
  EXPECT_TRUE(Has(longListing.Output, where + " (unit " + std::to_string(unit) + ": 23 data checksum)"))
      << longListing.Output;

  const CommandResult check = Cli({"check", path});
  EXPECT_EQ(check.ExitStatus, 1) << check.Output;
  EXPECT_TRUE(Has(check.Output, "0:BIG.DAT: its unit " + std::to_string(unit))) << check.Output;
  EXPECT_TRUE(Has(check.Output, "free unit " + std::to_string(layout_.Blocks - 1))) << check.Output;
  EXPECT_FALSE(Has(check.Output, "clean")) << check.Output;

  const CommandResult get = Cli({"get", path, "-d", Path("out")});
  EXPECT_EQ(get.ExitStatus, 1);
  EXPECT_TRUE(Has(get.Errors, "0:BIG.DAT") && Has(get.Errors, where)) << get.Errors;
  EXPECT_FALSE(Has(get.Errors, "KEEP.TXT")) << get.Errors;
  // The bytes the image holds, all of them: those the drive read are cpmtools' own.
  EXPECT_EQ(ReadWholeFile(Path("out/BIG.DAT")), oracle_.ReadFile(image, "big.dat"));
  EXPECT_EQ(ReadWholeFile(Path("out/KEEP.TXT")), PatternBytes(3000, 1));
  const CommandResult cat = Cli({"cat", path, "big.dat"});
  EXPECT_EQ(cat.ExitStatus, 1);
  EXPECT_EQ(cat.Output.size(), layout_.LargeFile);
  EXPECT_EQ(Cli({"cat", path, "keep.txt"}).ExitStatus, 0);

  const std::string destination = Write("destination", oracle_.MakeImage({}));
  const Bytes destinationBefore = ReadWholeFile(destination);
  const CommandResult copy = Cli({"copy", path, destination});
  EXPECT_EQ(copy.ExitStatus, 1);
  EXPECT_TRUE(Has(copy.Errors, "0:BIG.DAT: not copied")) << copy.Errors;
  EXPECT_EQ(ReadWholeFile(destination), destinationBefore);
  EXPECT_EQ(Cli({"copy", path, "keep.txt", destination}).ExitStatus, 0);

  // A change goes ahead; a file put into every free unit writes the marked one anew.
  const std::size_t room = static_cast<std::size_t>(before.at("freeUnits").get<int>()) * layout_.BlockSize;
  const std::vector<std::string> host = HostFiles("host", {{"fill.dat", PatternBytes(room, 3)}});
  const CommandResult put = Cli({"put", path, host[0]});
  ASSERT_EQ(put.ExitStatus, 0) << put.Errors;
  const Bytes after = ReadWholeFile(path);
  ASSERT_EQ(after.size(), image.size());
  EXPECT_EQ(after[sectors_ * 256 + place / 256], kDataChecksum);
  for (int part = 0; part < layout_.BlockSize / 256; ++part) {
    EXPECT_EQ(after[sectors_ * 256 + PlaceOf(layout_.Blocks - 1, part) / 256], 1) << part;
  }
  EXPECT_FALSE(FileOf(Listing(path), "FILL.DAT").contains("unreadable"));
  EXPECT_EQ(oracle_.ReadFile(after, "fill.dat"), PatternBytes(room, 3));
}

// An unreadable sector of the directory makes the directory untrustworthy:
// the check fails and no change is made; one outside the CP/M area is
// nothing CP/M reads, so nothing names it.
TEST_P(ErrorBytesTest, AnUnreadableDirectorySectorIsDamageAndOneOutsideTheCpmAreaIsNothing) {
  const Bytes image = WithErrorBytes(oracle_.MakeImage(Files()));
  struct Case {
    const char* What;
    std::size_t Offset;
    int CheckStatus;
    int PutStatus;
  };
  const std::vector<bool> area = testing_support::CpmArea(layout_, image.size());
  std::size_t outside = 0;
  while (area[outside]) ++outside;
  const Case cases[] = {{"directory", PlaceOf(0, 1), 1, 1}, {"outside", outside / 256 * 256, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Bytes marked = image;
    Mark(marked, c.Offset, kDataChecksum);
    const std::string path = Write(c.What, marked);
    const CommandResult check = Cli({"check", path});
    EXPECT_EQ(check.ExitStatus, c.CheckStatus) << check.Output;
    EXPECT_EQ(Has(check.Output, "the directory's unit 0 was not read"), c.CheckStatus == 1) << check.Output;
    const std::vector<std::string> host = HostFiles("host", {{"new.txt", PatternBytes(100, 4)}});
    EXPECT_EQ(Cli({"put", path, host[0]}).ExitStatus, c.PutStatus);
    const auto [track, sector] = TrackAndSector(c.Offset);
    const CommandResult dump =
        Cli({"dump", path, "--track", std::to_string(track), "--sector", std::to_string(sector)});
    EXPECT_TRUE(Has(dump.Output, "error byte 0x05: the drive could not read this sector (23 data checksum)"))
        << dump.Output;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ErrorBytesTest, testing::ValuesIn(testing_support::LayoutNames()),
                         testing_support::LayoutTestName);

// ---------------------------------------------------------------------------
// A fault in one byte of an entry

class EntryFaultTest : public testing_support::LayoutTest {};

// Byte 14 (S2) of a 15,007-byte file's only entry set to 0x3F makes its
// entry the 2,016th extent: listed as its entries say, with the damage
// that check finds; given out by get and cat all the same, saying so, with
// exit 1, the host file holding holes where the image holds nothing (so
// that it costs the host no more than the image holds); copy refuses it.
TEST_P(EntryFaultTest, AFileWhoseEntryClaimsMissingExtentsIsGivenOutWithHolesAndTheFindingSaid) {
  const Bytes original = PatternBytes(15007, 1);
  Bytes image = oracle_.MakeImage({{"f.bin", original}, {"keep.txt", PatternBytes(700, 2)}});
  int slot = 0;
  while (std::string(testing_support::EntryBytes(layout_, image, slot) + 1,
                     testing_support::EntryBytes(layout_, image, slot) + 9) != "F       ") {
    ++slot;
  }
  testing_support::EntryBytes(layout_, image, slot)[14] = 0x3F;
  const std::string path = Write("fault", image);
  constexpr std::int64_t kClaimed = 2016 * 16384 + 15007;
  const std::string finding = "extents 0 to 2015 are missing";

  const nlohmann::json listing = Listing(path);
  const nlohmann::json file = listing.at("files").at(0);
  EXPECT_EQ(file.at("name"), "F.BIN");
  EXPECT_EQ(file.at("size"), kClaimed);
  EXPECT_EQ(file.at("damage"), finding);
  EXPECT_FALSE(listing.at("files").at(1).contains("damage"));
  const CommandResult check = Cli({"check", path});
  EXPECT_EQ(check.ExitStatus, 1);
  EXPECT_TRUE(Has(check.Output, "0:F.BIN: " + finding)) << check.Output;

  const CommandResult get = Cli({"get", path, "-d", Path("out")});
  EXPECT_EQ(get.ExitStatus, 1);
  EXPECT_EQ(get.Errors, "morvak-cli: " + path + ": 0:F.BIN: written as the image holds it: damage: " + finding + "\n");
  struct stat written {};
  ASSERT_EQ(stat(Path("out/F.BIN").c_str(), &written), 0);
  EXPECT_EQ(written.st_size, kClaimed);
  EXPECT_LE(written.st_blocks * 512, 256 * 1024) << "holes written out as zeros";
  const Bytes got = ReadWholeFile(Path("out/F.BIN"));
  EXPECT_TRUE(std::all_of(got.begin(), got.end() - 15007, [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(original.begin(), original.end(), got.end() - 15007));
  EXPECT_EQ(ReadWholeFile(Path("out/KEEP.TXT")), PatternBytes(700, 2));

  const CommandResult cat = Cli({"cat", path, "f.bin"});
  EXPECT_EQ(cat.ExitStatus, 1);
  EXPECT_EQ(static_cast<std::int64_t>(cat.Output.size()), kClaimed);
  EXPECT_TRUE(Has(cat.Errors, "0:F.BIN: given out as the image holds it: damage: " + finding)) << cat.Errors;

  const std::string destination = Write("destination", oracle_.MakeImage({}));
  const Bytes before = ReadWholeFile(destination);
  const CommandResult copy = Cli({"copy", path, destination});
  EXPECT_EQ(copy.ExitStatus, 1);
  EXPECT_TRUE(Has(copy.Errors, "0:F.BIN: not copied: damage: " + finding)) << copy.Errors;
  EXPECT_FALSE(Has(copy.Errors, "not enough room")) << copy.Errors;
  EXPECT_EQ(ReadWholeFile(destination), before);
}

INSTANTIATE_TEST_SUITE_P(Layouts, EntryFaultTest, testing::ValuesIn(testing_support::LayoutNames()),
                         testing_support::LayoutTestName);

// ---------------------------------------------------------------------------
// Disks of the drive's own DOS, as cbmconvert writes them

constexpr std::size_t kHeader = 91392;  // track 18, sector 0
constexpr std::size_t kCbmDirectory = kHeader + 256;

class CbmDosDiskTest : public testing::Test, protected testing_support::CliHarness {
 protected:
  CbmDosDiskTest() : CliHarness(testing_support::TestLayoutNamed("c64")) {}

  // A D64 image of the drive's DOS holding `files` (name, size), made by cbmconvert.
  Bytes CbmDisk(const std::string& name, const std::vector<std::pair<std::string, std::size_t>>& files) const {
    std::vector<std::string> args = {"cbmconvert", "-v0", "-D4", Path(name + ".d64")};
    std::uint32_t seed = 10;
    for (const auto& [file, size] : files) {
      args.push_back(Path(file));
      testing_support::WriteWholeFile(args.back(), PatternBytes(size, seed++));
    }
    oracle_.RunChecked(args);
    return ReadWholeFile(Path(name + ".d64"));
  }
};

// A D64 image of CBM DOS files is read as what it is by the commands that
// read, and every command that changes a CP/M disk refuses it with what its
// CBM header shows, whether it has blocks free, none (its files then lie
// where CP/M keeps its data), or no file at all, and also on 40 tracks;
// --format c64 still reads it as CP/M, and no change is made through it
// even then.
TEST_F(CbmDosDiskTest, ACbmDosDiskIsReadAsOneAndRefusedByEveryChange) {
  Bytes empty = CbmDisk("empty", {{"none.prg", 0}});
  std::fill_n(empty.begin() + kCbmDirectory + 2, 30, 0);  // the file scratched: an empty disk
  Bytes forty = CbmDisk("forty", {{"game.prg", 1000}});
  forty.resize(196608, 0);
  struct Case {
    const char* Name;
    Bytes Image;
    std::string Found;
    std::string Free;  // the listing's last line
  } const cases[] = {
      {"two", CbmDisk("two", {{"game.prg", 20000}, {"data.prg", 300}}), "2 files, 583 blocks free",
       "583 blocks free"},
      {"full", CbmDisk("full", {{"full.prg", 664 * 254}}), "1 file, 0 blocks free", "0 blocks free"},
      {"empty", empty, "0 files, 664 blocks free", "664 blocks free"},
      {"forty", forty, "1 file, 660 blocks free", "660 blocks free"},
  };
  std::vector<std::string> images;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Path(std::string(c.Name) + "-test.d64");
    testing_support::WriteWholeFile(path, c.Image);
    images.push_back(path);
    const std::string refusal =
        "morvak-cli: " + path + ": a CBM DOS disk \"CBMCONVERT   2.0\": " + c.Found + "; no CP/M file system";
    const CommandResult listed = Cli({"ls", path});
    EXPECT_EQ(listed.ExitStatus, 0) << listed.Errors;
    EXPECT_TRUE(listed.Output.starts_with("CBM DOS disk \"CBMCONVERT   2.0\" ")) << listed.Output;
    EXPECT_TRUE(listed.Output.ends_with("\n" + c.Free + "\n")) << listed.Output;
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"ls", "-l", "--json", path}, {"check", path}, {"get", path, "-d", Path(std::string("out-") + c.Name)}}) {
      SCOPED_TRACE(command[0]);
      const CommandResult run = Cli(command);
      EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
      EXPECT_EQ(run.Errors, "");
    }
    const std::vector<std::string> host = HostFiles("host", {{"new.txt", PatternBytes(100, 4)}});
    for (const std::vector<std::string>& change :
         {std::vector<std::string>{"put", path, host[0]}, {"rm", path, "*.*"}, {"ren", path, "GAME", "OTHER"},
          {"attr", path, "+r", "*.*"}, {"undelete", path, "GAME"}}) {
      SCOPED_TRACE(change[0]);
      const CommandResult run = Cli(change);
      EXPECT_EQ(run.ExitStatus, 1);
      EXPECT_TRUE(run.Errors.starts_with(refusal)) << run.Errors;
      EXPECT_EQ(ReadWholeFile(path), c.Image);
    }
    EXPECT_EQ(Cli({"put", "--format", "c64", path, host[0]}).ExitStatus, 1);
    EXPECT_EQ(ReadWholeFile(path), c.Image);
    EXPECT_EQ(Cli({"ls", "--format", "c64", path}).ExitStatus, 0);
  }
  // A listing of many images lists each for what it is: the CBM DOS disks
  // as such, the CP/M disk among them with its files.
  images.push_back(Image("cpm", {{"a.txt", PatternBytes(500, 1)}}));
  std::vector<std::string> args = {"ls"};
  args.insert(args.end(), images.begin(), images.end());
  const CommandResult all = Cli(args);
  EXPECT_EQ(all.ExitStatus, 0) << all.Errors;
  EXPECT_EQ(all.Errors, "");
  std::size_t cbmDisks = 0;
  for (const std::string& line : testing_support::Lines(all.Output)) cbmDisks += line.starts_with("CBM DOS disk ");
  EXPECT_EQ(cbmDisks, std::size(cases)) << all.Output;
  EXPECT_TRUE(Has(all.Output, "A.TXT")) << all.Output;
}

// What a header on track 18 makes of a D64 image: a disk without a CBM
// header, or with the header of a real C64 or C128 CP/M disk, or one that
// gives every block away and lists files only outside the CP/M data area
// (the boot file "CPM" on track 1) is a CP/M disk; free blocks or a file
// that starts in the CP/M data area make it a disk of the drive's DOS.
TEST_F(CbmDosDiskTest, TheCbmHeaderSaysWhetherAD64IsACpmDisk) {
  const Bytes fresh = layout_.FreshImage(layout_.ImageSize());
  const auto named = [&](const std::string& name) {
    Bytes bytes = fresh;
    std::fill_n(bytes.begin() + kHeader + 0x90, 16, 0xA0);
    std::copy(name.begin(), name.end(), bytes.begin() + kHeader + 0x90);
    return bytes;
  };
  const auto withFile = [](Bytes bytes, std::uint8_t track) {
    const std::uint8_t entry[] = {0, 0, 0x82, track, 0, 'C', 'P', 'M', 0xA0};
    std::copy(std::begin(entry), std::end(entry), bytes.begin() + kCbmDirectory);
    return bytes;
  };
  const auto freeBlock = [](Bytes bytes) {
    bytes[kHeader + 4 + 4 * 2] = 1;  // one block free on track 3
    return bytes;
  };
  Bytes noHeader = fresh;
  std::fill_n(noHeader.begin() + kHeader, 512, 0);
  struct Case {
    const char* What;
    Bytes Image;
    bool Cpm;
  } const cases[] = {
      {"as new writes it", fresh, true},
      {"no CBM header", noHeader, true},
      {"a C128 CP/M disk's name", named("CP/M PLUS"), true},
      {"another name, no block free, no file", named("GAMES"), true},
      {"the boot file on track 1", withFile(named("GAMES"), 1), true},
      {"a file on track 3", withFile(named("GAMES"), 3), false},
      {"a block free", freeBlock(named("GAMES")), false},
      {"a block free, the CP/M name", freeBlock(fresh), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string disk = Write("disk", c.Image);
    const CommandResult run = Cli({"ls", disk});
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(run.Output.starts_with("CBM DOS disk \"GAMES\""), !c.Cpm) << run.Output;
    const CommandResult removal = Cli({"rm", disk, "*.*"});
    EXPECT_EQ(Has(removal.Errors, "a CBM DOS disk \"GAMES\""), !c.Cpm) << removal.Errors;
  }
}

// `new` writes the CBM header of a real C64 CP/M disk: the drive's DOS
// (here cbmconvert) finds no block free to put a file in and leaves the
// CP/M area alone, and the disk lists as CP/M.
TEST_F(CbmDosDiskTest, NewWritesAHeaderThatKeepsTheDrivesDosOffTheCpmArea) {
  const std::string path = Path("new.d64");
  Ok({"new", path});
  Ok({"put", path, HostFiles("host", {{"a.txt", PatternBytes(5000, 1)}})[0]});
  const Bytes before = ReadWholeFile(path);
  testing_support::WriteWholeFile(Path("game.prg"), PatternBytes(1000, 2));
  oracle_.Run({"cbmconvert", "-v0", "-i0", "-D4", path, Path("game.prg")});
  const Bytes after = ReadWholeFile(path);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i >= kHeader && i < kHeader + 19 * 256) continue;  // track 18, the drive's
    ASSERT_EQ(after[i], before[i]) << i;
  }
  EXPECT_EQ(oracle_.ReadFile(after, "a.txt"), PatternBytes(5000, 1));
  EXPECT_EQ(Cli({"ls", path}).ExitStatus, 0);
}

}  // namespace
