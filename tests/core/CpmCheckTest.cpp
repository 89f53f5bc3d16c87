// The directory check against hand-made damage, with fsck.cpm of cpmtools
// as the judge of what is damage: each case adds entries to a sound
// directory and names the lines the check must give; fsck.cpm must find
// an error in every damaged case but the one it does not look for (an
// extent missing in the middle of a file), and none in the sound ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CpmOracle.h"
#include "ImageBuilder.h"
#include "cpm/Check.h"
#include "cpm/Disk.h"

namespace {

using testing_support::Entry;
using testing_support::UnitNumbers;
using Bytes = std::vector<std::uint8_t>;

// What fsck.cpm must say of a case, kept apart from Case::Damage because the two judges differ: a
// gap between extents is damage to the check but Clean to fsck.cpm, while a lower-case name is
// FindsError there and only unusual here.
enum class Fsck { Clean, FindsError };

// One directory to build and the verdicts on it. The last member has a default, so a case that
// leaves it out expects damage; sound cases and those with merely unusual names must say false.
struct Case {
  std::string What;
  std::vector<Entry> Added;  // from slot 1 on; slot 0 holds 0:GOOD.COM in units 2 and 3
  // The complete expected output, in order: a finding too many, too few or out of place fails the
  // case. Empty means the directory is sound.
  std::vector<std::string> Lines;
  Fsck Judge;
  // Whether a finding is damage, which stops a change; the rest is unusual.
  bool Damage = true;
};

// Units here hold 8 records of 128 bytes, so a full extent of 128 records lists 16 units. Two
// expected lines follow from the entry format: a 0 among the units means no unit, so {0, 1, 255}
// reports only 1 and 255; and extent byte 40 is reported as above 31 yet still counted by its low
// five bits, 40 - 32 = 8, which leaves extents 0 to 7 missing. Where the user number is bad, the
// expected line gives the name without a user before it.
std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"a sound directory", {}, {}, Fsck::Clean, false},
      {"sound: user 15, an empty file, a full extent, a cut last record",
       {{15, "TOP", "", 0, 8, {10}},
        {0, "EMPTY", "COM", 0, 0, {}},
        {0, "FULL", "DAT", 0, 128, UnitNumbers(20, 16)},
        {0, "CUT", "TXT", 0, 3, {11}, 0, 44}},
       {},
       Fsck::Clean,
       false},
      {"a unit past the data area",
       {{0, "FAR", "DAT", 0, 8, {140}}},
       {"entry 1 (0:FAR.DAT): unit 140 lies outside the data area, units 2 to 135"},
       Fsck::FindsError},
      {"directory units and a unit past the end in one entry",
       {{0, "LOW", "DAT", 0, 24, {0, 1, 255}}},
       {"entry 1 (0:LOW.DAT): units 1 and 255 lie outside the data area, units 2 to 135"},
       Fsck::FindsError},
      {"a unit of two files",
       {{3, "DUP", "DAT", 0, 8, {3}}},
       {"unit 3 is claimed twice: by entry 0 (0:GOOD.COM) and entry 1 (3:DUP.DAT)"},
       Fsck::FindsError},
      {"a unit twice in one entry",
       {{0, "SELF", "DAT", 0, 16, {10, 10}}},
       {"unit 10 is claimed twice: by entry 1 (0:SELF.DAT) and entry 1 (0:SELF.DAT)"},
       Fsck::FindsError},
      {"a unit of three entries",
       {{0, "A", "DAT", 0, 8, {12}}, {0, "B", "DAT", 0, 8, {12}}, {0, "C", "DAT", 0, 8, {12}}},
       {"unit 12 is claimed 3 times: by entry 1 (0:A.DAT), entry 2 (0:B.DAT) and entry 3 (0:C.DAT)"},
       Fsck::FindsError},
      {"an extent missing in the middle",
       {{0, "HOLE", "DAT", 0, 128, UnitNumbers(10, 16)}, {0, "HOLE", "DAT", 3, 8, {26}}},
       {"0:HOLE.DAT: extents 1 to 2 are missing"},
       Fsck::Clean},
      {"the first extent missing", {{0, "LATE", "DAT", 1, 8, {10}}}, {"0:LATE.DAT: extent 0 is missing"}, Fsck::Clean},
      {"two entries for one extent",
       {{0, "TWO", "DAT", 0, 8, {10}}, {0, "TWO", "DAT", 0, 8, {11}}},
       {"0:TWO.DAT: extent 0 is held by more than one entry: entries 1 and 2"},
       Fsck::FindsError},
      // As CP/M leaves them on its system disk: nothing there to misread.
      {"entries of blank names and no units for one extent",
       {{0, "", "", 0, 0, {}}, {0, "", "", 0, 0, {}}},
       {"entry 1 (0:): the name begins with a space", "entry 2 (0:): the name begins with a space",
        "0:: extent 0 is held by more than one entry: entries 1 and 2"},
       Fsck::FindsError,
       false},
      {"an extent byte above 31",
       {{0, "EX", "DAT", 40, 8, {10}}},
       {"entry 1 (0:EX.DAT): extent byte (byte 12) is 40, above 31", "0:EX.DAT: extents 0 to 7 are missing"},
       Fsck::FindsError},
      {"a record count above 128",
       {{0, "RC", "DAT", 0, 129, UnitNumbers(10, 16)}},
       {"entry 1 (0:RC.DAT): record count (byte 15) is 129, above 128"},
       Fsck::FindsError},
      {"a last record byte count above 128",
       {{0, "LRC", "DAT", 0, 8, {10}, 0, 129}},
       {"entry 1 (0:LRC.DAT): bytes in the last record (byte 13) are 129, above 128"},
       Fsck::FindsError},
      {"user 16",
       {{16, "GHOST", "DAT", 0, 8, {10}}},
       {"entry 1 (GHOST.DAT): user number 16 is neither 0 to 15 nor 0xE5 (free)"},
       Fsck::FindsError},
      {"user 0x80",
       {{0x80, "GHOST", "DAT", 0, 8, {10}}},
       {"entry 1 (GHOST.DAT): user number 128 is neither 0 to 15 nor 0xE5 (free)"},
       Fsck::FindsError},
      {"lower case",
       {{0, "lower", "txt", 0, 8, {10}}},
       {"entry 1 (0:lower.txt): the name holds 'l', 'o', 'w', 'e', 'r', 't' and 'x', which CP/M does not accept in a "
        "name"},
       Fsck::FindsError,
       false},
      {"a control character",
       {{0,
         "A\x01"
         "B",
         "DAT",
         0,
         8,
         {10}}},
       {"entry 1 (0:A?B.DAT): the name holds 0x01, which CP/M does not accept in a name"},
       Fsck::FindsError,
       false},
      {"a name that begins with a space",
       {{0, " SP", "DAT", 0, 8, {10}}},
       {"entry 1 (0: SP.DAT): the name begins with a space"},
       Fsck::FindsError,
       false},
  };
  // One case for each of the 11 characters, placed between two letters so that no other rule about
  // names applies. The same string goes into the entry and the expected line, so '.' gives
  // 0:A.B.DAT.
  for (const char c : std::string("*,.:;<=>?[]")) {
    const std::string name = std::string("A") + c + "B";
    cases.push_back({"the character " + std::string(1, c),
                     {{0, name, "DAT", 0, 8, {10}}},
                     {"entry 1 (0:" + name + ".DAT): the name holds '" + c + "', which CP/M does not accept in a name"},
                     Fsck::FindsError,
                     false});
  }
  return cases;
}

