// The files of a disk as the file system reads them: grouping, sizes and
// contents, with cpmtools as the judge wherever it reads the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "CpmOracle.h"
#include "ImageBuilder.h"
#include "cpm/Check.h"
#include "cpm/Disk.h"
#include "cpm/Files.h"

namespace {

using testing_support::Entry;
using testing_support::ImageBuilder;
using testing_support::UnitNumbers;
using Bytes = std::vector<std::uint8_t>;

// Every data unit holds bytes of its own.
ImageBuilder PatternImage() {
  ImageBuilder builder;
  for (int unit = 2; unit <= 135; ++unit) {
    builder.SetUnit(unit, testing_support::PatternBytes(1024, static_cast<std::uint32_t>(unit)));
  }
  return builder;
}

Bytes Concat(const std::vector<Bytes>& parts, std::size_t size) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  all.resize(size, 0);
  return all;
}

Bytes Read(const cpm::Disk& disk, const cpm::File& file, std::vector<int>* outside = nullptr) {
  Bytes bytes;
  const std::vector<int> units = cpm::ReadFile(disk, file, [&bytes](std::span<const std::uint8_t> piece) {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  });
  if (outside != nullptr) *outside = units;
  return bytes;
}

const cpm::File& Named(const std::vector<cpm::File>& files, const std::string& qualified) {
  const auto found =
      std::find_if(files.begin(), files.end(), [&](const cpm::File& f) { return f.Name.Qualified() == qualified; });
  if (found == files.end()) throw std::runtime_error("no file " + qualified);
  return *found;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Each case is one file of its own name; cpmtools lists the same image, so
// every size below is checked against it as well as against the number.
TEST(CpmFilesTest, SizesAreThoseCpmtoolsComputes) {
  struct Case {
    std::string Name;
    std::vector<Entry> Entries;  // the name is filled in
    std::int64_t Size;
    int Records;
  } const cases[] = {
      {"EMPTY", {{0, "", "DAT", 0, 0, {}}}, 0, 0},
      {"RECS3", {{0, "", "DAT", 0, 3, {2}}}, 384, 3},
      {"CUT44", {{0, "", "DAT", 0, 3, {3}, 0, 44}}, 300, 3},
      {"CUT128", {{0, "", "DAT", 0, 1, {4}, 0, 128}}, 128, 1},
      {"FULL", {{0, "", "DAT", 0, 128, UnitNumbers(5, 16)}}, 16384, 128},
      {"TWO",
       {{0, "", "DAT", 1, 8, {22}, 0, 5}, {0, "", "DAT", 0, 128, UnitNumbers(23, 16)}},
       16384 + 7 * 128 + 5,
       136},
      {"CUT200", {{0, "", "DAT", 0, 3, {39}, 0, 200}}, 456, 3},                   // byte 13 above 128 is taken as it is
      {"RC200", {{0, "", "DAT", 0, 200, {40}}}, 25600, 200},                      // RC above 128 too
      {"NORECS", {{0, "", "DAT", 0, 0, {}, 0, 50}}, 0, 0},                        // byte 13 without records
      {"EX40", {{0, "", "DAT", 40, 1, {41}}}, (8 * 128 + 1) * 128, 8 * 128 + 1},  // EX's low 5 bits
      {"S2HIGH", {{0, "", "DAT", 0, 1, {42}, 70}}, (192 * 128 + 1) * 128, 192 * 128 + 1},  // S2's low 6 bits
      {"HOLE", {{0, "", "DAT", 0, 128, UnitNumbers(43, 16)}, {0, "", "DAT", 2, 3, {59}}}, (2 * 128 + 3) * 128, 259},
  };
  ImageBuilder builder;
  int slot = 0;
  for (const Case& c : cases) {
    for (Entry entry : c.Entries) {
      entry.Name = c.Name;
      builder.SetEntry(slot++, entry);
    }
  }
  const cpm::Disk disk = cpm::Disk::Load(builder.Bytes());
  const std::vector<cpm::File> files = cpm::Files(disk);
  ASSERT_EQ(files.size(), std::size(cases));

  const testing_support::CpmOracle oracle;
  std::map<std::string, std::int64_t> cpmtoolsSizes;
  for (const auto& listed : oracle.ListSizes(builder.Bytes())) cpmtoolsSizes[listed.Name] = listed.Size;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const cpm::File& file = Named(files, "0:" + c.Name + ".DAT");
    EXPECT_EQ(file.Size, c.Size);
    EXPECT_EQ(file.Records, c.Records);
    EXPECT_EQ(cpmtoolsSizes[Lower(c.Name) + ".dat"], file.Size);
  }
}

