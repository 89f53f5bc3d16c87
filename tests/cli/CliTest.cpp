// The real morvak-cli, run as a process over images that cpmtools wrote:
// what it lists, reads and checks must be what cpmls, cpmcp and fsck.cpm
// say, on every layout of the tests' table; the layout is found without
// --format and --format overrides what the image shows; CP/M 3's label,
// password and time-stamp entries are read from their bytes; bad input
// fails with a clear message and changes nothing; standard output holds
// only the data asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "CliHarness.h"
#include "ImageBuilder.h"
#include "TextHelpers.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CommandResult;
using testing_support::Entry;
using testing_support::EntryBytes;
using testing_support::HostFileSpec;
using testing_support::ImageBuilder;
using testing_support::Lines;
using testing_support::Lower;
using testing_support::PatternBytes;
using testing_support::ReadWholeFile;
using testing_support::TestLayout;
using testing_support::Text;
using testing_support::Upper;
using testing_support::WriteWholeFile;
using Bytes = std::vector<std::uint8_t>;

// Several user areas, a file of 0 bytes, sizes that end inside a record,
// files over 16 KB and the layout's large one (over 32 KB, and on a disk of
// two-byte unit numbers over 300 KB, reaching past unit 255), the same name
// in two user areas, text with CR LF and an end mark, a name without a type.
std::vector<HostFileSpec> StandardFiles(const TestLayout& layout) {
  // The contents and their order carry numbers that other tests spell out: check expects "8
  // files", `*.COM` must select exactly EMPTY.COM and HELLO.COM, and `5:*.dat` exactly the
  // 20000-byte file. The user-0 big.dat and the one in user 5 differ in size and in the second
  // argument of PatternBytes, so a read that mixes up the user areas shows. Adding or dropping a
  // file means changing those expectations too.
  return {
      {"hello.com", PatternBytes(1536, 1)},
      {"empty.com", {}},
      {"part.txt", PatternBytes(300, 2)},
      {"big.dat", PatternBytes(layout.LargeFile, 3)},
      {"text.txt", Text("line one\r\nline two\r\n\r\nlast\x1A"
                        "after the end\r\n")},
      {"big.dat", PatternBytes(20000, 4), 5},
      {"notes.txt", Text("a\r\n\r\nb\r\n"), 5},
      {"x", PatternBytes(128, 5), 15},
  };
}

// Every data unit of the disk: 98 of them and the rest.
std::vector<HostFileSpec> FullDiskFiles(const TestLayout& layout) {
  // The 5 bytes past 97 whole units make a.dat claim a 98th unit, and b.dat fills exactly what is
  // left. On c64, with 134 data units of 1024 bytes, a.dat has 97 * 1024 + 5 = 99333 bytes and
  // b.dat (134 - 98) * 1024 = 36864. A layout must have more than 98 data units, or the size of
  // b.dat wraps or comes out as 0.
  const auto unit = static_cast<std::size_t>(layout.BlockSize);
  return {{"a.dat", PatternBytes(97 * unit + 5, 6)},
          {"b.dat", PatternBytes(static_cast<std::size_t>(layout.DataUnits() - 98) * unit, 7), 3}};
}

// The bytes of a hex dump.
Bytes Parsed(const std::string& dump) {
  // Reads back what dump prints, so a test can compare bytes and not text. The offset column is
  // checked on the way, the hex columns are collected and the character column is left unread. An
  // empty dump gives an empty vector, which the comparison in the caller then catches.
  Bytes bytes;
  std::size_t expectedOffset = 0;
  for (const std::string& line : Lines(dump)) {
    // The four hex digits in front must count up in steps of 16 from 0. A line that is missing,
    // doubled or out of place is reported here with its text, even where the bytes themselves
    // would look plausible.
    EXPECT_EQ(std::stoul(line.substr(0, 4), nullptr, 16), expectedOffset) << line;
    expectedOffset += 16;
    // Columns 4 to 53 hold the 16 hex pairs with their gaps: 2 spaces, 8 pairs in 23 columns, 2
    // spaces, 23 columns more, 50 in all. Reading further would take in the character column,
    // where text such as "be" could pass for a byte.
    std::istringstream hex(line.substr(4, 50));
    for (std::string byte; hex >> byte;) bytes.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  }
  return bytes;
}

// "174848, 175531 or 196608".
std::string Either(std::vector<std::size_t> sizes) {
  // Sorts its own copy, since the argument comes by value, so the order in the layout table stays
  // as it is and the text does not depend on it.
  std::sort(sizes.begin(), sizes.end());
  std::string text;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // The separator goes in front of an item, so the first gets none and the last gets " or ".
    // With three sizes, i = 1 adds ", " and i = 2 adds " or "; with two sizes there is only the "
    // or "; a single size stands alone.
    if (i > 0) text += i + 1 == sizes.size() ? " or " : ", ";
    text += std::to_string(sizes[i]);
  }
  return text;
}

// The slot of the first entry of user 0 with the 11 bytes `nameAndType`.
int SlotOf(const TestLayout& layout, Bytes& image, const std::string& nameAndType) {
  // Goes through the directory in slot order, so for a file with several entries the one in the
  // lowest slot is found. The name must come as it lies on the disk, 8 characters and 3 padded
  // with spaces, as in "PART    TXT". Asking for user 0 keeps 5:BIG.DAT from being taken for
  // 0:BIG.DAT.
  for (int slot = 0; slot < layout.DirEntries; ++slot) {
    const std::uint8_t* entry = EntryBytes(layout, image, slot);
    if (entry[0] == 0 && std::equal(nameAndType.begin(), nameAndType.end(), entry + 1)) return slot;
  }
  // A missing entry ends the test at once. A made-up slot number would go on into EntryBytes, and
  // the test would damage or read the wrong bytes.
  throw std::invalid_argument("no entry " + nameAndType);
}

// Unit number `place` of an entry, one or two bytes wide as the layout keeps them.
int UnitAt(const TestLayout& layout, const std::uint8_t* entry, int place) {
  // The unit numbers begin at byte 16 of the entry. A wide number has its low byte first, so place
  // 1 is read from bytes 18 and 19, and 0x34 0x12 gives 0x1234. The shift binds tighter than the
  // bitwise or, so no brackets are needed.
  return layout.WideUnitNumbers() ? entry[16 + 2 * place] | entry[17 + 2 * place] << 8 : entry[16 + place];
}
// The counterpart of UnitAt: what it writes, UnitAt reads back. On a layout with one-byte numbers
// the cast keeps only the low 8 bits, so the caller must pass a unit of at most 255 there. Nothing
// else in the entry changes, neither the record count nor the other units, which is what lets a
// test damage exactly one number.
void SetUnitAt(const TestLayout& layout, std::uint8_t* entry, int place, int unit) {
  if (layout.WideUnitNumbers()) {
    entry[16 + 2 * place] = static_cast<std::uint8_t>(unit & 0xFF);
    entry[17 + 2 * place] = static_cast<std::uint8_t>(unit >> 8);
  } else {
    entry[16 + place] = static_cast<std::uint8_t>(unit);
  }
}

// ---------------------------------------------------------------------------
// Every layout

class CliLayoutTest : public testing_support::LayoutTest {};