// Puts Added[i] in slot i + 1, which is why the expected lines call the first added entry "entry
// 1". Moving the sound file out of slot 0 or adding another before the loop would shift these
// numbers.
testing_support::ImageBuilder Build(const Case& c) {
  testing_support::ImageBuilder builder;
  // 16 records fill units 2 and 3, the first two of the data area. The case of 3:DUP.DAT claims
  // unit 3 to clash with this file; new cases must avoid both units unless they want that clash.
  builder.SetEntry(0, {0, "GOOD", "COM", 0, 16, {2, 3}});
  for (std::size_t i = 0; i < c.Added.size(); ++i) builder.SetEntry(static_cast<int>(i + 1), c.Added[i]);
  return builder;
}

// Runs both judges over the same image for each case. The expectations do not stop the loop, so
// one run shows every case that fails, named by its trace.
TEST(CpmCheckTest, NamesEachDamageInOneLineAndFindsNoneWhereFsckFindsNone) {
  const testing_support::CpmOracle oracle;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.What);
    const testing_support::ImageBuilder builder = Build(c);
    std::vector<std::string> lines;
    const std::vector<cpm::Finding> findings = cpm::Check(cpm::Disk::Load(builder.Bytes()));
    for (const cpm::Finding& finding : findings) lines.push_back(finding.Text);
    EXPECT_EQ(lines, c.Lines);
    // Findings alone do not make damage: for a lower-case name the list has a line, yet this must
    // be false.
    EXPECT_EQ(cpm::AnyDamage(findings), c.Damage);

    const testing_support::FsckResult fsck = oracle.Fsck(builder.Bytes());
    // Compares both ways: a missing "Error" fails a case that expects one, and an unexpected
    // "Error" fails a Clean one. The output of fsck.cpm is shown on failure.
    EXPECT_EQ(fsck.Output.find("Error") != std::string::npos, c.Judge == Fsck::FindsError) << fsck.Output;
  }
}

