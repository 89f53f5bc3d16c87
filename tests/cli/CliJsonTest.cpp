// The JSON lines of `ls --json`, byte for byte, on disks built in code: a
// C64 disk, and C128 disks of every layout with a label, time stamps and
// password entries. A reader parses what the other tests check; these pin
// the text itself (key order, number forms, escapes, the replacement of
// bytes that are not UTF-8), so that a change of how it is written shows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliRun.h"
#include "CpmOracle.h"
#include "ImageBuilder.h"
#include "TestLayouts.h"
#include "TextHelpers.h"
#include "cli/Json.h"

namespace {

using testing_support::CommandResult;
using testing_support::Entry;
using testing_support::ImageBuilder;
using testing_support::TestLayout;
using testing_support::TestLayoutNamed;
using testing_support::WriteWholeFile;
using Bytes = std::vector<std::uint8_t>;

// Three user areas, attributes, a file over 16 KB whose last record is cut,
// a file of no bytes and without a type, a free entry that still names
// units, no boot mark.
Bytes C64Disk() {
  ImageBuilder builder;
  builder.SetEntry(0, {0, "HELLO", "COM", 0, 12, {2, 3}});
  builder.SetEntry(1, {5, "BIG", "DAT", 1, 3, {20}, 0, 100});
  builder.SetEntry(2, {5, "BIG", "DAT", 0, 128, testing_support::UnitNumbers(4, 16)});
  image::DirEntryBytes flagged = Entry{15, "RO", "TXT", 0, 1, {21}}.Encode();
  flagged.Edit().Set(image::Attribute::ReadOnly, true).Set(image::Attribute::System, true);
  builder.SetRawEntry(3, {flagged.Bytes.begin(), flagged.Bytes.end()});
  image::DirEntryBytes archived = Entry{0, "EMPTY", "", 0, 0, {}}.Encode();
  archived.Edit().Set(image::Attribute::Archived, true);
  builder.SetRawEntry(4, {archived.Bytes.begin(), archived.Bytes.end()});
  builder.SetEntry(5, {0xE5, "GONE", "TXT", 0, 8, {22}});
  return builder.ClearBootMark().Bytes();
}

// Unit numbers as an entry of `layout` holds them: a byte each, or two
// bytes, low byte first, on a disk of two-byte unit numbers.
Bytes EntryUnits(const TestLayout& layout, const std::vector<int>& units) {
  Bytes bytes;
  for (const int unit : units) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    if (layout.WideUnitNumbers()) bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// A label with its own stamps (`labelMode`: which stamps the disk keeps), a
// file whose password entry protects it, a password entry of a file that is
// not there, time-stamp entries in slots 3 and 7: a file with both stamps,
// one with only the first, one whose time is no BCD time (its date alone),
// and one of 16 KB in the group of slots 8 to 11, which has no time-stamp
// entry, in the units `lateUnits`.
Bytes C128Disk(const TestLayout& layout, const std::string& labelName, std::uint8_t labelMode,
               const std::vector<int>& lateUnits) {
  Bytes bytes = layout.ToImage({});
  const auto entry = [&](int slot) { return image::DirEntryRef(testing_support::EntryBytes(layout, bytes, slot)); };
  const auto file = [&](int slot, Entry e, const std::vector<int>& units) {
    e.Units = EntryUnits(layout, units);
    const image::DirEntryBytes raw = e.Encode();
    entry(slot).Assign(raw.Bytes);
  };
  // A time-stamp entry whose stamps are all unset.
  const auto stampEntry = [&](int slot) -> image::DirEntryRef {
    std::uint8_t* raw = testing_support::EntryBytes(layout, bytes, slot);
    std::fill(raw, raw + 32, 0);
    return entry(slot).SetUser(image::kTimeStampEntry);
  };
  std::uint8_t* label = testing_support::EntryBytes(layout, bytes, 0);
  std::fill(label, label + 32, 0);
  std::copy(labelName.begin(), labelName.end(), label + 1);
  std::fill(label + 1 + labelName.size(), label + 12, ' ');
  label[0] = image::kLabelEntry;
  label[12] = labelMode;
  entry(0).SetLabelStamps({{0x45E0, 0x09, 0x03}, {0x45E0, 0x10, 0x30}});
  file(1, {0, "SECRET", "TXT", 0, 24, {}}, {2, 3, 4});
  image::DirEntryBytes password = Entry{16, "SECRET", "TXT", 0x80, 0, {}}.Encode();
  password.Edit().SetLastRecordBytes(0x07);
  entry(2).Assign(password.Bytes);
  stampEntry(3).SetStamps(1, {{0x45E0, 0x09, 0x21}, {0x45E1, 0x23, 0x59}}).SetStamps(2, {{1, 0x00, 0x00}, {0, 0, 0}});
  file(4, {3, "NOTES", "", 0, 1, {}}, {5});
  file(5, {3, "ODD", "BIN", 0, 2, {}, 0, 5}, {6});
  image::DirEntryBytes orphan = Entry{25, "GONE", "", 0x40, 0, {}}.Encode();
  entry(6).Assign(orphan.Bytes);
  stampEntry(7)
      .SetStamps(0, {{0x2000, 0x12, 0x00}, {0, 0, 0}})
      .SetStamps(1, {{0x2000, 0x25, 0x00}, {0x2001, 0x08, 0x7A}});
  file(8, {0, "LATE", "COM", 0, 128, {}}, lateUnits);
  return bytes;
}

// The units from `first` on, `count` of them.
std::vector<int> UnitRun(int first, int count) {
  std::vector<int> units;
  for (int unit = first; unit < first + count; ++unit) units.push_back(unit);
  return units;
}

class CliJsonTest : public testing::Test {
 protected:
  CommandResult Cli(std::vector<std::string> args) const { return testing_support::RunCli(oracle_, std::move(args)); }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string path = scratch_.File(name);
    WriteWholeFile(path, bytes);
    return path;
  }

  testing_support::CpmOracle oracle_;
  testing_support::ScratchDir scratch_;
};

// The line of a disk C128Disk builds, at `image` in layout `format` with
// `unitCount` units of `unitSize` bytes and `entries` directory entries
// (nine of them taken), labelled `label`, its first stamp named `first`,
// its 16 KB file in units `late` ("7,8,...").
std::string C128Line(const std::string& image, const std::string& format, int unitSize, int unitCount, int entries,
                     const std::string& label, const std::string& first, const std::string& late, int used) {
  return R"({"image":")" + image + R"(","format":")" + format + R"(","unitSize":)" + std::to_string(unitSize) +
         R"(,"unitCount":)" + std::to_string(unitCount) + R"(,"label":")" + label +
         R"(","files":[)"
         R"({"user":0,"name":"LATE.COM","size":16384,"records":128,"units":[)" +
         late +
         R"(],"readOnly":false,"system":false,"archived":false},)"
         R"({"user":0,"name":"SECRET.TXT","size":3072,"records":24,"units":[2,3,4],"readOnly":false,"system":false,)"
         R"("archived":false,")" +
         first +
         R"(":"2026-12-22T09:21","updated":"2026-12-23T23:59","password":"read"},)"
         R"({"user":3,"name":"NOTES","size":128,"records":1,"units":[5],"readOnly":false,"system":false,)"
         R"("archived":false,")" +
         first +
         R"(":"2000-06-05T12:00"},)"
         R"({"user":3,"name":"ODD.BIN","size":133,"records":2,"units":[6],"readOnly":false,"system":false,)"
         R"("archived":false,")" +
         first +
         R"(":"2000-06-05","updated":"2000-06-06"}],)"
         R"("passwords":[{"user":0,"name":"SECRET.TXT","protection":"read","slot":2},)"
         R"({"user":9,"name":"GONE","protection":"write","slot":6}],"usedUnits":)" +
         std::to_string(used) + R"(,"freeUnits":)" + std::to_string(unitCount - used) + R"(,"freeKB":)" +
         std::to_string((unitCount - used) * unitSize / 1024) + R"(,"dirEntries":)" + std::to_string(entries) +
         R"(,"freeDirEntries":)" + std::to_string(entries - 9) + R"(,"bootMark":true})" + "\n";
}