// Checks a listing from two sides: names and sizes against cpmls, unit counts against fsck.cpm.
// The three images cover a mixed disk, one without a free unit and one without files, so the
// counts are tried at both ends as well as in between.
TEST_P(CliLayoutTest, LsJsonListsWhatCpmlsListsWithTheSizesOfCpmtools) {
  const std::vector<std::pair<std::string, std::vector<HostFileSpec>>> images = {
      {"standard", StandardFiles(layout_)}, {"full", FullDiskFiles(layout_)}, {"empty", {}}};
  for (const auto& [name, files] : images) {
    SCOPED_TRACE(name);
    const std::string path = Image(name, files);
    const Bytes bytes = ReadWholeFile(path);
    const CommandResult run = Cli({"ls", "--json", path});
    ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "");
    // The listing of an image is a single line of JSON.
    // LsGoesOnPastAnImageThatFailsAndSaysSoOnStandardError relies on that when it tells two
    // listings apart by line.
    ASSERT_EQ(Lines(run.Output).size(), 1u) << run.Output;
    const nlohmann::json listing = nlohmann::json::parse(run.Output);

    std::vector<testing_support::CpmSizedFile> ours;
    int highestUnit = 0;
    for (const auto& file : listing.at("files")) {
      // The names are lowered because the list from cpmtools, which is compared below as it comes,
      // has them in lower case.
      ours.push_back({file.at("user"), Lower(file.at("name")), file.at("size")});
      const std::int64_t size = file.at("size");
      // On a sound file the record count is the size in records, the last one begun.
      EXPECT_EQ(file.at("records"), (size + 127) / 128);
      // Units are rounded up just as records are: with units of 1024 bytes, 300 bytes give (300 +
      // 1023) / 1024 = 1 unit, and 3 records. An empty file gives 0 of both, so it must list no
      // units at all.
      EXPECT_EQ(file.at("units").size(), static_cast<std::size_t>((size + layout_.BlockSize - 1) / layout_.BlockSize));
      for (const int unit : file.at("units")) highestUnit = std::max(highestUnit, unit);
      EXPECT_FALSE(file.at("readOnly") || file.at("system") || file.at("archived"));
      // cpmcp stamps every file it writes on a disk with time-stamp entries.
      EXPECT_EQ(file.contains("created") && file.contains("updated"), layout_.Cpm3) << file;
      EXPECT_FALSE(file.contains("password"));
    }
    std::vector<testing_support::CpmSizedFile> theirs = oracle_.ListSizes(bytes);
    // Only the list from cpmtools is sorted here. Ours must come out of ls already in this order,
    // which the next check asks for; sorting both would hide a listing in directory order.
    std::sort(theirs.begin(), theirs.end(), BySizedName);
    EXPECT_TRUE(std::is_sorted(ours.begin(), ours.end(), BySizedName));
    EXPECT_EQ(ours, theirs);
    // Both lists could agree and still lack the same file, so the count is also held against what
    // was put on the disk.
    EXPECT_EQ(ours.size(), files.size());

    const testing_support::FsckResult fsck = oracle_.Fsck(bytes);
    EXPECT_EQ(fsck.Output.find("Error"), std::string::npos) << fsck.Output;
    EXPECT_EQ(fsck.TotalBlocks, layout_.Blocks);
    // fsck.cpm counts the two directory units, 0 and 1, as used, while the listing counts data
    // units only. On a full c64 disk fsck.cpm says 136, which makes 134 used and 134 - 134 = 0
    // free.
    EXPECT_EQ(listing.at("usedUnits"), fsck.UsedBlocks - 2);
    EXPECT_EQ(listing.at("freeUnits"), layout_.DataUnits() - (fsck.UsedBlocks - 2));
    EXPECT_EQ(listing.at("image"), path);
    EXPECT_EQ(listing.at("format"), layout_.Name);
    EXPECT_EQ(listing.at("unitSize"), layout_.BlockSize);
    EXPECT_EQ(listing.at("unitCount"), layout_.DataUnits());
    EXPECT_EQ(listing.at("bootMark"), true);
    // An empty array says that the disk could have password entries but has none. On the other
    // layouts both keys must be absent, so a reader can tell the two kinds of disk apart.
    if (layout_.Cpm3) {
      EXPECT_EQ(listing.at("label"), "TESTDISK");
      EXPECT_EQ(listing.at("passwords"), nlohmann::json::array());
    } else {
      EXPECT_FALSE(listing.contains("label") || listing.contains("passwords"));
    }
    // With no unit free, the last unit of the disk must turn up in some file's list. A unit count
    // that stopped one short would show here.
    if (name == "full") {
      EXPECT_EQ(listing.at("freeUnits"), 0);
      EXPECT_EQ(highestUnit, layout_.Blocks - 1);
    }
    // Makes sure that the large file really reaches units whose number needs the high byte. Were
    // the file smaller, the comparisons above would hold even if that byte were ignored.
    if (name == "standard" && layout_.WideUnitNumbers()) {
      EXPECT_GT(highestUnit, 255);
    }
  }
}

// A listing reads only the start of an image file and asks the system for
// its size; a pipe, whose size the system cannot tell, is read whole and
// lists the same.
TEST_P(CliLayoutTest, LsListsAnImageFromAPipeAsFromItsFile) {
  const std::string path = Image("standard", StandardFiles(layout_));
  const CommandResult direct = Cli({"ls", "--json", path});
  // The shell takes the first argument after the script as $0 and the next as $1, so $0 is the
  // program and $1 the image. Both stand in quotes, which keeps a path with spaces in one piece.
  // The exit status is that of the last command in the pipe, the program itself.
  const CommandResult piped =
      oracle_.RunSplit({"sh", "-c", "cat \"$1\" | \"$0\" ls --json /dev/stdin", MORVAK_CLI, path});
  ASSERT_EQ(piped.ExitStatus, 0) << piped.Errors;
  // Not const, because the "image" key is taken out of both: it holds the path as given and is the
  // one key that has to differ. All the rest, free counts included, must be equal.
  nlohmann::json fromFile = nlohmann::json::parse(direct.Output);
  nlohmann::json fromPipe = nlohmann::json::parse(piped.Output);
  EXPECT_EQ(fromPipe.at("image"), "/dev/stdin");
  fromFile.erase("image");
  fromPipe.erase("image");
  EXPECT_EQ(fromPipe, fromFile);
  // Two empty listings would be equal too, so the number of files is checked on its own.
  EXPECT_EQ(fromPipe.at("files").size(), StandardFiles(layout_).size());
}

// Without patterns, get writes all files: user 0 straight into the folder, user N into a folder N
// below it. The expected tree is built from what cpmcp reads and compared as a whole, so a file
// too many fails as surely as one missing.
TEST_P(CliLayoutTest, GetAndCatWriteEveryFileAsCpmcpCopiesItUserNIntoItsOwnFolder) {
  for (const auto& files : {StandardFiles(layout_), FullDiskFiles(layout_)}) {
    const std::string path = Image("disk", files);
    const Bytes bytes = ReadWholeFile(path);
    // Both rounds write into the same folder. Files left from the first would appear in the tree
    // of the second, and get does not replace an existing host file without -f.
    fs::remove_all(Path("out"));
    const CommandResult run = Cli({"get", path, "-d", Path("out")});
    ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(run.Errors, "");

    std::map<std::string, Bytes> expected;
    for (const HostFileSpec& file : files) {
      SCOPED_TRACE(file.Name);
      // The tree lists a folder as its name with a slash and no bytes, so user 5 adds "5/" beside
      // "5/BIG.DAT". Setting it again for the next file of the same user changes nothing.
      if (file.User != 0) expected[std::to_string(file.User) + "/"] = {};
      const Bytes theirs = oracle_.ReadFile(bytes, file.Name, file.User);
      expected[(file.User == 0 ? "" : std::to_string(file.User) + "/") + Upper(file.Name)] = theirs;
      // Holds cpmcp's copy against the bytes put in. Otherwise a fault in building the image could
      // make both readers agree on wrong contents.
      EXPECT_EQ(theirs, file.Bytes);
    }
    EXPECT_EQ(Tree("out"), expected);
  }
  // The loop left the full disk behind, which has no big.dat, so the standard image is made anew.
  const std::string path = Image("disk", StandardFiles(layout_));
  const CommandResult binary = Cli({"cat", path, "big.dat"});
  EXPECT_EQ(binary.ExitStatus, 0);
  EXPECT_EQ(Text(binary.Output), PatternBytes(layout_.LargeFile, 3));
  EXPECT_EQ(binary.Errors, "");
}

// In text mode the line ends and the end mark are changed on the way out, so the result is
// compared with cpmcp in its own text mode and not with the bytes that were put in.
TEST_P(CliLayoutTest, GetAndCatInTextModeWriteWhatCpmcpDoesInTextMode) {
  const std::string path = Image("disk", StandardFiles(layout_));
  const Bytes bytes = ReadWholeFile(path);
  // Files named by a pattern go into the folder itself, even from user 5, so NOTES.TXT is expected
  // without a "5/" in front.
  const CommandResult run = Cli({"get", "-t", path, "-d", Path("out"), "text.txt", "5:NOTES.TXT"});
  ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_EQ(Tree("out"), (std::map<std::string, Bytes>{{"TEXT.TXT", oracle_.ReadFile(bytes, "text.txt", 0, true)},
                                                       {"NOTES.TXT", oracle_.ReadFile(bytes, "notes.txt", 5, true)}}));
  // States the outcome without the help of cpmcp: CR LF becomes LF, the text stops before the
  // 0x1A, and "after the end" is gone.
  EXPECT_EQ(ReadWholeFile(Path("out/TEXT.TXT")), Text("line one\nline two\n\nlast"));

  const CommandResult cat = Cli({"cat", "-t", path, "5:notes.txt"});
  EXPECT_EQ(cat.ExitStatus, 0);
  EXPECT_EQ(Text(cat.Output), oracle_.ReadFile(bytes, "notes.txt", 5, true));
  // Without -t nothing is changed. The name exists in two user areas, so this also shows that "5:"
  // picks the 20000-byte file and not the large one of user 0.
  const CommandResult binary = Cli({"cat", path, "5:big.dat"});
  EXPECT_EQ(binary.ExitStatus, 0);
  EXPECT_EQ(Text(binary.Output), oracle_.ReadFile(bytes, "big.dat", 5));
  EXPECT_EQ(binary.Errors, "");
}

