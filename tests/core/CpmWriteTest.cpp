// Changes of the file system in memory: files written exactly as cpmtools
// writes them, in the C64 layout and in one with two extents an entry; the
// rules of bringing back a removed file; a change that is refused leaves
// every byte as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "CpmOracle.h"
#include "D81Image.h"
#include "ImageBuilder.h"
#include "cpm/Check.h"
#include "cpm/Files.h"
#include "cpm/Write.h"
#include "image/Layouts.h"

namespace {

using testing_support::Entry;
using testing_support::ImageBuilder;
using testing_support::PatternBytes;
using testing_support::UnitNumbers;
using Bytes = std::vector<std::uint8_t>;

// 16 units of 2 KB an entry (ExtentMask 1), 128 entries, as on double-sided
// C128 disks, after one reserved track of 4 sectors: cpmtools reads it as
// the flat image it is with this definition.
const char* const kTwoExtentsDiskdef =
    "diskdef twoext\n"
    "  seclen 256\n"
    "  tracks 341\n"
    "  sectrk 4\n"
    "  blocksize 2048\n"
    "  maxdir 128\n"
    "  skew 0\n"
    "  boottrk 1\n"
    "  os 2.2\n"
    "end\n"
    // The D81 layout's geometry under CP/M 2.2, whose mkfs.cpm writes no
    // label: 397 units, so unit numbers of two bytes.
    "diskdef d81flat\n"
    "  seclen 1024\n"
    "  tracks 160\n"
    "  sectrk 5\n"
    "  blocksize 2048\n"
    "  maxdir 128\n"
    "  skew 0\n"
    "  boottrk 1\n"
    "  os 2.2\n"
    "end\n";

const image::DiskFormat& TwoExtentsFormat() {
  static const image::DiskFormat format = [] {
    image::CpmParameters p = image::kC64Cpm;
    p.Name = "two extents an entry";
    p.ReservedTracks = 1;
    p.UnitSize = 2048;
    p.UnitCount = 170;
    p.DirEntries = 128;
    // 1024 + 170 x 2048 bytes as 1364 sectors.
    image::DiskFormat made{.Parameters = p, .Shapes = {image::ImageShape({1364})}};
    for (int n = 0; n < p.DataSectors(); ++n) made.SectorOffset.push_back(1024 + std::int64_t{n} * 256);
    return made;
  }();
  return format;
}

std::string Hex(const Bytes& bytes, std::size_t from, std::size_t count) {
  std::string text;
  constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = from; i < from + count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// The files cpmtools and we each put onto an empty disk: the CP/M areas
// (directory and data, in flat order) come out byte for byte the same, in
// a layout of one byte a unit number with one extent an entry and with two,
// and in one of two bytes a unit number (units above 255 used).
TEST(CpmWriteTest, FilesAreWrittenByteForByteAsCpmtoolsWritesThemInEveryLayout) {
  struct Layout {
    std::string Name;
    const image::DiskFormat* Format;
    std::size_t Size;
    std::vector<std::size_t> FileSizes;
    Bytes (*ToFlat)(const Bytes&);
    std::size_t Directory;  // where the directory starts in the flat image
  } const layouts[] = {
      {"c64cpm",
       &image::C64Format(),
       image::kD64Size35,
       {60000, 16385, 0, 1, 16384, 129, 127},
       testing_support::D64ToFlat,
       2 * 17 * 256},
      {"twoext",
       &TwoExtentsFormat(),
       TwoExtentsFormat().Shapes.front().Size(),
       {70001, 32768, 16384, 0, 1, 49153, 65537, 129},
       [](const Bytes& image) { return image; },
       1024},
      {"d81flat",
       image::FindFormat("c128-1581"),
       testing_support::kD81Size,
       {400000, 16385, 0, 1, 16384, 129, 310000},
       testing_support::D81ToFlat,
       testing_support::kD81DummyBytes},
  };
  testing_support::CpmOracle oracle;
  {
    Bytes diskdefs = testing_support::ReadWholeFile(oracle.Folder() + "/diskdefs");
    diskdefs.insert(diskdefs.end(), kTwoExtentsDiskdef, kTwoExtentsDiskdef + std::string(kTwoExtentsDiskdef).size());
    testing_support::WriteWholeFile(oracle.Folder() + "/diskdefs", diskdefs);
  }
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.Name);
    cpm::Disk disk = cpm::EmptyDisk(*layout.Format, layout.Size);
    std::vector<cpm::FileToPut> files;
    std::vector<std::string> cpmcp = {"cpmcp", "-f", layout.Name, oracle.Folder() + "/theirs.img"};
    for (const std::size_t size : layout.FileSizes) {
      const std::string name = "f" + std::to_string(size) + ".dat";
      files.push_back({cpm::MakeFileName(0, name), PatternBytes(size, static_cast<std::uint32_t>(size))});
      testing_support::WriteWholeFile(oracle.Folder() + "/" + name, files.back().Bytes);
      cpmcp.push_back(oracle.Folder() + "/" + name);
    }
    cpmcp.push_back("0:");
    cpm::Put(disk, files, false);
    EXPECT_TRUE(cpm::Check(disk).empty());

    std::filesystem::remove(oracle.Folder() + "/theirs.img");
    oracle.RunChecked({"mkfs.cpm", "-f", layout.Name, oracle.Folder() + "/theirs.img"});
    oracle.RunChecked(cpmcp);
    Bytes theirs = testing_support::ReadWholeFile(oracle.Folder() + "/theirs.img");
    const Bytes ours(disk.Bytes().begin(), disk.Bytes().end());
    const Bytes oursFlat = layout.ToFlat(ours);
    theirs.resize(oursFlat.size(), 0xE5);  // mkfs.cpm writes the first tracks only
    const std::size_t directory = layout.Directory;
    const auto& p = layout.Format->Parameters;
    for (int slot = 0; slot < static_cast<int>(files.size()) * 5 && slot < p.DirEntries; ++slot) {
      SCOPED_TRACE(slot);
      EXPECT_EQ(Hex(oursFlat, directory + 32 * static_cast<std::size_t>(slot), 32),
                Hex(theirs, directory + 32 * static_cast<std::size_t>(slot), 32));
    }
    EXPECT_TRUE(std::equal(oursFlat.begin() + static_cast<std::ptrdiff_t>(directory), oursFlat.end(),
                           theirs.begin() + static_cast<std::ptrdiff_t>(directory)));
    testing_support::WriteWholeFile(oracle.Folder() + "/ours.img", oursFlat);
    const auto fsck = oracle.Run({"fsck.cpm", "-f", layout.Name, "-n", oracle.Folder() + "/ours.img"});
    EXPECT_EQ(fsck.ExitStatus, 0);
    EXPECT_EQ(fsck.Output.find("Error"), std::string::npos) << fsck.Output;
  }
}