TEST_F(CliJsonTest, LsJsonIsPinnedByteForByte) {
  const std::string c64 = Write("c64.d64", C64Disk());
  const std::string c128 = Write("c128.d64", C128Disk(TestLayoutNamed("c128"), "MY DISK", 0x31, UnitRun(7, 16)));
  const std::string c128ds = Write("c128ds.d71", C128Disk(TestLayoutNamed("c128-ds"), "ACCESS", 0x61, UnitRun(7, 16)));
  // Units past 255, in two bytes each; the header in the middle of the
  // image, and the auto-boot flag beside it, read as pieces of their own.
  const std::string d81 = Write("c128.d81", C128Disk(TestLayoutNamed("c128-1581"), "BIG DISK", 0x31, UnitRun(300, 8)));
  const CommandResult run = Cli({"ls", "--json", c64, c128, c128ds, d81});
  ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_EQ(run.Errors, "");
  EXPECT_EQ(
      run.Output,
      R"({"image":")" + c64 +
          R"(","format":"c64","unitSize":1024,"unitCount":134,"files":[)"
          R"({"user":0,"name":"EMPTY","size":0,"records":0,"units":[],"readOnly":false,"system":false,"archived":true},)"
          R"({"user":0,"name":"HELLO.COM","size":1536,"records":12,"units":[2,3],"readOnly":false,"system":false,)"
          R"("archived":false},)"
          R"({"user":5,"name":"BIG.DAT","size":16740,"records":131,"units":[4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,)"
          R"(20],"readOnly":false,"system":false,"archived":false},)"
          R"({"user":15,"name":"RO.TXT","size":128,"records":1,"units":[21],"readOnly":true,"system":true,)"
          R"("archived":false}],"usedUnits":20,"freeUnits":114,"freeKB":114,"dirEntries":64,"freeDirEntries":59,)"
          R"("bootMark":false})"
          "\n" +
          C128Line(c128, "c128", 1024, 168, 64, "MY DISK", "created", "7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22",
                   21) +
          C128Line(c128ds, "c128-ds", 2048, 168, 128, "ACCESS", "accessed",
                   "7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22", 21) +
          C128Line(d81, "c128-1581", 2048, 395, 128, "BIG DISK", "created", "300,301,302,303,304,305,306,307", 13));
}