// Damage made by hand in a sound image: a unit number past the last unit
// (on a disk of two-byte numbers one whose high byte counts), and a unit
// that two files claim.
TEST_P(CliLayoutTest, CheckIsCleanWhereFsckIsCleanAndNamesDamageLineByLine) {
  const std::string standard = Image("standard", StandardFiles(layout_));
  const std::string full = Image("full", FullDiskFiles(layout_));
  // fsck.cpm counts the two directory units as used, check does not; taking 2 off makes the
  // numbers comparable.
  const auto used = [this](const std::string& path) { return oracle_.FsckFile(path).UsedBlocks - 2; };
  ASSERT_EQ(oracle_.FsckFile(standard).Output.find("Error"), std::string::npos);
  // Confirms that FullDiskFiles leaves no unit free on this layout, which the line expected for
  // the full image below takes for granted.
  ASSERT_EQ(used(full), layout_.DataUnits());
  const std::string standardLine = standard + ": clean, 8 files, " + std::to_string(used(standard)) + " units used\n";

  const CommandResult clean = Cli({"check", standard, full});
  EXPECT_EQ(clean.ExitStatus, 0);
  EXPECT_EQ(clean.Output,
            standardLine + full + ": clean, 2 files, " + std::to_string(layout_.DataUnits()) + " units used\n");
  EXPECT_EQ(clean.Errors, "");

  Bytes bytes = ReadWholeFile(standard);
  const int part = SlotOf(layout_, bytes, "PART    TXT");
  const int hello = SlotOf(layout_, bytes, "HELLO   COM");
  const int big = SlotOf(layout_, bytes, "BIG     DAT");
  // On a wide layout the low byte of 0x1234 is 0x34 = 52, a unit the disk does have, so a check
  // that dropped the high byte would find nothing. On the others 200 fits in one byte and must
  // stay at or above the number of blocks of all those layouts.
  const int outside = layout_.WideUnitNumbers() ? 0x1234 : 200;
  SetUnitAt(layout_, EntryBytes(layout_, bytes, part), 0, outside);
  // HELLO.COM is made to point at the first unit of BIG.DAT, so one number stands in two entries.
  // PART.TXT, which got the outside number, is a third file, so the two kinds of damage stay apart
  // in the output.
  const int claimed = UnitAt(layout_, EntryBytes(layout_, bytes, big), 0);
  SetUnitAt(layout_, EntryBytes(layout_, bytes, hello), 0, claimed);
  const std::string damaged = Write("damaged", bytes);
  const CommandResult run = Cli({"check", damaged, standard});
  // One damaged image is enough for exit status 1, though the sound one is checked after it and
  // still gets its line.
  EXPECT_EQ(run.ExitStatus, 1);
  const auto entry = [](int slot, const std::string& name) {
    return "entry " + std::to_string(slot) + " (0:" + name + ")";
  };
  // The claimants are named in the order of their slots. Which file has the lower slot is up to
  // cpmcp, so it is looked up and not assumed.
  const std::string claimants = big < hello ? entry(big, "BIG.DAT") + " and " + entry(hello, "HELLO.COM")
                                            : entry(hello, "HELLO.COM") + " and " + entry(big, "BIG.DAT");
  // The order of the lines is part of what is tested: the unit outside the data area first, then
  // the unit claimed twice, then the next image. The last unit is Blocks - 1 because numbering
  // starts at 0 with the directory.
  EXPECT_EQ(run.Output, damaged + ": " + entry(part, "PART.TXT") + ": unit " + std::to_string(outside) +
                            " lies outside the data area, units 2 to " + std::to_string(layout_.Blocks - 1) + "\n" +
                            damaged + ": unit " + std::to_string(claimed) + " is claimed twice: by " + claimants +
                            "\n" + standardLine);
  EXPECT_EQ(run.Errors, "");
}

// Units in CP/M's order of their sectors; sectors of the image as its
// drive numbers them; what lies past the last of either is refused.
TEST_P(CliLayoutTest, DumpShowsUnitsAndSectorsByteForByte) {
  const Bytes bytes = oracle_.MakeImage(StandardFiles(layout_));
  const std::string path = Write("disk", bytes);
  // Unit 0 is the start of the directory, and the last one shows that the limit tested further
  // down is not one too low.
  for (const int unit : {0, 5, layout_.Blocks - 1}) {
    SCOPED_TRACE(unit);
    const CommandResult run = Cli({"dump", path, "--unit", std::to_string(unit)});
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    // A line shows 16 bytes, so a unit of 1024 bytes takes 64 lines.
    EXPECT_EQ(Lines(run.Output).size(), static_cast<std::size_t>(layout_.BlockSize / 16));
    EXPECT_EQ(Parsed(run.Output), testing_support::UnitBytes(layout_, bytes, unit));
  }
  // Tracks are numbered from 1 and sectors from 0, so the number of tracks is itself the last
  // track, while the number of sectors is one past the last sector.
  const int tracks = static_cast<int>(layout_.SectorsOnTrack.size());
  const int lastSectors = layout_.SectorsOnTrack.back();
  // The first sector, the last one of the middle track, the last one.
  const int middle = tracks / 2;
  // SectorsOnTrack is indexed from 0: with 35 tracks the middle one is 17, found at index 16.
  const int middleSectors = layout_.SectorsOnTrack[static_cast<std::size_t>(middle - 1)];
  for (const auto& [track, sector] :
       {std::pair{1, 0}, std::pair{middle, middleSectors - 1}, std::pair{tracks, lastSectors - 1}}) {
    SCOPED_TRACE("track " + std::to_string(track) + ", sector " + std::to_string(sector));
    const CommandResult run = Cli({"dump", path, "--track", std::to_string(track), "--sector", std::to_string(sector)});
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    // Sectors of 256 bytes lie one after another from the start of their track in the image file.
    // This is the order of the file, not the order in which CP/M strings sectors together into
    // units.
    const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(layout_.TrackStart(track) + 256 * sector);
    EXPECT_EQ(Parsed(run.Output), Bytes(at, at + 256));
  }
  const std::string prefix = "morvak-cli: " + path + ": ";
  // Blocks is the first number past the last unit, so this and the two requests below miss by
  // exactly one, where a wrong comparison would let them through.
  const CommandResult noUnit = Cli({"dump", path, "--unit", std::to_string(layout_.Blocks)});
  EXPECT_EQ(noUnit.ExitStatus, 1);
  EXPECT_EQ(noUnit.Errors, prefix + "there is no unit " + std::to_string(layout_.Blocks) + ": units are 0 to " +
                               std::to_string(layout_.Blocks - 1) + "\n");
  const CommandResult noTrack = Cli({"dump", path, "--track", std::to_string(tracks + 1), "--sector", "0"});
  EXPECT_EQ(noTrack.Errors, prefix + "there is no track " + std::to_string(tracks + 1) +
                                ": this image has tracks 1 to " + std::to_string(tracks) + "\n");
  const CommandResult noSector =
      Cli({"dump", path, "--track", std::to_string(tracks), "--sector", std::to_string(lastSectors)});
  EXPECT_EQ(noSector.Errors,
            prefix + "track " + std::to_string(tracks) + " has sectors 0 to " + std::to_string(lastSectors - 1) + "\n");
  // The joined text is empty only if all three outputs are: a refused dump prints no part of a
  // dump.
  EXPECT_EQ(noUnit.Output + noTrack.Output + noSector.Output, "");
}