// The entries cpmtools writes for 70,001 bytes with two extents an entry.
TEST(CpmWriteTest, TwoExtentsAnEntryTakeTheNumberOfTheLastExtentAndItsRecords) {
  cpm::Disk disk = cpm::EmptyDisk(TwoExtentsFormat(), TwoExtentsFormat().Shapes.front().Size());
  cpm::Put(disk, {{cpm::MakeFileName(0, "big.dat"), PatternBytes(70001, 1)}}, false);
  struct Expected {
    int Ex, Records, LastRecordBytes;
    Bytes Units;
  } const entries[] = {{1, 128, 0, UnitNumbers(2, 16)}, {3, 128, 0, UnitNumbers(18, 16)}, {4, 35, 113, {34, 35, 36}}};
  for (int slot = 0; slot < 3; ++slot) {
    SCOPED_TRACE(slot);
    const image::DirEntryView entry = disk.Entry(slot);
    EXPECT_EQ(entry.Ex(), entries[slot].Ex);
    EXPECT_EQ(entry.S2(), 0);
    EXPECT_EQ(entry.Records(), entries[slot].Records);
    EXPECT_EQ(entry.LastRecordBytes(), entries[slot].LastRecordBytes);
    Bytes units = entries[slot].Units;
    units.resize(16, 0);
    EXPECT_EQ(Bytes(entry.Units().begin(), entry.Units().end()), units);
  }
  EXPECT_TRUE(disk.Entry(3).IsFree());
  EXPECT_EQ(cpm::Files(disk).front().Size, 70001);
}