// A path or a label need not be UTF-8: each ill-formed piece of it (a byte
// that begins no character, or the start of a character cut short by the
// byte that follows or by the end) becomes one U+FFFD, and the byte that
// cut it short is read again. Well-formed characters beyond ASCII stay as
// they are; quotes, backslashes and control characters are escaped.
TEST_F(CliJsonTest, BytesThatAreNotUtf8AreEachShownAsAReplacementCharacter) {
  const std::string path = Write("bad\xFF\xC3(\xE2\x82\xE2\x82\xAC.d64", C64Disk());
  const std::string label =
      "\xC4"
      "B\xE0\x80\xC3\xA9\xF0\x9F";
  const std::string c128 =
      Write("quote\"back\\slash\ttab.d64", C128Disk(TestLayoutNamed("c128"), label, 0x31, UnitRun(7, 16)));
  const CommandResult run = Cli({"ls", "--json", path, c128});
  ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
  const std::string replacement = "\xEF\xBF\xBD";
  const std::vector<std::string> lines = testing_support::Lines(run.Output);
  ASSERT_EQ(lines.size(), 2u) << run.Output;
  EXPECT_EQ(lines[0].substr(0, lines[0].find(",\"format\"")), "{\"image\":\"" + scratch_.Path() + "/bad" + replacement +
                                                                  replacement + "(" + replacement +
                                                                  "\xE2\x82\xAC.d64\"");
  EXPECT_EQ(lines[1].substr(0, lines[1].find(",\"files\"")),
            "{\"image\":\"" + scratch_.Path() +
                R"(/quote\"back\\slash\ttab.d64","format":"c128","unitSize":1024,)"
                R"("unitCount":168,"label":")" +
                replacement + "B" + replacement + replacement + "\xC3\xA9" + replacement + "\"");
}

