// The real morvak-cli over C128 CP/M disks of one side (D64) and two (D71)
// that cpmtools wrote: what it lists, writes and checks must be what cpmls,
// cpmcp and fsck.cpm say; label, password and time-stamp entries are read
// from their bytes; the layout is found without --format, and --format
// overrides what the image shows.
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
#include <vector>

#include "C128Image.h"
#include "CliRun.h"
#include "CpmOracle.h"
#include "ImageBuilder.h"
#include "TextHelpers.h"

namespace {

namespace fs = std::filesystem;
using testing_support::C128Entry;
using testing_support::C128Layout;
using testing_support::CommandResult;
using testing_support::HostFileSpec;
using testing_support::Lines;
using testing_support::Lower;
using testing_support::PatternBytes;
using testing_support::ReadWholeFile;
using testing_support::Text;
using testing_support::Upper;
using testing_support::WriteWholeFile;
using Bytes = std::vector<std::uint8_t>;

// Several user areas, a file of 0 bytes, sizes that end inside a record,
// files over 16 KB and over 32 KB (one or two entries on either layout),
// the same name in two user areas, text with CR LF and an end mark.
const std::vector<HostFileSpec>& StandardFiles() {
  // The set takes 134 units of 1024 bytes or 69 of 2048, so it fits the 168 data units of either
  // layout. The text literal is split after \x1A because the hex escape would otherwise swallow
  // the "a" of "after".
  static const std::vector<HostFileSpec> files = {
      {"hello.com", PatternBytes(1536, 1)},
      {"empty.com", {}},
      {"part.txt", PatternBytes(300, 2)},
      {"big.dat", PatternBytes(70001, 3)},
      {"text.txt", Text("line one\r\nline two\r\n\r\nlast\x1A"
                        "after the end\r\n")},
      {"big.dat", PatternBytes(20000, 4), 5},
      {"mid.dat", PatternBytes(40000, 5), 5},
      {"x", PatternBytes(128, 6), 15},
  };
  return files;
}

// Every one of the 168 data units: 98 + 70 of them.
std::vector<HostFileSpec> FullDiskFiles(const C128Layout& layout) {
  // The 5 bytes beyond 97 whole units claim a 98th, while b.dat fills its 70 exactly, so the last
  // unit is met both partly and wholly used.
  const auto unit = static_cast<std::size_t>(layout.BlockSize());
  return {{"a.dat", PatternBytes(97 * unit + 5, 7)}, {"b.dat", PatternBytes(70 * unit, 8), 3}};
}

// Runs each test once per layout; the parameter is the number of sides. Tests build an image with
// cpmtools through the oracle, write it to the scratch folder, run the CLI on it and compare both
// views of the same bytes.
class CliC128Test : public testing::TestWithParam<int> {
 protected:
  CliC128Test() : layout_{GetParam()}, oracle_(layout_) {}

  CommandResult Cli(std::vector<std::string> args) const { return testing_support::RunCli(oracle_, std::move(args)); }
  std::string Path(const std::string& name) const { return scratch_.File(name); }
  std::string Suffix() const { return layout_.Sides == 1 ? ".d64" : ".d71"; }
  // The word serves both as the argument of --format and as the format that ls is expected to
  // report.
  std::string Name() const { return layout_.Sides == 1 ? "c128" : "c128-ds"; }
  // Writes `bytes` to the scratch folder as NAME plus the image suffix.
  std::string Write(const std::string& name, const Bytes& bytes) const {
    // Calls with the same name share one path, so a later image replaces the earlier one. Tests
    // that loop over images under one name must finish with each before writing the next.
    const std::string path = Path(name + Suffix());
    WriteWholeFile(path, bytes);
    return path;
  }
  std::string Image(const std::string& name, const std::vector<HostFileSpec>& files) const {
    return Write(name, oracle_.MakeImage(files));
  }

