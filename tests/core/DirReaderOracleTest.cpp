// Directories that cpmtools wrote, read by our reader: every file cpmtools
// lists must come out with the units it occupies, the bytes of its whole
// records and one line per extent; the free units must agree too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "CpmOracle.h"
#include "ImageBuilder.h"
#include "ListingLines.h"
#include "RecordingPrompts.h"
#include "c64reader/DirReader.h"
#include "c64reader/DirTable.h"
#include "platform/PosixFileSystem.h"

namespace {

using testing_support::CpmListedFile;
using testing_support::CpmOracle;
using testing_support::HostFileSpec;

// A record is 128 bytes, so 16 units of 1024 bytes hold 16384 / 128 = 128 records; a file with one
// record more needs a second entry.
constexpr int kRecordsPerExtent = 128;  // 16 units of 1 KB in one entry

struct OracleCase {
  const char* Title;
  std::vector<HostFileSpec> Files;
  int FreeKBytes;  // what cpmtools should report as free, a check on the case itself
};

HostFileSpec File(const std::string& name, std::size_t size, std::uint32_t seed) {
  return {name, testing_support::PatternBytes(size, seed)};
}

// The free figure is 134 units less the size of each file rounded up to whole KB: 1025 bytes cost
// 2 units, 5000 bytes cost 5, and an empty file costs none although it still takes a directory
// entry.
std::vector<OracleCase> OracleCases() {
  std::vector<OracleCase> cases;
  cases.push_back(
      {"files of different sizes",
       {File("empty.txt", 0, 1), File("one.bin", 1, 2), File("rec.127", 127, 3), File("rec.128", 128, 4),
        File("rec.129", 129, 5), File("unit.com", 1024, 6), File("unit1.com", 1025, 7), File("five", 5000, 8)},
       134 - (0 + 1 + 1 + 1 + 1 + 1 + 2 + 5)});
  // These sizes sit on both sides of the entry limit: 16384 bytes fill one entry exactly, 16385
  // need a 17th unit and so a second entry, 40000 take three entries and 50000 take four.
  cases.push_back({"files of more than one extent",
                   {File("exact16k.dat", 16384, 9), File("over16k.dat", 16385, 10), File("big.dat", 40000, 11),
                    File("bigger.dat", 50000, 12)},
                   134 - (16 + 17 + 40 + 49)});
  cases.push_back({"a full disk", {File("whole.bin", 100 * 1024, 13), File("rest.dat", 34 * 1024 - 100, 14)}, 0});
  std::vector<HostFileSpec> many;
  // Sizes cycle through 1, 301, 601 and 901 bytes, so each file fits one unit and one entry: 64
  // entries use the whole directory but leave 134 - 64 = 70 units free.
  for (int i = 0; i < 64; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.txt", i);
    many.push_back(File(name, 1 + 300 * static_cast<std::size_t>(i % 4), 100 + static_cast<std::uint32_t>(i)));
  }
  cases.push_back({"a full directory", many, 134 - 16 * (1 + 1 + 1 + 1)});
  return cases;
}

// The "NK Free." of cpmls' summary line.
int ListedFreeKBytes(const std::string& text) {
  static const std::regex summary(R"((\d+)K Free\.)");
  std::smatch match;
  // The -1 for a missing summary line can't equal an expected figure, as those are 0 or more, so
  // unreadable output fails the case.
  return std::regex_search(text, match, summary) ? std::stoi(match[1].str()) : -1;
}

TEST(DirReaderOracle, ListsWhatCpmtoolsWrote) {
  const CpmOracle oracle;
  for (const OracleCase& c : OracleCases()) {
    SCOPED_TRACE(c.Title);
    const std::vector<std::uint8_t> d64 = oracle.MakeD64(c.Files);
    const std::string listText = oracle.ListText(d64);
    const std::vector<CpmListedFile> listed = testing_support::ParseCpmListing(listText);
    // These two checks prove the case itself before our reader is judged by it. A failed ASSERT
    // leaves the whole test, so later cases do not run either.
    ASSERT_EQ(listed.size(), c.Files.size()) << listText;
    ASSERT_EQ(ListedFreeKBytes(listText), c.FreeKBytes) << listText;

    testing_support::ScratchDir scratch;
    const std::string path = scratch.File("disk.d64");
    testing_support::WriteWholeFile(path, d64);
    platform::PosixFileSystem host;
    testing_support::RecordingPrompts prompts;
    c64reader::DirTable table;
    c64reader::DirectoryRequest request;
    request.ImagePath = path;
    const std::vector<std::string> lines =
        testing_support::ListingLines(c64reader::ReadDirectory(request, table, host, prompts, [] {}));

    EXPECT_TRUE(prompts.seen.empty());
    // The lines are indexed by slot number further down, which needs exactly one line per filled
    // slot.
    ASSERT_EQ(static_cast<int>(lines.size()), table.EntryCount);
    EXPECT_EQ(table.UsedAUs, 134 - c.FreeKBytes);
    EXPECT_EQ(table.FreeAUs, c.FreeKBytes);

    // cpmtools lists by name; our slots are in directory order.
    std::map<std::string, std::vector<int>> slotsOf;
    for (int s = 0; s < table.EntryCount; ++s) slotsOf[table.DirName[s]].push_back(s);
    int entries = 0;
    for (const CpmListedFile& file : listed) {
      SCOPED_TRACE(file.Name);
      // cpmtools' record column counts whole records of the exact length;
      // the directory holds the last, partial record as a whole one.
      const auto host = std::find_if(c.Files.begin(), c.Files.end(), [&](const HostFileSpec& given) {
        std::string upper = given.Name;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
        // A name without a type keeps its dot in the listing: "five" has to be compared as
        // "FIVE.".
        if (upper.find('.') == std::string::npos) upper += '.';
        return upper == file.Name;
      });
      ASSERT_NE(host, c.Files.end());
      const int size = static_cast<int>(host->Bytes.size());
      // For 127 bytes cpmtools counts 127 / 128 = 0 records, while the directory holds (127 + 127)
      // / 128 = 1.
      ASSERT_EQ(file.Records, size / 128);
      const int records = (size + 127) / 128;
      // The lower bound of 1 is for the empty file, which has no records but does have an entry.
      const int extents = std::max(1, (records + kRecordsPerExtent - 1) / kRecordsPerExtent);

      // A name our reader missed gets an empty list here, and the size check that follows then
      // fails.
      const std::vector<int>& slots = slotsOf[file.Name];
      ASSERT_EQ(static_cast<int>(slots.size()), extents);
      entries += extents;
      int first = -1;
      int units = 0;
      // With as many slots as extents, every number in range and every flag set at the end, each
      // extent number must occur exactly once, in whatever order the slots come.
      std::vector<bool> extentSeen(static_cast<std::size_t>(extents), false);
      for (const int s : slots) {
        if (table.DirExtent[s] == 0) first = s;
        ASSERT_GE(table.DirExtent[s], 0);
        ASSERT_LT(table.DirExtent[s], extents);
        extentSeen[static_cast<std::size_t>(table.DirExtent[s])] = true;
        // A zero marks an unused place in the entry, so the nonzero numbers give the units taken,
        // equal to cpmtools' KB figure at 1 KB a unit.
        for (const auto unit : table.DirBlocks[s]) units += unit != 0 ? 1 : 0;
      }
      EXPECT_EQ(std::count(extentSeen.begin(), extentSeen.end(), true), extents);
      EXPECT_EQ(units, file.KBytes);
      ASSERT_GE(first, 0);

      // The first extent shows the bytes of the whole file but the records of its own entry:
      // big.dat has 313 records, so its line says 40064 bytes and 128 records.
      const int firstRecords = std::min(records, kRecordsPerExtent);
      EXPECT_EQ(table.DirBytes[first], records * 128);
      EXPECT_EQ(table.DirExtentCount[first], extents - 1);
      char line[80];
      std::snprintf(line, sizeof line, "%-14s%6d Bytes %3d Records", file.Name.c_str(), records * 128, firstRecords);
      EXPECT_EQ(lines[static_cast<std::size_t>(first)], line);
      for (const int s : slots) {
        if (s == first) continue;
        const int extent = table.DirExtent[s];
        // Extents before the last are full and the last takes the remainder: for big.dat, extent 2
        // has 313 - 256 = 57 records.
        const int extentRecords = std::min(kRecordsPerExtent, records - kRecordsPerExtent * extent);
        EXPECT_EQ(table.DirBase[s], first);
        EXPECT_EQ(table.DirRecords[s], extentRecords);
        // The bytes of a later extent have been added to the first one, which its base points to,
        // so its own count must be 0.
        EXPECT_EQ(table.DirBytes[s], 0);
        std::snprintf(line, sizeof line, "*%-12s   (Extend %d) %3d Records", file.Name.c_str(), extent, extentRecords);
        EXPECT_EQ(lines[static_cast<std::size_t>(s)], line);
      }
    }
    // Nothing listed that cpmtools does not know.
    EXPECT_EQ(entries, table.EntryCount);
  }
}

}  // namespace