// The writer's own escapes, one string at a time. RapidJSON writes the hex
// digits of \\u escapes in upper case; the value is the same to any reader.
TEST(JsonWriterTest, EscapesWhatJsonMustAndWritesTheRestAsItStands) {
  struct Case {
    std::string Text;
    std::string Json;
  } const cases[] = {
      {"NAME.TYP", R"("NAME.TYP")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1B[2J\x1F", 7), R"("\u0000\u0001\u001B[2J\u001F")"},
      {"\x7F", "\"\x7F\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"\xFF\"", "\"\xEF\xBF\xBD\\\"\""},
      {"", R"("")"},
      // Longer than the room the writer's buffer starts with.
      {std::string(5000, 'a') + "\n", "\"" + std::string(5000, 'a') + "\\n\""},
  };
  cli::JsonWriter json;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Json);
    json.Clear();
    json.String(c.Text);
    EXPECT_EQ(json.Text(), c.Json);
  }
  json.Clear();
  json.StartObject();
  json.Key("units");
  json.StartArray();
  json.Int(2);
  json.Int(-1);
  json.Int(std::int64_t{1} << 40);
  json.EndArray();
  json.Key("bootMark");
  json.Bool(false);
  json.EndObject();
  EXPECT_EQ(json.Text(), R"({"units":[2,-1,1099511627776],"bootMark":false})");
}

// The replacement of ill-formed UTF-8 is the one nlohmann-json's
// serializer makes when told to replace: every text of one and two bytes,
// and every text of up to four bytes from those on the edges of Unicode's
// table of well-formed sequences.
TEST(JsonWriterTest, ReplacesIllFormedUtf8AsNlohmannJsonDoes) {
  const auto nlohmann = [](const std::string& text) {
    const std::string dumped = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return dumped.substr(1, dumped.size() - 2);
  };
  std::vector<std::string> texts;
  std::vector<char> all;
  for (int byte = 0x20; byte <= 0xFF; ++byte) {
    if (byte != '"' && byte != '\\') all.push_back(static_cast<char>(byte));
  }
  for (const char a : all) {
    texts.emplace_back(1, a);
    for (const char b : all) texts.push_back({a, b});
  }
  const std::string edges =
      "A\x7F\x80\x8F\x90\x9F\xA0\xBF\xC0\xC1\xC2\xDF\xE0\xE1\xEC\xED\xEE\xEF\xF0\xF1\xF3\xF4\xF5\xFF";
  for (const char a : edges) {
    for (const char b : edges) {
      for (const char c : edges) {
        texts.push_back({a, b, c});
        for (const char d : edges) texts.push_back({a, b, c, d});
      }
    }
  }
  std::string scratch;
  int differing = 0;
  for (const std::string& text : texts) {
    const std::string ours(cli::WellFormedUtf8(text, scratch));
    if (ours == nlohmann(text)) continue;
    if (++differing <= 5) ADD_FAILURE() << testing::PrintToString(text) << " gives " << testing::PrintToString(ours);
  }
  EXPECT_EQ(differing, 0) << "of " << texts.size();
  // Text that is well-formed comes back as it is, without a copy.
  const std::string fine = "disk \xC3\xA9.d64";
  EXPECT_EQ(cli::WellFormedUtf8(fine, scratch).data(), fine.data());
}

}  // namespace