  // Must stay declared before oracle_, which is constructed from it: members are initialised in
  // the order of their declaration.
  const C128Layout layout_;
  testing_support::CpmOracle oracle_;
  testing_support::ScratchDir scratch_;
};

TEST_P(CliC128Test, LsJsonListsWhatCpmlsListsWithTheSizesOfCpmtools) {
  const std::vector<std::pair<std::string, std::vector<HostFileSpec>>> images = {
      {"standard", StandardFiles()}, {"full", FullDiskFiles(layout_)}, {"empty", {}}};
  for (const auto& [name, files] : images) {
    SCOPED_TRACE(name);
    const std::string path = Image(name, files);
    const Bytes bytes = ReadWholeFile(path);
    const CommandResult run = Cli({"ls", "--json", path});
    ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "");
    ASSERT_EQ(Lines(run.Output).size(), 1u) << run.Output;
    const nlohmann::json listing = nlohmann::json::parse(run.Output);

    std::vector<testing_support::CpmSizedFile> ours;
    for (const auto& file : listing.at("files")) {
      ours.push_back({file.at("user"), Lower(file.at("name")), file.at("size")});
      const std::int64_t size = file.at("size");
      // Records are 128 bytes and round up: 300 bytes give 3, 1536 give 12 and an empty file 0.
      // Units round up the same way, so 70001 bytes take 69 units of 1024 or 35 of 2048.
      EXPECT_EQ(file.at("records"), (size + 127) / 128);
      EXPECT_EQ(file.at("units").size(),
                static_cast<std::size_t>((size + layout_.BlockSize() - 1) / layout_.BlockSize()));
      // cpmcp stamps every file it writes on a disk with time-stamp entries.
      EXPECT_TRUE(file.contains("created") && file.contains("updated")) << file;
      EXPECT_FALSE(file.contains("password"));
    }
    std::vector<testing_support::CpmSizedFile> theirs = oracle_.ListSizes(bytes);
    // The oracle's list is sorted by user and then name, ours is left as it came, so the
    // comparison also fixes the order in which ls lists files. The user has to come first because
    // big.dat exists in two areas.
    const auto order = [](const auto& a, const auto& b) { return std::tie(a.User, a.Name) < std::tie(b.User, b.Name); };
    std::sort(theirs.begin(), theirs.end(), order);
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(ours.size(), files.size());

    const testing_support::FsckResult fsck = oracle_.Fsck(bytes);
    EXPECT_EQ(fsck.Output.find("Error"), std::string::npos) << fsck.Output;
    // fsck.cpm counts the two directory units among its 170, whereas ls counts data units alone.
    // Hence 168 in the checks below and 2 taken off the used blocks.
    EXPECT_EQ(fsck.TotalBlocks, 170);
    EXPECT_EQ(listing.at("usedUnits"), fsck.UsedBlocks - 2);
    EXPECT_EQ(listing.at("freeUnits"), 168 - (fsck.UsedBlocks - 2));
    EXPECT_EQ(listing.at("format"), Name());
    EXPECT_EQ(listing.at("unitSize"), layout_.BlockSize());
    EXPECT_EQ(listing.at("unitCount"), 168);
    EXPECT_EQ(listing.at("label"), "TESTDISK");
    EXPECT_EQ(listing.at("passwords"), nlohmann::json::array());
    EXPECT_EQ(listing.at("bootMark"), true);
  }
  // Reuses the image the loop wrote under this name; its two files take 98 + 70 units and leave
  // none free.
  const CommandResult full = Cli({"ls", "--json", Path("full" + Suffix())});
  EXPECT_EQ(nlohmann::json::parse(full.Output).at("freeUnits"), 0);
}