// The larger images of a layout: more tracks (of a D64 image, which the
// C128 layout leaves alone) and error bytes after the sectors.
TEST_P(CliLayoutTest, ImagesWithMoreTracksOrErrorBytesReadTheSame) {
  Bytes bytes = oracle_.MakeImage(StandardFiles(layout_));
  // The error bytes of sectors read, 1 and 0 as copiers write them.
  const std::size_t sectorBytes = layout_.Sizes.back() / 257 * 256;
  // Grows the image to the largest size in the table, which ends with one error byte for each
  // 256-byte sector. For 197376 bytes that is 197376 / 257 = 768 sectors, so bytes up to 768 * 256
  // = 196608 are added tracks and the last 768 are error bytes. Where the image already has all
  // its sectors, just the error bytes are added. Sizes.back() must be a size with error bytes, or
  // the division gives a wrong border.
  for (std::size_t i = bytes.size(); i < layout_.Sizes.back(); ++i) {
    bytes.push_back(i < sectorBytes ? testing_support::OutsideByte(i) : static_cast<std::uint8_t>(i % 2));
  }
  const std::string path = Write("grown", bytes);
  // The large file is spread over many units, so a shift in where the tracks are taken to begin
  // would spoil its contents.
  const CommandResult run = Cli({"get", path, "-d", Path("out"), "big.dat"});
  ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_EQ(ReadWholeFile(Path("out/BIG.DAT")), PatternBytes(layout_.LargeFile, 3));
  const nlohmann::json listing = Listing(path);
  // No --format was given, so the layout must be recognised from the grown image as well.
  EXPECT_EQ(listing.at("format"), layout_.Name);
  EXPECT_EQ(listing.at("files").size(), StandardFiles(layout_).size());
  EXPECT_EQ(Cli({"check", path}).ExitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CliLayoutTest, testing::ValuesIn(testing_support::LayoutNames()),
                         testing_support::LayoutTestName);

// ---------------------------------------------------------------------------
// The layouts whose images of one size can show another disk: what
// contradicts the layout is refused, saying what was found and naming
// --format, which every command takes.

class CliRefusalTest : public testing_support::LayoutTest {};

TEST_P(CliRefusalTest, WhatContradictsTheLayoutIsRefusedAndFormatOverridesIt) {
  // The disk is sound until Contradict changes the bytes in place; from there on `bytes` stays
  // contradictory for the whole test, in the unmarked image too.
  Bytes bytes = oracle_.MakeImage({{"hello.com", PatternBytes(1536, 1)}});
  layout_.Contradict(bytes);
  const std::string path = Write("odd", bytes);
  const std::vector<std::vector<std::string>> commands = {{"ls", path},
                                                          {"get", path, "-d", Path("out")},
                                                          {"cat", path, "HELLO.COM"},
                                                          {"check", path},
                                                          {"dump", path, "--unit", "2"}};
  // Each command runs twice on the same image, first without and then with --format. The refused
  // get must leave no file behind, since the forced one has no -f and would fail on an existing
  // HELLO.COM.
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front());
    const CommandResult refused = Cli(args);
    EXPECT_EQ(refused.ExitStatus, 1);
    EXPECT_EQ(refused.Errors, "morvak-cli: " + path + ": " + layout_.Refusal + "\n");
    EXPECT_EQ(refused.Output, "");
    std::vector<std::string> forced = args;
    // The option is an option of the command, so it goes in after the command's name and before
    // the image.
    forced.insert(forced.begin() + 1, {"--format", layout_.Name});
    const CommandResult run = Cli(forced);
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "");
  }
  // The contents show that the forced get really read the disk in the named layout, which its exit
  // status alone would not.
  EXPECT_EQ(ReadWholeFile(Path("out/HELLO.COM")), PatternBytes(1536, 1));

  // Without the C128's mark in front, which lies outside the CP/M area.
  if (!testing_support::CpmArea(layout_, bytes.size())[0]) {
    // Byte 0 is changed only where CpmArea says that CP/M does not use it, so the file and the
    // directory stay whole. With --format the listing must come out though neither the mark nor an
    // untouched image is there.
    bytes[0] = 'X';
    const std::string unmarked = Write("unmarked", bytes);
    EXPECT_EQ(Cli({"ls", "--format", layout_.Name, unmarked}).Output, "HELLO.COM           1536\n");
  }
  // Looks for a layout that has no image of this size, so that naming it must fail on the size and
  // on nothing else. The begin and end come from separate calls, so TestLayouts() has to return
  // the same table both times.
  const auto other = std::find_if(
      testing_support::TestLayouts().begin(), testing_support::TestLayouts().end(),
      [&](const TestLayout& l) { return std::find(l.Sizes.begin(), l.Sizes.end(), bytes.size()) == l.Sizes.end(); });
  // Stops before the iterator is followed: if all layouts shared this size there would be no entry
  // to look at.
  ASSERT_NE(other, testing_support::TestLayouts().end());
  const CommandResult wrongSize = Cli({"ls", "--format", other->Name, path});
  EXPECT_EQ(wrongSize.ExitStatus, 1);
  EXPECT_EQ(wrongSize.Errors, "morvak-cli: " + path + ": " + std::to_string(bytes.size()) + " bytes is no size of a " +
                                  other->Name + " image, which has " + Either(other->Sizes) + " bytes\n");
  // A layout name that does not exist is a usage error, exit status 2, while a known layout that
  // does not fit the image ends with 1.
  const CommandResult unknown = Cli({"ls", "--format", "c65", path});
  EXPECT_EQ(unknown.ExitStatus, 2);
  EXPECT_NE(unknown.Errors.find("--format"), std::string::npos) << unknown.Errors;
}

// A layout without a Contradict function has no contradictory image to make, and the test calls
// that function without asking, so such layouts must be left out here.
std::vector<std::string> RefusingLayouts() {
  std::vector<std::string> names;
  for (const TestLayout& layout : testing_support::TestLayouts()) {
    if (layout.Contradict != nullptr) names.push_back(layout.Name);
  }
  return names;
}

INSTANTIATE_TEST_SUITE_P(Layouts, CliRefusalTest, testing::ValuesIn(RefusingLayouts()),
                         testing_support::LayoutTestName);

// ---------------------------------------------------------------------------
// The CP/M 3 layouts: label, password and time-stamp entries.

class CliCpm3Test : public testing_support::LayoutTest {};

// cpmcp -p takes a host file's modification time as the update stamp;
// cpmls -F shows the stamps as cpmtools reads them.
TEST_P(CliCpm3Test, StampsAreThoseCpmlsShows) {
  const std::string flat = Path("flat.img");
  // The disk is made directly with mkfs.cpm, with a label and time-stamp entries, because the
  // files must be copied by cpmcp -p from host files whose times the test sets.
  oracle_.RunChecked({"mkfs.cpm", "-f", oracle_.Format(), "-L", "TESTDISK", "-t", flat});
  // The times lie at the edges: the first day a stamp can hold, the last minute of a leap day, and
  // 2077, the last year that cpmls can show with two digits. No two are alike, so a stamp given to
  // the wrong file shows.
  const std::vector<std::pair<std::string, std::string>> times = {
      {"first.txt", "1978-01-01 00:00"}, {"leap.txt", "2000-02-29 23:59"}, {"later.txt", "2024-03-01 07:05"},
      {"big.dat", "1999-12-31 12:30"},   {"far.txt", "2077-06-15 18:45"},
  };
  fs::create_directories(Path("in"));
  std::vector<std::string> copy = {"cpmcp", "-p", "-f", oracle_.Format(), flat};
  for (const auto& [name, time] : times) {
    // With 50000 bytes big.dat takes more than one extent of 16 KB, so the stamps have to be found
    // for a file that is more than a single short entry.
    WriteWholeFile(Path("in/" + name), PatternBytes(name == "big.dat" ? 50000 : 10, 1));
    oracle_.RunChecked({"touch", "-m", "-d", time, Path("in/" + name)});
    copy.push_back(Path("in/" + name));
  }
  // cpmcp takes the target last, so it is added once all host files are in the list.
  copy.push_back("0:");
  oracle_.RunChecked(copy);
  // cpmtools works on a flat image here; ToImage turns it into the order of the drive, which is
  // what the program reads.
  const std::string path = Write("stamped", oracle_.ToImage(ReadWholeFile(flat)));

  const std::map<std::string, testing_support::CpmFullEntry> theirs = oracle_.ListFull(ReadWholeFile(path));
  const CommandResult run = Cli({"ls", "--json", path});
  ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
  const nlohmann::json files = nlohmann::json::parse(run.Output).at("files");
  ASSERT_EQ(files.size(), times.size());
  ASSERT_EQ(theirs.size(), times.size());
  for (const auto& file : files) {
    const std::string name = "0:" + file.at("name").get<std::string>();
    SCOPED_TRACE(name);
    // Asserted first because at() would throw on a missing name and end the test without saying
    // which file it was.
    ASSERT_TRUE(theirs.contains(name));
    EXPECT_EQ(file.at("updated"), theirs.at(name).Updated);
    EXPECT_EQ(file.at("created"), theirs.at(name).Created);
  }
  // Both programs agreeing does not show that the time is right, so one stamp is also held against
  // the time given to touch.
  EXPECT_EQ(theirs.at("0:LEAP.TXT").Updated, "2000-02-29T23:59");
}