// The bits above the character are attributes, in the name as in the type.
TEST(CpmCheckTest, AttributeBitsAreNoDamage) {
  testing_support::ImageBuilder builder;
  image::DirEntryBytes entry = Entry{0, "FLAGS", "COM", 0, 8, {10}}.Encode();
  // Bytes 1 to 11 are the name and type, padding included, so 'F' turns from 0x46 into 0xC6. Byte
  // 0 must stay out of the loop: with its top bit set the user number would be 128, which is
  // damage.
  for (int i = 1; i <= 11; ++i) entry.Bytes[static_cast<std::size_t>(i)] |= 0x80;
  builder.SetRawEntry(0, {entry.Bytes.begin(), entry.Bytes.end()});
  // Empty is stricter than no damage: not even an unusual name may be reported, so the check has
  // to drop the top bit before it judges a character.
  EXPECT_TRUE(cpm::Check(cpm::Disk::Load(builder.Bytes())).empty());
  EXPECT_EQ(testing_support::CpmOracle().Fsck(builder.Bytes()).Output.find("Error"), std::string::npos);
}

// Checks the fields that code can act on, where the cases above compare only the text.
TEST(CpmCheckTest, FindingsNameTheirKindAndEntries) {
  testing_support::ImageBuilder builder;
  builder.SetEntry(0, {0, "A", "DAT", 0, 8, {10}});
  // Unit 10 clashes with slot 0 and unit 200 lies past 135, the last unit, so one entry causes
  // both findings. The gap before slot 5 shows that Slots holds directory positions, not a count
  // of the entries in use.
  builder.SetEntry(5, {0, "B", "DAT", 0, 8, {10, 200}});
  const std::vector<cpm::Finding> findings = cpm::Check(cpm::Disk::Load(builder.Bytes()));
  // Must be an ASSERT, since the lines below index both findings and would read past the end of a
  // shorter list.
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].What, cpm::Finding::Kind::UnitOutsideDataArea);
  EXPECT_EQ(findings[0].Slots, std::vector<int>{5});
  EXPECT_EQ(findings[1].What, cpm::Finding::Kind::UnitClaimedTwice);
  EXPECT_EQ(findings[1].Slots, (std::vector<int>{0, 5}));
}

}  // namespace