// cpmcp -p takes a host file's modification time as the update stamp;
// cpmls -F shows the stamps as cpmtools reads them.
TEST_P(CliC128Test, StampsAreThoseCpmlsShows) {
  const std::string flat = Path("flat.img");
  // The disk is put together by hand here, because the host files need their modification times
  // before cpmcp -p copies them.
  oracle_.RunChecked({"mkfs.cpm", "-f", oracle_.Format(), "-L", "TESTDISK", "-t", flat});
  // The times include the first day of CP/M's day count, a leap day in a century year, the last
  // day of a year and a date far ahead.
  const std::vector<std::pair<std::string, std::string>> times = {
      {"first.txt", "1978-01-01 00:00"}, {"leap.txt", "2000-02-29 23:59"}, {"later.txt", "2024-03-01 07:05"},
      {"big.dat", "1999-12-31 12:30"},   {"far.txt", "2077-06-15 18:45"},
  };
  fs::create_directories(Path("in"));
  std::vector<std::string> copy = {"cpmcp", "-p", "-f", oracle_.Format(), flat};
  for (const auto& [name, time] : times) {
    // At 50000 bytes big.dat needs 49 or 25 units, more than the 16 one directory entry can name,
    // so its stamps must be found for a file of several entries.
    WriteWholeFile(Path("in/" + name), PatternBytes(name == "big.dat" ? 50000 : 10, 1));
    oracle_.RunChecked({"touch", "-m", "-d", time, Path("in/" + name)});
    copy.push_back(Path("in/" + name));
  }
  // cpmcp takes the target last: user area 0 of the image.
  copy.push_back("0:");
  oracle_.RunChecked(copy);
  const std::string path = Write("stamped", oracle_.ToImage(ReadWholeFile(flat)));

  const std::map<std::string, testing_support::CpmFullEntry> theirs = oracle_.ListFull(ReadWholeFile(path));
  const CommandResult run = Cli({"ls", "--json", path});
  ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
  const nlohmann::json files = nlohmann::json::parse(run.Output).at("files");
  // Both counts are asserted before the loop, which walks our list alone and would pass over a
  // file that is missing from it.
  ASSERT_EQ(files.size(), times.size());
  ASSERT_EQ(theirs.size(), times.size());
  for (const auto& file : files) {
    const std::string name = "0:" + file.at("name").get<std::string>();
    SCOPED_TRACE(name);
    ASSERT_TRUE(theirs.contains(name));
    EXPECT_EQ(file.at("updated"), theirs.at(name).Updated);
    EXPECT_EQ(file.at("created"), theirs.at(name).Created);
  }
  // A fixed value besides the comparison: the two readers could agree with each other even if the
  // time set with touch had not reached the disk.
  EXPECT_EQ(theirs.at("0:LEAP.TXT").Updated, "2000-02-29T23:59");
}

TEST_P(CliC128Test, GetAndCatWriteEveryFileAsCpmcpCopiesIt) {
  for (const auto& files : {StandardFiles(), FullDiskFiles(layout_)}) {
    const std::string path = Image("disk", files);
    const Bytes bytes = ReadWholeFile(path);
    // Clears what the previous round extracted, so that a file left over from it cannot stand in
    // for one that get failed to write.
    fs::remove_all(Path("out"));
    const CommandResult run = Cli({"get", path, "-d", Path("out")});
    ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(run.Output + run.Errors, "");
    for (const HostFileSpec& file : files) {
      SCOPED_TRACE(file.Name);
      // Files of user 0 go straight into the target folder, others into a folder named after their
      // user number: 5:mid.dat becomes out/5/MID.DAT. This keeps the two big.dat files apart.
      const std::string host = (file.User == 0 ? "" : std::to_string(file.User) + "/") + Upper(file.Name);
      EXPECT_EQ(ReadWholeFile(Path("out/" + host)), oracle_.ReadFile(bytes, file.Name, file.User));
      // Compared with the source bytes too, which fixes the exact length: part.txt comes back with
      // 300 bytes, not with the 384 of its three records.
      EXPECT_EQ(ReadWholeFile(Path("out/" + host)), file.Bytes);
    }
  }
  // Written anew because the loop's last round left the full disk under this name.
  const std::string path = Image("disk", StandardFiles());
  const Bytes bytes = ReadWholeFile(path);
  const CommandResult text = Cli({"cat", "-t", path, "text.txt"});
  EXPECT_EQ(text.ExitStatus, 0);
  EXPECT_EQ(Text(text.Output), oracle_.ReadFile(bytes, "text.txt", 0, true));
  // With -t, CR LF becomes LF and the text stops at the end mark 0x1A, so the 15 bytes behind it
  // are dropped. The binary cat below returns the bytes unchanged.
  EXPECT_EQ(text.Output, "line one\nline two\n\nlast");
  const CommandResult binary = Cli({"cat", path, "5:mid.dat"});
  EXPECT_EQ(Text(binary.Output), PatternBytes(40000, 5));
}