// Hand-made CP/M 3 entries in a cpmtools image: a file protected by a
// password entry, a password entry whose file is not there, a label that
// asks for access stamps. fsck.cpm takes them; our reads show them.
TEST_P(CliCpm3Test, LabelAndPasswordEntriesAreShownAsSuch) {
  Bytes bytes = oracle_.MakeImage({{"secret.txt", PatternBytes(3000, 1)}, {"open.txt", PatternBytes(10, 2), 4}});
  // Writes a password entry by hand. Its user number is 16 more than that of the file it protects,
  // so 9:GONE is stored with 25. Byte 12 is the protection mode, for which ls must say "read" at
  // 0x80 and "delete" at 0x20.
  const auto password = [&](int slot, std::uint8_t user, const std::string& name, const std::string& type,
                            std::uint8_t mode) {
    image::DirEntryRef entry(EntryBytes(layout_, bytes, slot));
    entry.SetUser(static_cast<std::uint8_t>(16 + user)).SetName(name, type);
    std::uint8_t* raw = EntryBytes(layout_, bytes, slot);
    raw[12] = mode;
    raw[13] = 0x07;  // the key: each byte of the password xor 7, last first
    const std::string plain = "GEHEIM  ";
    // The password is stored backwards: character i goes to byte 23 - i. The first letter 'G',
    // 0x47, becomes 0x47 xor 7 = 0x40 and lands in byte 23, the last one in byte 16.
    for (int i = 0; i < 8; ++i) raw[16 + 7 - i] = static_cast<std::uint8_t>(plain[static_cast<std::size_t>(i)] ^ 7);
    std::fill(raw + 24, raw + 32, 0);
  };
  // Slots 5 and 6 are free: the label has slot 0, the two short files the next two, and slots 3
  // and 7 hold time stamps, as every fourth slot does. A larger file or one more would need these
  // numbers looked at again.
  password(5, 0, "SECRET", "TXT", 0x80);
  password(6, 9, "GONE", "", 0x20);
  std::uint8_t* label = EntryBytes(layout_, bytes, 0);
  const std::string name = "MY DISK    ";
  std::copy(name.begin(), name.end(), label + 1);
  label[12] = 0x61;  // access and update stamps, label there
  const std::string path = Write("protected", bytes);
  // fsck.cpm has to accept the handmade entries first. Otherwise the expectations below would
  // describe a disk that is not valid CP/M 3.
  ExpectFsckClean(bytes);

  const CommandResult json = Cli({"ls", "--json", path});
  ASSERT_EQ(json.ExitStatus, 0) << json.Errors;
  const nlohmann::json listing = nlohmann::json::parse(json.Output);
  // The 11 bytes of the label are padded with spaces, which the listing leaves out.
  EXPECT_EQ(listing.at("label"), "MY DISK");
  EXPECT_EQ(listing.at("passwords"), nlohmann::json::parse(R"([
      {"user": 0, "name": "SECRET.TXT", "protection": "read", "slot": 5},
      {"user": 9, "name": "GONE", "protection": "delete", "slot": 6}])"));
  ASSERT_EQ(listing.at("files").size(), 2u);
  // The listing is ordered by user, so SECRET.TXT of user 0 comes before OPEN.TXT of user 4,
  // whatever their slots.
  const nlohmann::json& secret = listing.at("files").at(0);
  EXPECT_EQ(secret.at("name"), "SECRET.TXT");
  EXPECT_EQ(secret.at("password"), "read");
  EXPECT_TRUE(secret.contains("accessed") && !secret.contains("created")) << secret;
  // A file shows a protection only if a password entry has its user and its name. The entry for
  // 9:GONE matches no file, so it appears among the passwords and adds no file.
  EXPECT_FALSE(listing.at("files").at(1).contains("password"));

  const CommandResult long_ = Cli({"ls", "-l", path});
  const std::vector<std::string> lines = Lines(long_.Output);
  // Format, column heads, two files, two password entries and the summary make 7 lines. The count
  // is asserted because the indexes below go up to 6.
  ASSERT_EQ(lines.size(), 7u) << long_.Output;
  EXPECT_EQ(lines[0], "Format " + layout_.Name + ", " + std::to_string(layout_.DataUnits()) + " units of " +
                          std::to_string(layout_.BlockSize) + " bytes, label \"MY DISK\"");
  EXPECT_EQ(lines[1], "User  Name              Size    Recs  Units  Attr  Accessed          Updated");
  // These files were stamped with the time at which the test ran, so only the form of the stamps
  // can be checked, not their value.
  EXPECT_TRUE(std::regex_match(
      lines[3],
      std::regex(
          R"(   4  OPEN.TXT            10       1      1  ---   \d{4}-\d\d-\d\dT\d\d:\d\d  \d{4}-\d\d-\d\dT\d\d:\d\d)")))
      << lines[3];
  EXPECT_EQ(lines[4], "Password entry 5 for 0:SECRET.TXT, protection read");
  EXPECT_EQ(lines[5], "Password entry 6 for 9:GONE, protection delete");
  // The 3000 bytes are rounded up to whole units and the 10-byte file adds one. With units of 2048
  // bytes that is (3000 + 2047) / 2048 = 2, plus 1, so 3.
  const int units = (3000 + layout_.BlockSize - 1) / layout_.BlockSize + 1;
  // Taken: the label, the time-stamp entries in every fourth slot, the two
  // files and the two password entries.
  const int freeEntries = layout_.DirEntries - layout_.DirEntries / 4 - 5;
  EXPECT_EQ(lines[6], std::to_string(units) + " units used, " + std::to_string(layout_.DataUnits() - units) +
                          " free (" + std::to_string((layout_.DataUnits() - units) * layout_.BlockSize / 1024) +
                          " KB), " + std::to_string(freeEntries) + " of " + std::to_string(layout_.DirEntries) +
                          " directory entries free; boot mark present");

  // The password is never needed to read the file.
  const CommandResult cat = Cli({"cat", path, "secret.txt"});
  EXPECT_EQ(Text(cat.Output), PatternBytes(3000, 1));
  const CommandResult check = Cli({"check", path});
  EXPECT_EQ(check.ExitStatus, 0) << check.Output;
  EXPECT_EQ(check.Output, path + ": clean, 2 files, " + std::to_string(units) + " units used\n");
}

// Each kind of damage that fsck.cpm names as an Error in CP/M 3's entries,
// made by hand in a sound image, gives one line of check. Without -t
// mkfs.cpm leaves the label's own stamps 0xE5.
// What fsck.cpm calls an error in CP/M 3's entries, check names too; only
// an entry that is none of them is damage, which stops a change. A stamp,
// a label mode or a password that is off is unusual, and says so.
TEST_P(CliCpm3Test, CheckNamesWhatFsckCallsAnErrorInCpm3EntriesAndWhichOfItIsDamage) {
  // One sound image serves all cases. The slots used below follow from it: the label in 0, A.TXT
  // in 1, B.TXT in 2, time stamps in 3, and 4 still free.
  const Bytes sound = oracle_.MakeImage({{"a.txt", PatternBytes(10, 1)}, {"b.txt", PatternBytes(10, 2)}});
  const std::string unusual = " (unusual, no damage: changes go ahead)";
  // A case holds the change to make, the line that check must print for it and whether it counts
  // as damage. That last flag decides both the exit status and whether a summary line follows.
  struct Case {
    const char* What;
    std::function<void(Bytes&)> Damage;
    std::string Line;
    bool IsDamage;
  } const cases[] = {
      {"bad status", [&](Bytes& b) { EntryBytes(layout_, b, 1)[0] = 0x22; },
       "entry 1 (A.TXT): user number 34 is neither 0 to 15, 16 to 31 (password), 0x20 (label), 0x21 (time stamps) "
       "nor 0xE5 (free)",
       true},
      {"file stamp",
       [&](Bytes& b) {
         // Entry 3 holds the stamps of entries 0 to 2, ten bytes for each from byte 1 on, so those
         // of slot 1 begin at byte 11: two bytes for the day, then hour and minute. 0x24 has sound
         // BCD digits, but no day has an hour 24, so looking at the digits alone would not find
         // it.
         EntryBytes(layout_, b, 3)[13] = 0x24;  // the create hour of slot 1
         EntryBytes(layout_, b, 3)[14] = 0x09;
       },
       "entry 1 (0:A.TXT): its time stamps in entry 3 hold no BCD time: create 0x24:0x09", false},
      {"label mode", [&](Bytes& b) { EntryBytes(layout_, b, 0)[12] = 0x51; },
       "entry 0 (disk label): its mode 0x51 asks for both create and access stamps (bits 4 and 6), which exclude "
       "each other",
       false},
      {"password",
       [&](Bytes& b) {
         // Turns the free slot 4 into a password entry for 0:A.TXT: 16 is 16 plus user 0, the name
         // fills bytes 1 to 11 and byte 12 is the mode. The whole entry is cleared first so that
         // nothing of the free slot's old filling is left in it.
         std::uint8_t* e = EntryBytes(layout_, b, 4);
         std::fill(e, e + 32, 0);
         e[0] = 16;
         std::copy_n("A       TXT", 11, e + 1);
         e[12] = 0x80;
       },
       "entry 4 (password of 0:A.TXT): the password does not decipher to printable characters (bytes 16 to 23, key "
       "0x00 in byte 13)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // A fresh copy for each case. If the changes piled up, later cases would print the lines of
    // earlier ones too.
    Bytes damaged = sound;
    c.Damage(damaged);
    const std::string path = Write("damaged", damaged);
    // Makes sure the case still is one that fsck.cpm calls an error, which is the reason for
    // having it in the table.
    EXPECT_NE(oracle_.Fsck(damaged).Output.find("Error"), std::string::npos);
    const CommandResult run = Cli({"check", path});
    EXPECT_EQ(run.ExitStatus, c.IsDamage ? 1 : 0);
    // Damage prints its line and no summary. Something unusual prints its line with the suffix and
    // then a summary that says "no damage" where an untouched disk gets "clean", with exit status
    // 0.
    EXPECT_EQ(run.Output, c.IsDamage
                              ? path + ": " + c.Line + "\n"
                              : path + ": " + c.Line + unusual + "\n" + path + ": no damage, 2 files, 2 units used\n");
  }

  // Images made from here on come from mkfs.cpm without its options. This must come after `sound`
  // was made, whose cases need the time-stamp entry in slot 3.
  oracle_.SetMkfsOptions({});
  const std::string unstamped = Image("unstamped", {{"a.txt", PatternBytes(10, 1)}});
  EXPECT_NE(oracle_.FsckFile(unstamped).Output.find("Error: Bad access date hour"), std::string::npos);
  const CommandResult run = Cli({"check", unstamped});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Output, unstamped +
                            ": entry 0 (disk label): its time stamps hold no BCD time: create 0xE5:0xE5 and update "
                            "0xE5:0xE5" +
                            unusual + "\n" + unstamped + ": no damage, 1 files, 1 units used\n");
}