// The old file's units and entries count as room for the one that replaces it.
TEST(CpmWriteTest, AReplacedFileMakesRoomForItsSuccessorInTheSameChange) {
  cpm::Disk disk = cpm::EmptyDisk(image::C64Format(), image::kD64Size35);
  const cpm::FileName name = cpm::MakeFileName(0, "all.dat");
  cpm::Put(disk, {{name, PatternBytes(134 * 1024, 1)}}, false);
  EXPECT_EQ(cpm::FreeRoom(disk).Units, 0);
  const Bytes before(disk.Bytes().begin(), disk.Bytes().end());
  EXPECT_THROW(cpm::Put(disk, {{name, PatternBytes(10, 2)}}, false), cpm::WriteError);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), disk.Bytes().begin()));

  cpm::Put(disk, {{name, PatternBytes(134 * 1024, 3)}}, true);
  const std::vector<cpm::File> files = cpm::Files(disk);
  ASSERT_EQ(files.size(), 1u);
  Bytes read;
  cpm::ReadFile(disk, files[0],
                [&read](std::span<const std::uint8_t> piece) { read.insert(read.end(), piece.begin(), piece.end()); });
  EXPECT_EQ(read, PatternBytes(134 * 1024, 3));
  EXPECT_TRUE(cpm::Check(disk).empty());
}

// Two removed files of one name, which two users' files become once
// removed: each is told by the entry it starts at, and its later extents
// go with it where only it can go on; where both can, neither is guessed.
TEST(CpmWriteTest, UndeleteTellsRemovedFilesOfOneNameByTheEntryEachStartsAt) {
  const auto removed = [](Entry entry) {
    entry.User = 0xE5;
    return entry;
  };
  ImageBuilder builder;
  builder.SetEntry(20, removed({0, "X", "DAT", 0, 128, UnitNumbers(70, 16)}));
  builder.SetEntry(21, removed({3, "X", "DAT", 0, 8, {90}}));
  builder.SetEntry(22, removed({0, "X", "DAT", 1, 5, {91}}));
  builder.SetEntry(30, removed({0, "Y", "DAT", 0, 128, UnitNumbers(100, 16)}));
  builder.SetEntry(31, removed({0, "Y", "DAT", 0, 128, UnitNumbers(116, 16)}));
  builder.SetEntry(32, removed({0, "Y", "DAT", 1, 3, {132}}));
  builder.SetEntry(33, removed({0, "Y", "DAT", 1, 4, {133}}));
  const cpm::Disk original(builder.Bytes(), image::C64Format());
  struct Case {
    std::string Name;
    std::optional<int> Entry;
    std::string Refusal;             // empty: brought back
    std::vector<int> Slots{};        // of the file brought back
    std::int64_t Size = 0;
  } const cases[] = {
      {"x.dat", std::nullopt,
       "X.DAT: 2 removed files of the name are left, starting at entries 20 and 21: --entry N says which"},
      {"3:x.dat", 20, "", {20, 22}, 16384 + 5 * 128},
      {"x.dat", 21, "", {21}, 8 * 128},
      {"x.dat", 22, "no removed file X.DAT starts at entry 22; they start at entries 20 and 21"},
      {"y.dat", 31,
       "Y.DAT cannot be brought back: the removed files of the name at entries 30 and 31 go on past their first "
       "entries, and which of entries 32 and 33 is whose cannot be told"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name + " " + std::to_string(c.Entry.value_or(-1)));
    cpm::Disk disk = original;
    const cpm::FileName name = cpm::ParseFileName(c.Name, 0);
    if (!c.Refusal.empty()) {
      try {
        cpm::Undelete(disk, name, c.Entry);
        ADD_FAILURE() << "brought back";
      } catch (const cpm::WriteError& error) {
        EXPECT_EQ(error.what(), c.Refusal);
      }
      EXPECT_TRUE(std::equal(disk.Bytes().begin(), disk.Bytes().end(), original.Bytes().begin()));
      continue;
    }
    cpm::Undelete(disk, name, c.Entry);
    const std::vector<cpm::File> files = cpm::Files(disk);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].Name, name);
    EXPECT_EQ(files[0].Slots, c.Slots);
    EXPECT_EQ(files[0].Size, c.Size);
  }
  // The listing of removed files numbers them the same way.
  std::vector<std::pair<std::string, int>> listed;
  for (const cpm::RemovedFile& file : cpm::RemovedFiles(original)) {
    listed.emplace_back(file.Remains.Name.Name(), file.Entry);
  }
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, int>>{{"X.DAT", 20}, {"X.DAT", 21}, {"Y.DAT", 30}, {"Y.DAT", 31}}));
}