TEST_P(CliC128Test, CheckIsCleanWhereFsckIsCleanAndSaysWhatFsckSays) {
  const std::string standard = Image("standard", StandardFiles());
  const std::string full = Image("full", FullDiskFiles(layout_));
  // Several images in one run give one line each, in the order of the arguments.
  const CommandResult clean = Cli({"check", standard, full});
  EXPECT_EQ(clean.ExitStatus, 0) << clean.Output << clean.Errors;
  // The two directory units are taken off, as check counts data units only.
  const int used = oracle_.FsckFile(standard).UsedBlocks - 2;
  EXPECT_EQ(clean.Output, standard + ": clean, 8 files, " + std::to_string(used) + " units used\n" + full +
                              ": clean, 2 files, 168 units used\n");

  // Without -t mkfs.cpm leaves the label's own stamps 0xE5.
  oracle_.SetMkfsOptions({});
  // Made after the mkfs options were emptied; the oracle keeps that setting, so images that need a
  // stamped label must be built before it.
  const std::string unstamped = Image("unstamped", {{"a.txt", PatternBytes(10, 1)}});
  // fsck.cpm has to object first: this shows that the image really is damaged by its measure
  // before our finding is compared. Exit status 1 then reports the damage.
  EXPECT_NE(oracle_.FsckFile(unstamped).Output.find("Error: Bad access date hour"), std::string::npos);
  const CommandResult damaged = Cli({"check", unstamped});
  EXPECT_EQ(damaged.ExitStatus, 1);
  EXPECT_EQ(damaged.Output, unstamped +
                                ": entry 0 (disk label): its time stamps hold no BCD time: create 0xE5:0xE5 and update "
                                "0xE5:0xE5\n");
}