INSTANTIATE_TEST_SUITE_P(Layouts, CliCpm3Test, testing::ValuesIn(testing_support::LayoutNames(true)),
                         testing_support::LayoutTestName);

// ---------------------------------------------------------------------------
// What does not depend on the layout, and what only the C64 layout has:
// on C64 CP/M disks, which the image builder makes.

class CliTest : public testing::Test, protected testing_support::CliHarness {
 protected:
  // Fixing the layout to c64 is what allows the tests below to write out its numbers: 134 data
  // units of 1024 bytes, 64 directory entries, 35 tracks.
  CliTest() : CliHarness(testing_support::TestLayoutNamed("c64")) {}
};

TEST_F(CliTest, LsGoesOnPastAnImageThatFailsAndSaysSoOnStandardError) {
  const std::string a = Image("a", {{"one.txt", PatternBytes(10, 1)}});
  const std::string b = Image("b", {{"two.txt", PatternBytes(20, 2), 4}});
  const CommandResult run = Cli({"ls", "--json", a, Path("none.d64"), b});
  // The failure in the middle decides the exit status, though the image after it is listed without
  // trouble.
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Errors, "morvak-cli: " + Path("none.d64") + ": Cannot open \"" + Path("none.d64") +
                            "\": No such file or directory\n");
  const std::vector<std::string> lines = Lines(run.Output);
  // The image that failed leaves no line, not even an empty one, so the second line already
  // belongs to the third image.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(lines[0]).at("files").at(0).at("name"), "ONE.TXT");
  EXPECT_EQ(nlohmann::json::parse(lines[1]).at("files").at(0).at("user"), 4);
  // The keys in the order the listing documents them.
  EXPECT_EQ(lines[0].substr(0, 10), "{\"image\":\"");
  // One short file takes 1 of 134 units and 1 of 64 entries. A unit is 1 KB here, so the free
  // units and the free KB are the same number, 133.
  EXPECT_NE(lines[0].find("\"usedUnits\":1,\"freeUnits\":133,\"freeKB\":133,\"dirEntries\":64,\"freeDirEntries\":63,"
                          "\"bootMark\":true}"),
            std::string::npos)
      << lines[0];
}

// An image cut short in a pipe has no size of any layout.
TEST_F(CliTest, APipeCutShortIsRefusedByItsSize) {
  const std::string path = Image("standard", StandardFiles(layout_));
  // head passes on the first 20000 bytes and then ends the pipe, so the program can learn the size
  // only by reading to the end. The status checked is that of the program, the last command in the
  // pipe.
  const CommandResult cut =
      oracle_.RunSplit({"sh", "-c", "head -c 20000 \"$1\" | \"$0\" ls /dev/stdin", MORVAK_CLI, path});
  EXPECT_EQ(cut.ExitStatus, 1);
  EXPECT_EQ(cut.Errors,
            "morvak-cli: /dev/stdin: not a D64, D71 or D81 image: 20000 bytes, where a D64 image has 174848, 175531, "
            "196608 or 197376 bytes, a D71 image 349696 or 351062 bytes and a D81 image 819200 or 822400 bytes\n");
}

TEST_F(CliTest, LsShowsNamesSizesAndInTheLongFormEverythingElse) {
  ImageBuilder builder;
  // The numbers add up to what is expected below. The second entry of BIG.DAT has 3 records, the
  // last with 100 bytes in use, so its size is 128 * 128 + 2 * 128 + 100 = 16740, its records are
  // 131 and its units 17. All files together take 2 + 17 + 1 = 20 units and 4 entries.
  builder.SetEntry(0, {0, "HELLO", "COM", 0, 12, {2, 3}});
  builder.SetEntry(1, {5, "BIG", "DAT", 0, 128, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}});
  builder.SetEntry(2, {5, "BIG", "DAT", 1, 3, {20}, 0, 100});
  // The name holds an escape character, which a terminal would take as the start of a command. The
  // listing must show "?" in its place, in the short and in the long form.
  image::DirEntryBytes flagged = Entry{15, "A\x1B[2J", "", 0, 1, {21}}.Encode();
  flagged.Edit().Set(image::Attribute::ReadOnly, true).Set(image::Attribute::Archived, true);
  builder.SetRawEntry(3, {flagged.Bytes.begin(), flagged.Bytes.end()});
  const std::string path = builder.WriteTo(Path("disk.d64"));
  // ClearBootMark changes the builder itself, so the image with the mark has to be written before
  // this line. The files are the same in both.
  const std::string bare = builder.ClearBootMark().WriteTo(Path("data.d64"));

  const CommandResult plain = Cli({"ls", path});
  EXPECT_EQ(plain.ExitStatus, 0);
  EXPECT_EQ(plain.Output,
            "HELLO.COM           1536\n"
            "5:BIG.DAT          16740\n"
            "15:A?[2J             128\n");
  EXPECT_EQ(plain.Errors, "");

  // With two images each listing gets its path as a heading and an empty line stands between them.
  // Apart from the path, the two differ only in what they say of the boot mark.
  const CommandResult long_ = Cli({"ls", "-l", path, bare});
  EXPECT_EQ(long_.ExitStatus, 0);
  EXPECT_EQ(long_.Output, path +
                              ":\n"
                              "Format c64, 134 units of 1024 bytes\n"
                              "User  Name              Size    Recs  Units  Attr\n"
                              "   0  HELLO.COM         1536      12      2  ---\n"
                              "   5  BIG.DAT          16740     131     17  ---\n"
                              "  15  A?[2J              128       1      1  R-A\n"
                              "20 units used, 114 free (114 KB), 60 of 64 directory entries free; boot mark present\n"
                              "\n" +
                              bare +
                              ":\n"
                              "Format c64, 134 units of 1024 bytes\n"
                              "User  Name              Size    Recs  Units  Attr\n"
                              "   0  HELLO.COM         1536      12      2  ---\n"
                              "   5  BIG.DAT          16740     131     17  ---\n"
                              "  15  A?[2J              128       1      1  R-A\n"
                              "20 units used, 114 free (114 KB), 60 of 64 directory entries free; no boot mark\n");
}

TEST_F(CliTest, GetWithPatternsWritesTheSelectedFilesIntoTheFolderItself) {
  const std::string path = Image("disk", StandardFiles(layout_));
  // "hello.*" and "HELLO.COM" select the same file, which must be written once and not be refused
  // as a second file for the same target. The patterns also show that case does not matter and
  // that a pattern without a user number finds the file of user 0.
  const CommandResult run = Cli({"get", path, "-d", Path("out"), "5:*.dat", "hello.*", "15:x", "HELLO.COM"});
  ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_EQ(Tree("out"), (std::map<std::string, Bytes>{{"BIG.DAT", PatternBytes(20000, 4)},
                                                       {"HELLO.COM", PatternBytes(1536, 1)},
                                                       {"X", PatternBytes(128, 5)}}));
}

TEST_F(CliTest, GetReplacesAHostFileOnlyWithForce) {
  const std::string path = Image("disk", StandardFiles(layout_));
  fs::create_directories(Path("out"));
  WriteWholeFile(Path("out/HELLO.COM"), Text("old"));
  // HELLO.COM is in the way and stays as it was, but EMPTY.COM, which the pattern selects too, is
  // still written. One refusal does not stop the rest, yet it makes the exit status 1.
  const CommandResult refused = Cli({"get", path, "-d", Path("out"), "*.COM"});
  EXPECT_EQ(refused.ExitStatus, 1);
  EXPECT_EQ(refused.Errors, "morvak-cli: " + path + ": 0:HELLO.COM: Cannot create \"" + Path("out/HELLO.COM") +
                                "\": File exists (-f replaces it)\n");
  EXPECT_EQ(Tree("out"), (std::map<std::string, Bytes>{{"HELLO.COM", Text("old")}, {"EMPTY.COM", {}}}));

  // By now both files exist, EMPTY.COM from the run before, so -f has to replace the two of them.
  const CommandResult forced = Cli({"get", "-f", path, "-d", Path("out"), "*.COM"});
  EXPECT_EQ(forced.ExitStatus, 0) << forced.Errors;
  EXPECT_EQ(Tree("out"), (std::map<std::string, Bytes>{{"HELLO.COM", PatternBytes(1536, 1)}, {"EMPTY.COM", {}}}));
}