// Entries out of directory order, a missing extent, a 0 unit number in the
// middle of an entry, a cut last record, and the same name in two user
// areas: the bytes come out as cpmcp copies them.
TEST(CpmFilesTest, ContentsComeInExtentOrderAsCpmcpCopiesThem) {
  ImageBuilder builder = PatternImage();
  builder.SetEntry(0, {0, "BACK", "DAT", 2, 10, {40, 41}, 0, 7});
  builder.SetEntry(1, {0, "BACK", "DAT", 0, 128, UnitNumbers(2, 16)});
  builder.SetEntry(2, {0, "BACK", "DAT", 1, 128, UnitNumbers(18, 16)});
  builder.SetEntry(3, {0, "HOLE", "DAT", 2, 8, {50}});
  builder.SetEntry(4, {0, "HOLE", "DAT", 0, 128, UnitNumbers(51, 16)});
  builder.SetEntry(5, {0, "GAP", "DAT", 0, 24, {70, 0, 71}, 0, 1});
  builder.SetEntry(6, {3, "SAME", "TXT", 0, 8, {80}});
  builder.SetEntry(7, {9, "SAME", "TXT", 0, 8, {81}});
  const cpm::Disk disk = cpm::Disk::Load(builder.Bytes());
  const std::vector<cpm::File> files = cpm::Files(disk);

  // The bytes of `units` one after the other (0 for 1024 zeros), cut or
  // padded to `size`.
  const auto content = [&builder](const Bytes& units, std::size_t size) {
    std::vector<Bytes> parts;
    for (const std::uint8_t unit : units) parts.push_back(unit == 0 ? Bytes(1024, 0) : builder.Unit(unit));
    return Concat(parts, size);
  };
  Bytes back = UnitNumbers(2, 32);
  back.insert(back.end(), {40, 41});
  Bytes hole = UnitNumbers(51, 16);
  hole.resize(32, 0);  // extent 1 is missing
  hole.push_back(50);
  struct Case {
    std::string Qualified;
    Bytes Expected;
  } const cases[] = {
      {"0:BACK.DAT", content(back, 2 * 16384 + 9 * 128 + 7)},
      {"0:HOLE.DAT", content(hole, 2 * 16384 + 8 * 128)},
      {"0:GAP.DAT", content({70, 0, 71}, 23 * 128 + 1)},
      {"3:SAME.TXT", content({80}, 1024)},
      {"9:SAME.TXT", content({81}, 1024)},
  };
  const testing_support::CpmOracle oracle;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Qualified);
    const cpm::File& file = Named(files, c.Qualified);
    std::vector<int> outside;
    const Bytes bytes = Read(disk, file, &outside);
    EXPECT_EQ(bytes, c.Expected);
    EXPECT_TRUE(outside.empty());
    EXPECT_EQ(oracle.ReadFile(builder.Bytes(), c.Qualified.substr(c.Qualified.find(':') + 1), file.Name.User), bytes);
  }
  EXPECT_EQ(Named(files, "0:BACK.DAT").Slots, (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(Named(files, "0:GAP.DAT").Units, (std::vector<int>{70, 71}));
}

TEST(CpmFilesTest, UnitsOutsideTheDataAreaReadAsZerosAndAreNamed) {
  ImageBuilder builder = PatternImage();
  builder.SetEntry(0, {0, "FAR", "DAT", 0, 40, {1, 5, 200, 200, 136}});
  const cpm::Disk disk = cpm::Disk::Load(builder.Bytes());
  std::vector<int> outside;
  const Bytes bytes = Read(disk, cpm::Files(disk).front(), &outside);
  const Bytes zeros(1024, 0);
  EXPECT_EQ(bytes, Concat({zeros, builder.Unit(5), zeros, zeros, zeros}, 40 * 128));
  EXPECT_EQ(outside, (std::vector<int>{1, 136, 200}));
}

TEST(CpmFilesTest, GroupsByUserNameAndTypeWithoutAttributeBitsWhichComeFromTheLowestExtent) {
  ImageBuilder builder;
  image::DirEntryBytes first = Entry{0, "ATTR", "DAT", 1, 5, {10}}.Encode();
  first.Edit().Set(image::Attribute::ReadOnly, true);
  image::DirEntryBytes lowest = Entry{0, "ATTR", "DAT", 0, 128, UnitNumbers(11, 16)}.Encode();
  lowest.Edit().Set(image::Attribute::System, true).Set(image::Attribute::Archived, true);
  lowest.Bytes[1] |= 0x80;  // an attribute bit in the name: still the same file
  builder.SetRawEntry(3, {first.Bytes.begin(), first.Bytes.end()});
  builder.SetRawEntry(9, {lowest.Bytes.begin(), lowest.Bytes.end()});
  builder.SetEntry(0, {5, "ZED", "", 0, 1, {30}});
  builder.SetEntry(1, {0, "ZED", "", 0, 1, {31}});
  builder.SetEntry(2, {16, "GHOST", "DAT", 0, 1, {32}});  // no user area: no file
  builder.SetEntry(4, {0, "ABC", "", 0, 1, {33}});
  // Two entries of one extent number: directory order between them, and
  // the first of them gives the size.
  builder.SetEntry(20, {0, "DUP", "", 1, 5, {50}});
  builder.SetEntry(12, {0, "DUP", "", 1, 9, {51}});
  builder.SetEntry(30, {0, "DUP", "", 0, 128, {52}});
  const cpm::Disk disk = cpm::Disk::Load(builder.Bytes());
  const std::vector<cpm::File> files = cpm::Files(disk);

  std::vector<std::string> names;
  for (const cpm::File& file : files) names.push_back(file.Name.Qualified());
  EXPECT_EQ(names, (std::vector<std::string>{"0:ABC", "0:ATTR.DAT", "0:DUP", "0:ZED", "5:ZED"}));
  const cpm::File& dup = files[2];
  EXPECT_EQ(dup.Slots, (std::vector<int>{30, 12, 20}));
  EXPECT_EQ(dup.Units, (std::vector<int>{52, 51, 50}));
  EXPECT_EQ(dup.Records, 128 + 9);
  const cpm::File& attr = files[1];
  EXPECT_EQ(attr.Slots, (std::vector<int>{9, 3}));
  EXPECT_FALSE(attr.ReadOnly);
  EXPECT_TRUE(attr.System);
  EXPECT_TRUE(attr.Archived);
  EXPECT_EQ(attr.Size, 16384 + 5 * 128);
}

TEST(CpmFilesTest, UsedUnitsCountEachDataUnitOnceAndFreeUnitsTheRest) {
  ImageBuilder builder;
  builder.SetEntry(0, {0, "A", "DAT", 0, 128, UnitNumbers(2, 16)});
  builder.SetEntry(1, {0, "B", "DAT", 0, 16, {17, 18, 200, 0, 1}});  // 17 twice, two units outside
  builder.SetEntry(2, {20, "C", "DAT", 0, 16, {19}});                // no file
  const cpm::UnitUsage usage = cpm::CountUnits(cpm::Disk::Load(builder.Bytes()));
  EXPECT_EQ(usage.Used, 17);
  EXPECT_EQ(usage.Free, 134 - 17);
}

// A layout whose entries hold two logical extents each (ExtentMask 1, 16
// units of 2 KB), as the double-sided C128 disks have: the entries of a
// file of 70,001 bytes as cpmtools writes them.
TEST(CpmFilesTest, ALayoutWithTwoExtentsPerEntryReadsItsEntriesByTheirLastExtent) {
  image::CpmParameters p = image::kC64Cpm;
  p.Name = "two extents an entry";
  p.UnitSize = 2048;
  p.UnitCount = 170;
  p.DirEntries = 128;
  image::DiskFormat format{.Parameters = p, .Shapes = {image::ImageShape({170 * 2048 / 256})}};
  for (int n = 0; n < p.DataSectors(); ++n) format.SectorOffset.push_back(std::int64_t{n} * 256);

  Bytes bytes(format.Shapes.front().Size(), 0xE5);
  for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 / 2048 + i);
  const auto put = [&bytes](int slot, const Entry& entry) {
    const auto raw = entry.Encode();
    std::copy(raw.Bytes.begin(), raw.Bytes.end(), bytes.begin() + 32 * slot);
  };
  put(0, {0, "BIG", "DAT", 4, 35, {34, 35, 36}, 0, 113});
  put(1, {0, "BIG", "DAT", 1, 128, UnitNumbers(2, 16)});
  put(5, {0, "BIG", "DAT", 3, 128, UnitNumbers(18, 16)});
  put(6, {0, "HOLE", "DAT", 4, 1, {40}});  // the entry for extents 2 and 3 is missing
  put(7, {0, "HOLE", "DAT", 1, 128, UnitNumbers(41, 16)});
  const cpm::Disk disk(bytes, format);
  const std::vector<cpm::File> files = cpm::Files(disk);
  ASSERT_EQ(files.size(), 2u);

  const auto unit = [&bytes](int u) { return Bytes(bytes.begin() + 2048 * u, bytes.begin() + 2048 * (u + 1)); };
  std::vector<Bytes> units;
  for (int u = 2; u <= 36; ++u) units.push_back(unit(u));
  EXPECT_EQ(files[0].Size, 70001);
  EXPECT_EQ(Read(disk, files[0]), Concat(units, 70001));

  std::vector<Bytes> holeUnits;
  for (int u = 41; u <= 56; ++u) holeUnits.push_back(unit(u));
  holeUnits.push_back(Bytes(32768, 0));
  holeUnits.push_back(unit(40));
  EXPECT_EQ(files[1].Size, (4 * 128 + 1) * 128);
  EXPECT_EQ(Read(disk, files[1]), Concat(holeUnits, (4 * 128 + 1) * 128));

  const std::vector<cpm::Finding> findings = cpm::Check(disk);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].Text, "0:HOLE.DAT: extents 2 to 3 are missing");
}

}  // namespace