// Hand-made CP/M 3 entries in a cpmtools image: a file protected by a
// password entry, a password entry whose file is not there, a label that
// asks for access stamps. fsck.cpm takes them; our reads show them.
TEST_P(CliC128Test, LabelAndPasswordEntriesAreShownAsSuch) {
  Bytes bytes = oracle_.MakeImage({{"secret.txt", PatternBytes(3000, 1)}, {"open.txt", PatternBytes(10, 2), 4}});
  // Writes a password entry over the given slot. Its first byte is 16 plus the user number, so
  // user 9 gives 25, and byte 12 holds the protection mode, listed below as read for 0x80 and
  // delete for 0x20.
  const auto password = [&](int slot, std::uint8_t user, const std::string& name, const std::string& type,
                            std::uint8_t mode) {
    image::DirEntryRef entry(C128Entry(layout_, bytes, slot));
    entry.SetUser(static_cast<std::uint8_t>(16 + user)).SetName(name, type);
    std::uint8_t* raw = C128Entry(layout_, bytes, slot);
    raw[12] = mode;
    raw[13] = 0x07;  // the key: each byte of the password xor 7, last first
    const std::string plain = "GEHEIM  ";
    // Stored backwards: the first letter, "G" (0x47), lands in byte 23 as 0x40, and the two
    // padding blanks land in bytes 17 and 16 as 0x27.
    for (int i = 0; i < 8; ++i) raw[16 + 7 - i] = static_cast<std::uint8_t>(plain[static_cast<std::size_t>(i)] ^ 7);
    std::fill(raw + 24, raw + 32, 0);
  };
  // Slots 5 and 6 keep clear of the label in slot 0, the files behind it and the time stamps,
  // which take every fourth slot (3, 7).
  password(5, 0, "SECRET", "TXT", 0x80);
  password(6, 9, "GONE", "", 0x20);
  std::uint8_t* label = C128Entry(layout_, bytes, 0);
  // Eleven characters, padded with blanks, fill the name and type fields in bytes 1 to 11. The
  // listing is expected to trim them to "MY DISK".
  const std::string name = "MY DISK    ";
  std::copy(name.begin(), name.end(), label + 1);
  label[12] = 0x61;  // access and update stamps, label there
  const std::string path = Write("protected", bytes);
  const testing_support::FsckResult fsck = oracle_.Fsck(bytes);
  // The hand-made entries must be valid to fsck.cpm, or the expectations below would describe a
  // broken disk.
  ASSERT_EQ(fsck.Output.find("Error"), std::string::npos) << fsck.Output;

  const CommandResult json = Cli({"ls", "--json", path});
  ASSERT_EQ(json.ExitStatus, 0) << json.Errors;
  const nlohmann::json listing = nlohmann::json::parse(json.Output);
  EXPECT_EQ(listing.at("label"), "MY DISK");
  EXPECT_EQ(listing.at("passwords"), nlohmann::json::parse(R"([
      {"user": 0, "name": "SECRET.TXT", "protection": "read", "slot": 5},
      {"user": 9, "name": "GONE", "protection": "delete", "slot": 6}])"));
  ASSERT_EQ(listing.at("files").size(), 2u);
  const nlohmann::json& secret = listing.at("files").at(0);
  EXPECT_EQ(secret.at("name"), "SECRET.TXT");
  EXPECT_EQ(secret.at("password"), "read");
  // The first stamp of a file has one place for two meanings, chosen by the label's mode. 0x61
  // sets bit 6 (access) and leaves bit 4 (create) clear, so the stamp is shown as accessed.
  EXPECT_TRUE(secret.contains("accessed") && !secret.contains("created")) << secret;
  EXPECT_FALSE(listing.at("files").at(1).contains("password"));

  const CommandResult long_ = Cli({"ls", "-l", path});
  const std::vector<std::string> lines = Lines(long_.Output);
  ASSERT_EQ(lines.size(), 7u) << long_.Output;
  EXPECT_EQ(lines[0],
            "Format " + Name() + ", 168 units of " + std::to_string(layout_.BlockSize()) + " bytes, label \"MY DISK\"");
  EXPECT_EQ(lines[1], "User  Name              Size    Recs  Units  Attr  Accessed          Updated");
  // The stamps are matched by their shape alone, since the test does not set their values; the
  // other columns are exact.
  EXPECT_TRUE(std::regex_match(
      lines[3],
      std::regex(
          R"(   4  OPEN.TXT            10       1      1  ---   \d{4}-\d\d-\d\dT\d\d:\d\d  \d{4}-\d\d-\d\dT\d\d:\d\d)")))
      << lines[3];
  EXPECT_EQ(lines[4], "Password entry 5 for 0:SECRET.TXT, protection read");
  EXPECT_EQ(lines[5], "Password entry 6 for 9:GONE, protection delete");

  // The password is never needed to read the file.
  const CommandResult cat = Cli({"cat", path, "secret.txt"});
  EXPECT_EQ(Text(cat.Output), PatternBytes(3000, 1));
  const CommandResult check = Cli({"check", path});
  EXPECT_EQ(check.ExitStatus, 0) << check.Output;
  // 3000 bytes take 3 units of 1024 or 2 of 2048, and open.txt takes one more: 4 or 3. Password
  // entries use no units.
  EXPECT_EQ(check.Output, path + ": clean, 2 files, " + std::to_string(layout_.Sides == 1 ? 4 : 3) + " units used\n");
}