// Names the host would read as a path or a folder are refused one by one;
// the other files are written, and nothing lands outside DIR.
TEST_F(CliTest, GetRefusesNamesThatAreNoPlainFileNamesAndWritesTheOthers) {
  ImageBuilder builder;
  // Puts the 11 name bytes into the entry directly, after Encode has filled in the record count
  // and the unit, so that a name can hold anything, even what no CP/M program would write. Names
  // shorter than 11 bytes are padded with spaces.
  const auto raw = [&builder](int slot, std::uint8_t user, const std::string& nameAndType, std::uint8_t unit) {
    image::DirEntryBytes entry = Entry{user, "", "", 0, 1, {unit}}.Encode();
    for (std::size_t i = 0; i < 11; ++i) entry.Bytes[1 + i] = i < nameAndType.size() ? nameAndType[i] : ' ';
    builder.SetRawEntry(slot, {entry.Bytes.begin(), entry.Bytes.end()});
  };
  raw(0, 0, "A/B     TXT", 2);
  raw(1, 0, "..         ", 3);
  raw(2, 0, ".          ", 4);
  raw(3, 0, "A\\B     TXT", 5);
  // The length is given because the string would otherwise end at the NUL and lose the rest of the
  // name.
  raw(4, 0, std::string("N\0L     TXT", 11), 6);
  raw(5, 0, "           ", 7);
  raw(6, 0, "OK      TXT", 8);
  // Here the name is ".." and the type "/", which together read ".../". It shows that the type is
  // looked at as well as the name.
  raw(7, 2, "..      /  ", 9);
  raw(8, 2, "FINE       ", 10);
  // Only the files in units 8 and 10 may be written, so only these get contents to recognise. With
  // one record each they are 128 bytes long.
  builder.FillUnit(8, 'k').FillUnit(10, 'f');
  const std::string path = builder.WriteTo(Path("disk.d64"));

  // The target lies one folder deeper than needed: a file that climbed out through ".." would land
  // in "out", where the tree of the whole scratch folder shows it.
  const CommandResult run = Cli({"get", path, "-d", Path("out/inner")});
  EXPECT_EQ(run.ExitStatus, 1);
  const std::string prefix = "morvak-cli: " + path + ": ";
  const std::string separates = "\", which separates folders";
  // The messages come in the order of user and name, not of the slots: the empty name was put in
  // slot 5 and is reported first. The NUL is shown as "?".
  EXPECT_EQ(Lines(run.Errors), (std::vector<std::string>{
                                   prefix + "0:: not written: the name is empty",
                                   prefix + "0:.: not written: the name stands for a folder, not a file",
                                   prefix + "0:..: not written: the name stands for a folder, not a file",
                                   prefix + "0:A/B.TXT: not written: the name holds \"/" + separates,
                                   prefix + "0:A\\B.TXT: not written: the name holds \"\\" + separates,
                                   prefix + "0:N?L.TXT: not written: the name holds a NUL character",
                                   prefix + "2:.../: not written: the name holds \"/" + separates,
                               }));
  EXPECT_EQ(Tree(), (std::map<std::string, Bytes>{{"disk.d64", builder.Bytes()},
                                                  {"out/", {}},
                                                  {"out/inner/", {}},
                                                  {"out/inner/OK.TXT", Bytes(128, 'k')},
                                                  {"out/inner/2/", {}},
                                                  {"out/inner/2/FINE", Bytes(128, 'f')}}));
}

// A user folder that is a link to elsewhere would take files out of DIR.
TEST_F(CliTest, GetWritesIntoNoUserFolderThatIsALink) {
  const std::string path =
      Image("disk",
            {{"a.txt", PatternBytes(10, 1), 5}, {"b.txt", PatternBytes(20, 2), 5}, {"c.txt", PatternBytes(30, 3), 6}});
  fs::create_directories(Path("out"));
  fs::create_directories(Path("elsewhere"));
  // The link stands exactly where get would make the folder for user 5. Following it would look
  // like success, with the files ending up in "elsewhere".
  fs::create_directory_symlink(Path("elsewhere"), Path("out/5"));
  const CommandResult run = Cli({"get", path, "-d", Path("out")});
  EXPECT_EQ(run.ExitStatus, 1);
  const std::string problem = ": Cannot create the folder \"" + Path("out/5") + "\": File exists";
  // Both files of user 5 are reported one by one, while the file of user 6 is still written into
  // its own folder.
  EXPECT_EQ(Lines(run.Errors), (std::vector<std::string>{"morvak-cli: " + path + ": 5:A.TXT" + problem,
                                                         "morvak-cli: " + path + ": 5:B.TXT" + problem}));
  EXPECT_TRUE(fs::is_empty(Path("elsewhere")));
  EXPECT_EQ(ReadWholeFile(Path("out/6/C.TXT")), PatternBytes(30, 3));
}

TEST_F(CliTest, GetWritesNoTwoFilesOfOneCommandToTheSameHostFile) {
  const std::string path = Image("disk", {{"a.txt", PatternBytes(10, 1)}, {"a.txt", PatternBytes(20, 2), 5}});
  // Named by patterns, both files would go to out/A.TXT. The -f is there to show that it permits
  // replacing what was on the host before, not what this same command has just written: the first
  // file stays and the second is refused.
  const CommandResult run = Cli({"get", "-f", path, "-d", Path("out"), "0:A.TXT", "5:A.TXT"});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Errors, "morvak-cli: " + path + ": 5:A.TXT: not written: 0:A.TXT goes to " + Path("out/A.TXT") +
                            " in this command\n");
  EXPECT_EQ(Tree("out"), (std::map<std::string, Bytes>{{"A.TXT", PatternBytes(10, 1)}}));
}

// Each case fails with exit status 1 and exactly the message given ({} is
// the scratch folder), prints no data, and leaves every file as it was.
TEST_F(CliTest, BadInputFailsWithAClearMessageAndChangesNothing) {
  Image("disk", StandardFiles(layout_));
  Image("one", {{"one.txt", PatternBytes(10, 1)}});
  WriteWholeFile(Path("small.d64"), Bytes(1000, 0xE5));
  WriteWholeFile(Path("afile"), Text("not a folder"));
  fs::create_directory(Path("folder.d64"));
  const std::string sizes =
      "1000 bytes, where a D64 image has 174848, 175531, 196608 or 197376 bytes, a D71 image 349696 or 351062 bytes "
      "and a D81 image 819200 or 822400 bytes\n";
  // "{}" in the arguments and in the message is replaced with the scratch folder when the case
  // runs, since its path is not known when the table is written.
  struct Case {
    std::vector<std::string> Args;
    std::string Errors;
  } const cases[] = {
      {{"ls", "{}/none.d64"}, "morvak-cli: {}/none.d64: Cannot open \"{}/none.d64\": No such file or directory\n"},
      {{"ls", "-l", "{}/folder.d64"}, "morvak-cli: {}/folder.d64: Cannot read \"{}/folder.d64\": Is a directory\n"},
      {{"check", "{}/small.d64"}, "morvak-cli: {}/small.d64: not a D64, D71 or D81 image: " + sizes},
      {{"ls", "--json", "{}/small.d64"}, "morvak-cli: {}/small.d64: not a D64, D71 or D81 image: " + sizes},
      {{"get", "{}/none.d64", "-d", "{}/out"},
       "morvak-cli: {}/none.d64: Cannot open \"{}/none.d64\": No such file or directory\n"},
      {{"get", "{}/disk.d64", "-d", "{}/out", "HELLO.COM", "NOPE.*", "9:*"},
       "morvak-cli: {}/disk.d64: no file matches \"NOPE.*\"\nmorvak-cli: {}/disk.d64: no file matches \"9:*\"\n"},
      {{"get", "{}/one.d64", "-d", "{}/afile"},
       "morvak-cli: {}/one.d64: 0:ONE.TXT: Cannot create a temporary file in \"{}/afile\": Not a directory\n"},
      {{"get", "{}/one.d64", "-d", "{}/afile/sub"},
       "morvak-cli: {}/one.d64: Cannot create the folder \"{}/afile/sub\": Not a directory\n"},
      {{"cat", "{}/disk.d64", "NOPE"}, "morvak-cli: {}/disk.d64: no file matches \"NOPE\"\n"},
      {{"cat", "{}/disk.d64", "*.COM"},
       "morvak-cli: {}/disk.d64: \"*.COM\" selects 2 files (0:EMPTY.COM, 0:HELLO.COM); cat shows one\n"},
      {{"dump", "{}/disk.d64", "--unit", "136"}, "morvak-cli: {}/disk.d64: there is no unit 136: units are 0 to 135\n"},
      {{"dump", "{}/disk.d64", "--track", "36", "--sector", "0"},
       "morvak-cli: {}/disk.d64: there is no track 36: this image has tracks 1 to 35\n"},
      {{"dump", "{}/disk.d64", "--track", "31", "--sector", "17"},
       "morvak-cli: {}/disk.d64: track 31 has sectors 0 to 16\n"},
  };
  // Taken once, after the inputs are made and before the first case. No case may leave a trace, so
  // the same picture serves for all. It catches even an empty "out" folder, and it shows that
  // HELLO.COM is not written when other patterns of the same command match nothing.
  const std::map<std::string, Bytes> before = Tree();
  for (const Case& c : cases) {
    std::vector<std::string> args;
    for (const std::string& arg : c.Args) args.push_back(Filled(arg));
    // Every case has a command and at least one argument, which this relies on; the last argument
    // is added to tell apart cases that use the same image.
    SCOPED_TRACE(args[0] + " " + args[1] + (args.size() > 2 ? " " + args.back() : ""));
    const CommandResult run = Cli(args);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Errors, Filled(c.Errors));
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(Tree(), before);
  }
}