// Put works on the disk it is given, not on a copy of its own (the change
// routine has made the one copy a change needs): a put that is refused,
// however far it got, leaves every byte as it was, even where files it
// replaces were freed before the room was counted; one that succeeds
// changes the disk where it lies.
TEST(CpmWriteTest, APutIsAllOrNothingOnTheDiskItIsGiven) {
  const cpm::FileName old = cpm::MakeFileName(0, "old.dat");
  const cpm::FileName locked = cpm::MakeFileName(0, "locked.dat");
  const cpm::FileName fresh = cpm::MakeFileName(1, "new.dat");
  cpm::Disk disk = cpm::EmptyDisk(image::C64Format(), image::kD64Size35);
  cpm::Put(disk, {{old, PatternBytes(40 * 1024, 1)}, {locked, PatternBytes(3000, 2), true}}, false);
  ASSERT_EQ(cpm::FreeRoom(disk).Units, 134 - 40 - 3);
  const Bytes before(disk.Bytes().begin(), disk.Bytes().end());
  const auto* const storage = disk.Bytes().data();

  struct Case {
    const char* Label;
    std::vector<cpm::FileToPut> Files;
    bool Replace;
  } const cases[] = {
      {"a name taken, without replace", {{fresh, PatternBytes(10, 3)}, {old, PatternBytes(10, 4)}}, false},
      {"a read-only file replaced after another", {{old, PatternBytes(10, 3)}, {locked, PatternBytes(10, 4)}}, true},
      {"a replaced file freed, and still no room",
       {{old, PatternBytes(10, 3)}, {fresh, PatternBytes(131 * 1024, 4)}},
       true},
      {"no room for new files alone", {{fresh, PatternBytes(92 * 1024, 3)}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    EXPECT_THROW(cpm::Put(disk, c.Files, c.Replace), cpm::WriteError);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), disk.Bytes().begin(), disk.Bytes().end()));
  }
  EXPECT_THROW(cpm::Put(disk, {{fresh, PatternBytes(10, 3)}, {fresh, PatternBytes(10, 4)}}, true),
               std::invalid_argument);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), disk.Bytes().begin(), disk.Bytes().end()));

  // The old file's 40 units freed make room for 130 KB beside it.
  cpm::Put(disk, {{old, PatternBytes(10, 5)}, {fresh, PatternBytes(130 * 1024, 6)}}, true);
  EXPECT_EQ(disk.Bytes().data(), storage);
  EXPECT_EQ(cpm::FreeRoom(disk).Units, 0);
  EXPECT_TRUE(cpm::Check(disk).empty());
}