// Each kind of damage that fsck.cpm names as an Error in CP/M 3's entries,
// made by hand in a sound image, gives one line of check.
TEST_P(CliC128Test, CheckNamesDamageInCpm3EntriesThatFsckCallsAnError) {
  const Bytes sound = oracle_.MakeImage({{"a.txt", PatternBytes(10, 1)}, {"b.txt", PatternBytes(10, 2)}});
  // Damage changes a copy of the sound image, and Line is the whole finding expected after the
  // path, so a second finding would fail the case too.
  struct Case {
    const char* What;
    std::function<void(Bytes&)> Damage;
    std::string Line;
  } const cases[] = {
      {"bad status", [&](Bytes& b) { C128Entry(layout_, b, 1)[0] = 0x22; },
       "entry 1 (A.TXT): user number 34 is neither 0 to 15, 16 to 31 (password), 0x20 (label), 0x21 (time stamps) "
       "nor 0xE5 (free)"},
      {"file stamp",
       [&](Bytes& b) {
         // A time-stamp entry keeps ten bytes for each of the three slots before it, from byte 1
         // on. Slot 1 starts at byte 11 with two bytes of day count, then come hour and minute.
         // 0x24 consists of decimal digits but is past hour 23; minute 0x09 is valid.
         C128Entry(layout_, b, 3)[13] = 0x24;  // the create hour of slot 1
         C128Entry(layout_, b, 3)[14] = 0x09;
       },
       "entry 1 (0:A.TXT): its time stamps in entry 3 hold no BCD time: create 0x24:0x09"},
      {"label mode", [&](Bytes& b) { C128Entry(layout_, b, 0)[12] = 0x51; },
       "entry 0 (disk label): its mode 0x51 asks for both create and access stamps (bits 4 and 6), which exclude "
       "each other"},
      {"password",
       [&](Bytes& b) {
         // Clearing the entry leaves the key and the eight password bytes 0. They decipher to 0,
         // which is no printable character; status 16 and the name tie the entry to 0:A.TXT.
         std::uint8_t* e = C128Entry(layout_, b, 4);
         std::fill(e, e + 32, 0);
         e[0] = 16;
         std::copy_n("A       TXT", 11, e + 1);
         e[12] = 0x80;
       },
       "entry 4 (password of 0:A.TXT): the password does not decipher to printable characters (bytes 16 to 23, key "
       "0x00 in byte 13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case starts from the sound image again, so damage does not add up and one line stays
    // the right answer.
    Bytes damaged = sound;
    c.Damage(damaged);
    const std::string path = Write("damaged", damaged);
    EXPECT_NE(oracle_.Fsck(damaged).Output.find("Error"), std::string::npos);
    const CommandResult run = Cli({"check", path});
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Output, path + ": " + c.Line + "\n");
  }
}