// The hex dump read back must give the bytes where the layout puts them:
// a unit split over tracks 17 and 19, track 18 that CP/M leaves out.
TEST_F(CliTest, DumpShowsASplitUnitAndTheDirectoryLineByLine) {
  ImageBuilder builder;
  builder.SetEntry(0, {0, "HELLO", "COM", 0, 12, {63, 3}});
  builder.SetUnit(63, PatternBytes(1024, 9));
  // The 17 tracks in front have 21 sectors each, and 17 * 21 * 256 = 91392. The bytes go straight
  // into the image because no unit covers this track.
  std::copy_n(PatternBytes(256, 10).begin(), 256, builder.Bytes().begin() + 91392);  // track 18, sector 0
  const std::string path = builder.WriteTo(Path("disk.d64"));

  const CommandResult unit = Cli({"dump", path, "--unit", "63"});
  EXPECT_EQ(unit.ExitStatus, 0);
  // The builder puts the unit together from its two parts in the order of the layout, so a dump
  // that read straight on into track 18 would differ from it.
  EXPECT_EQ(Parsed(unit.Output), builder.Unit(63));
  const CommandResult sector = Cli({"dump", path, "--track", "18", "--sector", "0"});
  EXPECT_EQ(sector.ExitStatus, 0);
  EXPECT_EQ(Parsed(sector.Output), PatternBytes(256, 10));

  // Compared as text and not through Parsed, because here the columns themselves are tested:
  // offset, gap after the eighth byte, characters.
  const CommandResult directory = Cli({"dump", path, "--unit", "0"});
  const std::vector<std::string> lines = Lines(directory.Output);
  ASSERT_EQ(lines.size(), 64u);
  // The entry made above can be read off: user 0, the padded name, then 0x0c for 12 records. The
  // next line begins with its units, 0x3f = 63 and 3.
  EXPECT_EQ(lines[0], "0000  00 48 45 4c 4c 4f 20 20  20 43 4f 4d 00 00 00 0c  |.HELLO   COM....|");
  EXPECT_EQ(lines[1], "0010  3f 03 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |?...............|");
  // The last line starts at 63 * 16 = 0x3f0. An unused entry is filled with 0xE5, which is no
  // printable character and shows as a dot.
  EXPECT_EQ(lines[63], "03f0  e5 e5 e5 e5 e5 e5 e5 e5  e5 e5 e5 e5 e5 e5 e5 e5  |................|");
}

// The blocks of the largest layout.
int MostBlocks() {
  // The limit that the --unit option names is that of the largest layout, not of the image at
  // hand. Taking it from the table keeps the expected message right when a larger layout is added.
  int most = 0;
  for (const testing_support::TestLayout& layout : testing_support::TestLayouts()) most = std::max(most, layout.Blocks);
  return most;
}

TEST_F(CliTest, UsageErrorsExitWith2AndHelpAndVersionWith0) {
  // The image is sound, so an exit status of 2 can only come from the arguments.
  const std::string disk = Image("disk", {{"one.txt", PatternBytes(10, 1)}});
  // What is an error here depends on no image: -1 is no unit of any layout and ends with 2, while
  // unit 136, which merely this c64 disk does not have, ends with 1 in
  // BadInputFailsWithAClearMessageAndChangesNothing.
  struct Case {
    std::vector<std::string> Args;
    std::string Says;  // a part of the message
  } const errors[] = {
      {{}, "A subcommand is required"},
      {{"list", disk}, "unknown command \"list\""},
      {{"ls"}, "IMAGE is required"},
      {{"ls", "--wide", disk}, "--wide"},
      {{"get", disk, "16:A.TXT"}, "bad pattern \"16:A.TXT\": the user number before \":\" must be 0 to 15"},
      {{"cat", disk}, "NAME is required"},
      {{"dump", disk}, "--unit N or --track T --sector S is required"},
      {{"dump", disk, "--unit", "1", "--track", "2", "--sector", "0"}, "--unit excludes --track"},
      {{"dump", disk, "--track", "2"}, "--track requires --sector"},
      {{"dump", disk, "--unit", "x"}, "--unit: \"x\" is no whole number"},
      // Out of range: the range of every layout, in whole numbers.
      {{"dump", disk, "--unit", "-1"},
       "--unit: -1 is outside 0 to " + std::to_string(MostBlocks() - 1) + ", the units of any layout"},
      {{"dump", disk, "--unit", "99999999999"}, "--unit: 99999999999 is outside 0 to "},
      {{"dump", disk, "--track", "0", "--sector", "0"}, "--track: 0 is outside 1 to 80, the tracks of any image"},
      {{"dump", disk, "--track", "1", "--sector", "-2"},
       "--sector: -2 is outside 0 to 39, the sectors of a track of any image"},
  };
  for (const Case& c : errors) {
    SCOPED_TRACE(c.Says);
    const CommandResult run = Cli(c.Args);
    testing_support::ExpectUsageError(run, c.Says);
  }
  // Help is an answer and not an error: it goes to standard output with exit status 0, even though
  // the required image is missing from these calls.
  const std::vector<std::string> helps[] = {{"--help"},        {"ls", "--help"},    {"get", "-h"},
                                            {"cat", "--help"}, {"check", "--help"}, {"dump", "--help"}};
  for (const auto& args : helps) {
    SCOPED_TRACE(args.front() + " " + args.back());
    const CommandResult run = Cli(args);
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_NE(run.Output.find("Usage: morvak-cli"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Errors, "");
  }
  // Help names every layout and every kind of image.
  const std::string help = Cli({"ls", "--help"}).Output;
  for (const std::string& name : testing_support::LayoutNames()) EXPECT_NE(help.find(name), std::string::npos) << name;
  EXPECT_NE(help.find("D64, D71 or D81 images"), std::string::npos) << help;
  const CommandResult version = Cli({"--version"});
  EXPECT_EQ(version.ExitStatus, 0);
  // Only the program's name is compared, so a new version number does not break the test.
  EXPECT_TRUE(version.Output.starts_with("morvak-cli ")) << version.Output;
}

TEST_F(CliTest, AFullStandardOutputIsAFailure) {
  const std::string disk = Image("disk", StandardFiles(layout_));
  // /dev/full can be opened like any file but fails writes with "No space left on device". Output
  // is usually buffered, so the failure may come as late as the last flush; a program that did not
  // look at the result there would end with 0.
  const CommandResult run =
      oracle_.RunSplit({"sh", "-c", std::string(MORVAK_CLI) + " cat '" + disk + "' big.dat >/dev/full"});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Errors, "morvak-cli: cannot write to standard output: No space left on device\n");
}

// A C64 CP/M disk whose track 1, sector 0 happens to begin with "CBM"
// looks like a C128 one; --format c64 reads it as what it is.
TEST_F(CliTest, FormatC64ReadsAC64DiskThatLooksLikeAC128One) {
  Bytes bytes = oracle_.MakeD64({{"hello.com", PatternBytes(1536, 1)}});
  // Track 1, sector 0 is the very start of the image, so these three bytes replace its first ones.
  // The directory lies elsewhere, and the test reads only the listing, not the contents of the
  // file.
  std::copy_n("CBM", 3, bytes.begin());
  const std::string path = Write("c64", bytes);
  const CommandResult guessed = Cli({"ls", "--json", path});
  // Shows that the disk really misleads the recognition. Without this the forced run below would
  // prove nothing, since c64 might have been found anyway.
  EXPECT_EQ(nlohmann::json::parse(guessed.Output).at("format"), "c128");
  const CommandResult forced = Cli({"ls", "--json", "--format", "c64", path});
  const nlohmann::json listing = nlohmann::json::parse(forced.Output);
  EXPECT_EQ(listing.at("format"), "c64");
  // The number of units and the missing CP/M 3 keys show that the whole reading follows the forced
  // layout and not just the name it prints.
  EXPECT_EQ(listing.at("unitCount"), 134);
  EXPECT_EQ(listing.at("files").at(0).at("name"), "HELLO.COM");
  EXPECT_FALSE(listing.contains("passwords") || listing.contains("label"));
}

}  // namespace