// Each removed file (0xE5 in byte 0) next to one live file, LIVE.DAT on
// units 2 and 3; a refusal names the reason and changes no byte.
TEST(CpmWriteTest, UndeleteBringsBackOnlyAFileWhoseEntriesAreWholeAndWhoseUnitsAreFree) {
  const auto removed = [](Entry entry) {
    entry.User = 0xE5;
    return entry;
  };
  ImageBuilder builder;
  builder.SetEntry(0, {0, "LIVE", "DAT", 0, 16, {2, 3}});
  builder.SetEntry(1, removed({0, "A", "DAT", 1, 3, {26}, 0, 100}));
  builder.SetEntry(2, removed({0, "A", "DAT", 0, 128, UnitNumbers(10, 16)}));
  builder.SetEntry(3, removed({0, "B", "DAT", 0, 16, {30, 3}}));
  builder.SetEntry(4, removed({0, "C", "DAT", 1, 8, {31}}));
  builder.SetEntry(5, removed({0, "D", "DAT", 0, 8, {32}}));
  builder.SetEntry(6, removed({0, "D", "DAT", 0, 8, {33}}));
  builder.SetEntry(7, removed({0, "E", "DAT", 0, 5, {40}}));
  builder.SetEntry(8, removed({0, "E", "DAT", 1, 2, {41}}));
  builder.SetEntry(9, removed({0, "F", "DAT", 0, 20, {42}}));
  builder.SetEntry(10, removed({0, "G", "DAT", 0, 8, {200}}));
  builder.SetEntry(11, removed({0, "H", "DAT", 0, 16, {50, 50}}));
  builder.SetEntry(12, removed({0, "LIVE", "DAT", 0, 8, {60}}));
  builder.SetEntry(13, removed({0, "I", "DAT", 0, 200, {61}}));
  builder.FillUnit(10, 'a').FillUnit(26, 'z');
  const cpm::Disk original(builder.Bytes(), image::C64Format());
  struct Case {
    std::string Name;     // [U:]NAME.TYP
    std::string Refusal;  // empty: brought back
  } const cases[] = {
      {"a.dat", ""},
      {"7:a.dat", ""},
      {"b.dat", "B.DAT cannot be brought back: unit 3 has since been given to 0:LIVE.DAT"},
      {"c.dat", "C.DAT cannot be brought back: extent 0 is missing: the entry has been reused"},
      {"d.dat", "D.DAT: 2 removed files of the name are left, starting at entries 5 and 6: --entry N says which"},
      {"e.dat",
       "E.DAT cannot be brought back: entry 7 is not full, yet a further entry follows it: they are not of "
       "one file"},
      {"f.dat", "F.DAT cannot be brought back: entry 9 does not name the 3 units its records need"},
      {"g.dat",
       "G.DAT cannot be brought back: entry 10 (0:G.DAT): unit 200 lies outside the data area, units 2 to "
       "135"},
      {"h.dat",
       "H.DAT cannot be brought back: unit 50 is claimed twice: by entry 11 (0:H.DAT) and entry 11 "
       "(0:H.DAT)"},
      {"i.dat", "I.DAT cannot be brought back: entry 13 (0:I.DAT): record count (byte 15) is 200, above 128"},
      {"live.dat", "0:LIVE.DAT exists"},
      {"3:none.dat", "no removed file NONE.DAT is left in the directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    cpm::Disk disk = original;
    const cpm::FileName name = cpm::ParseFileName(c.Name, 0);
    if (!c.Refusal.empty()) {
      try {
        cpm::Undelete(disk, name);
        ADD_FAILURE() << "brought back";
      } catch (const cpm::WriteError& error) {
        EXPECT_EQ(error.what(), c.Refusal);
      }
      EXPECT_TRUE(std::equal(disk.Bytes().begin(), disk.Bytes().end(), original.Bytes().begin()));
      continue;
    }
    cpm::Undelete(disk, name);
    EXPECT_TRUE(cpm::Check(disk).empty());
    const std::vector<cpm::File> files = cpm::Files(disk);
    const auto file = std::find_if(files.begin(), files.end(), [&](const cpm::File& f) { return f.Name == name; });
    ASSERT_NE(file, files.end());
    EXPECT_EQ(file->Size, 16384 + 2 * 128 + 100);
    Bytes read;
    cpm::ReadFile(disk, *file, [&read](std::span<const std::uint8_t> piece) {
      read.insert(read.end(), piece.begin(), piece.end());
    });
    EXPECT_EQ(std::count(read.begin(), read.begin() + 1024, 'a'), 1024);
    EXPECT_EQ(std::count(read.begin() + 16384, read.end(), 'z'), 2 * 128 + 100);
    // Nothing but byte 0 of the two entries changed.
    const auto offset = [&disk](int slot) { return disk.Entry(slot).Bytes().data() - disk.Bytes().data(); };
    Bytes expected(original.Bytes().begin(), original.Bytes().end());
    expected[static_cast<std::size_t>(offset(1))] = name.User;
    expected[static_cast<std::size_t>(offset(2))] = name.User;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), disk.Bytes().begin(), disk.Bytes().end()));
  }
}

// A rename keeps every attribute bit of the name and type, those CP/M
// gives no meaning to (F1 to F4) too, and moves all the file's entries.
TEST(CpmWriteTest, RenameKeepsTheAttributeBitsOfEveryEntry) {
  ImageBuilder builder;
  image::DirEntryBytes first = Entry{2, "OLD", "DAT", 0, 128, UnitNumbers(2, 16)}.Encode();
  first.Bytes[1] |= 0x80;
  first.Edit().Set(image::Attribute::System, true);
  image::DirEntryBytes second = Entry{2, "OLD", "DAT", 1, 1, {18}}.Encode();
  second.Edit().Set(image::Attribute::System, true);
  builder.SetRawEntry(4, {first.Bytes.begin(), first.Bytes.end()});
  builder.SetRawEntry(9, {second.Bytes.begin(), second.Bytes.end()});
  cpm::Disk disk(builder.Bytes(), image::C64Format());
  cpm::Rename(disk, cpm::Files(disk).front(), cpm::MakeFileName(6, "new.txt"));
  const auto shown = [&disk](int slot) {
    return Hex(Bytes(disk.Entry(slot).Bytes().begin(), disk.Entry(slot).Bytes().end()), 0, 12);
  };
  EXPECT_EQ(shown(4), "06ce4557202020202054d854");  // "N" | 0x80, "X" | 0x80 (system)
  EXPECT_EQ(shown(9), "064e4557202020202054d854");
  EXPECT_EQ(cpm::Files(disk).front().Name.Qualified(), "6:NEW.TXT");
}

}  // namespace