// A D71 that does not say double-sided, a D64 that does: refused, saying
// what was found and naming --format, which every command takes.
TEST_P(CliC128Test, WhatContradictsTheSizeIsRefusedAndFormatOverridesIt) {
  Bytes bytes = oracle_.MakeImage({{"hello.com", PatternBytes(1536, 1)}});
  // Byte 255 ends track 1, sector 0 and tells the number of sides, 0xFF meaning two. Each layout
  // gets the value of the other.
  bytes[255] = layout_.Sides == 1 ? 0xFF : 0x00;
  const std::string path = Write("odd", bytes);
  const std::string refusal =
      layout_.Sides == 1
          ? "a D64 image holds one side, but its track 1, sector 0 marks a double-sided C128 CP/M disk (\"CBM\", "
            "byte 255 0xFF); --format c128 reads it as a single-sided one, --format c64 as a C64 CP/M disk"
          : "a D71 image, but its track 1, sector 0 marks a single-sided C128 CP/M disk (byte 255 is 0x00, not "
            "0xFF); --format c128-ds reads it as a double-sided one anyway";
  const std::vector<std::vector<std::string>> commands = {{"ls", path},
                                                          {"get", path, "-d", Path("out")},
                                                          {"cat", path, "HELLO.COM"},
                                                          {"check", path},
                                                          {"dump", path, "--unit", "2"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front());
    const CommandResult refused = Cli(args);
    EXPECT_EQ(refused.ExitStatus, 1);
    EXPECT_EQ(refused.Errors, "morvak-cli: " + path + ": " + refusal + "\n");
    EXPECT_EQ(refused.Output, "");
    std::vector<std::string> forced = args;
    // The option goes in behind the command word, giving for example ls --format c128 PATH.
    // Nothing else differs from the refused run, so success is due to --format.
    forced.insert(forced.begin() + 1, {"--format", Name()});
    const CommandResult run = Cli(forced);
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "");
  }
  EXPECT_EQ(ReadWholeFile(Path("out/HELLO.COM")), PatternBytes(1536, 1));

  // Breaks the "CBM" mark while byte 255 still contradicts the size; with --format neither keeps
  // the disk from being read.
  bytes[0] = 'X';
  const std::string unmarked = Write("unmarked", bytes);
  const CommandResult unmarkedRun = Cli({"ls", "--format", Name(), unmarked});
  EXPECT_EQ(unmarkedRun.Output, "HELLO.COM           1536\n");
  // --format overrides the mark but not the file size: an image whose length does not fit the
  // named layout is refused with status 1. An unknown format name, further down, is a usage error
  // with status 2.
  const CommandResult wrongSize = Cli({"ls", "--format", layout_.Sides == 1 ? "c128-ds" : "c128", path});
  EXPECT_EQ(wrongSize.ExitStatus, 1);
  EXPECT_EQ(wrongSize.Errors,
            "morvak-cli: " + path + ": " + std::to_string(bytes.size()) + " bytes is no size of a " +
                (layout_.Sides == 1 ? "c128-ds image, which has 349696 or 351062 bytes"
                                    : "c128 image, which has 174848, 175531, 196608 or 197376 bytes") +
                "\n");
  const CommandResult unknown = Cli({"ls", "--format", "c65", path});
  EXPECT_EQ(unknown.ExitStatus, 2);
  EXPECT_NE(unknown.Errors.find("--format"), std::string::npos) << unknown.Errors;
}

// The C128 layout on the larger images: 40 tracks (tracks 36 to 40 lie
// outside it) and error bytes after the sectors.
TEST_P(CliC128Test, ImagesWithMoreTracksOrErrorBytesReadTheSame) {
  Bytes bytes = oracle_.MakeImage(StandardFiles());
  // 197376 bytes are 40 tracks of 196608 bytes plus 768 error bytes, one per sector. 351062 are
  // the 349696 of a D71 plus 1366 error bytes, so the two-sided case gains no tracks.
  const std::size_t grown = layout_.Sides == 1 ? 197376 : 351062;
  for (std::size_t i = bytes.size(); i < grown; ++i) bytes.push_back(testing_support::OutsideByte(i));
  const std::string path = Write("grown", bytes);
  const CommandResult run = Cli({"get", path, "-d", Path("out"), "5:MID.DAT"});
  ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
  // A file asked for by name lands directly in the target folder, without the folder "5" that get
  // makes when it extracts the whole disk.
  EXPECT_EQ(ReadWholeFile(Path("out/MID.DAT")), PatternBytes(40000, 5));
  const CommandResult ls = Cli({"ls", "--json", path});
  EXPECT_EQ(nlohmann::json::parse(ls.Output).at("format"), Name());
}

// Units in CP/M's order of their sectors; sectors of both sides.
TEST_P(CliC128Test, DumpShowsUnitsAndSectorsOfEitherSide) {
  const Bytes bytes = oracle_.MakeImage(StandardFiles());
  const std::string path = Write("disk", bytes);
  // Turns a dump back into bytes. Only the 50 characters from column 4 on are read, which hold the
  // hex pairs; what stands before and after them on the line is left out.
  const auto parsed = [](const std::string& dump) {
    Bytes out;
    for (const std::string& line : Lines(dump)) {
      std::istringstream hex(line.substr(4, 50));
      for (std::string byte; hex >> byte;) out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    }
    return out;
  };
  const std::vector<std::size_t> places = testing_support::C128SectorPlaces(layout_);
  const int perUnit = layout_.BlockSize() / 256;
  // The first directory unit, one among the data and the last unit of the disk.
  for (const int unit : {0, 5, 169}) {
    SCOPED_TRACE(unit);
    Bytes expected;
    for (int s = 0; s < perUnit; ++s) {
      // The table gives the image offset of each sector in CP/M's order. Unit 5 takes entries 20
      // to 23 with four sectors to a unit, or 40 to 47 with eight.
      const std::size_t at = places[static_cast<std::size_t>(unit * perUnit + s)];
      expected.insert(expected.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + 256));
    }
    const CommandResult run = Cli({"dump", path, "--unit", std::to_string(unit)});
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(parsed(run.Output), expected);
  }
  const int lastTrack = 35 * layout_.Sides;
  // 17 tracks of 21 sectors precede track 18: 17 * 21 * 256 = 91392. The second side starts after
  // the 174848 bytes of the first, and its track 53 lies as far into it.
  const std::size_t header = layout_.Sides == 1 ? 91392 : 174848 + 91392;  // track 18 or 53, sector 0
  const CommandResult sector = Cli({"dump", path, "--track", std::to_string(lastTrack - 17), "--sector", "0"});
  EXPECT_EQ(parsed(sector.Output), Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(header),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(header + 256)));
  // The last track has 17 sectors, 0 to 16, so this one is the final 256 bytes of the image.
  const CommandResult last = Cli({"dump", path, "--track", std::to_string(lastTrack), "--sector", "16"});
  EXPECT_EQ(parsed(last.Output), Bytes(bytes.end() - 256, bytes.end()));

  // dump numbers units from the start of the directory, so 169 is the last and 170 the first
  // number refused.
  const CommandResult noUnit = Cli({"dump", path, "--unit", "170"});
  EXPECT_EQ(noUnit.Errors, "morvak-cli: " + path + ": there is no unit 170: units are 0 to 169\n");
  const CommandResult noTrack = Cli({"dump", path, "--track", std::to_string(lastTrack + 1), "--sector", "0"});
  EXPECT_EQ(noTrack.Errors, "morvak-cli: " + path + ": there is no track " + std::to_string(lastTrack + 1) +
                                ": this image has tracks 1 to " + std::to_string(lastTrack) + "\n");
}

// The names take the place of the parameter's index in the test names, so a failure shows its
// layout.
INSTANTIATE_TEST_SUITE_P(Layouts, CliC128Test, testing::Values(1, 2), [](const testing::TestParamInfo<int>& info) {
  return info.param == 1 ? std::string("SingleSided") : std::string("DoubleSided");
});

// A C64 CP/M disk whose track 1, sector 0 happens to begin with "CBM"
// looks like a C128 one; --format c64 reads it as what it is.
TEST(CliFormatTest, FormatC64ReadsAC64DiskThatLooksLikeAC128One) {
  const testing_support::CpmOracle oracle;
  const testing_support::ScratchDir scratch;
  Bytes bytes = oracle.MakeD64({{"hello.com", PatternBytes(1536, 1)}});
  std::copy_n("CBM", 3, bytes.begin());
  const std::string path = scratch.File("c64.d64");
  WriteWholeFile(path, bytes);
  // Without --format the mark wins and the disk is taken for a C128 one, which shows that the
  // forced run below has something to override.
  const CommandResult guessed = oracle.RunSplit({MORVAK_CLI, "ls", "--json", path});
  EXPECT_EQ(nlohmann::json::parse(guessed.Output).at("format"), "c128");
  const CommandResult forced = oracle.RunSplit({MORVAK_CLI, "ls", "--json", "--format", "c64", path});
  const nlohmann::json listing = nlohmann::json::parse(forced.Output);
  EXPECT_EQ(listing.at("format"), "c64");
  // 134 data units instead of 168 show that the C64 layout is really used and not merely named.
  EXPECT_EQ(listing.at("unitCount"), 134);
  EXPECT_EQ(listing.at("files").at(0).at("name"), "HELLO.COM");
  // For this format the two keys are left out altogether, whereas a C128 disk without passwords
  // lists an empty array.
  EXPECT_FALSE(listing.contains("passwords") || listing.contains("label"));
}

}  // namespace
