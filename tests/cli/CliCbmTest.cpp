// morvak-cli on CBM DOS disks, judged by cbmconvert: ls, get, cat and check
// read them on every image shape; copy moves files between them and the
// CP/M disks of every layout, both ways, judged by cbmconvert on the CBM
// side and by cpmtools on the CP/M side.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CbmImage.h"
#include "CbmOracle.h"
#include "CliRun.h"
#include "CpmOracle.h"
#include "ImageBuilder.h"
#include "LayoutParams.h"
#include "TestLayouts.h"
#include "TextHelpers.h"

namespace testing_support {

// A shape by its name in the tests' messages.
void PrintTo(const CbmShape& shape, std::ostream* out) { *out << shape.Name; }

}  // namespace testing_support

namespace {

using testing_support::CbmOracle;
using testing_support::CbmShape;
using testing_support::CommandResult;
using testing_support::CpmOracle;
using testing_support::NativeFile;
using testing_support::PatternBytes;
using testing_support::ReadWholeFile;
using testing_support::TestLayout;
using testing_support::TestLayouts;
using testing_support::WriteWholeFile;
using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// PETSCII text as the C64's upper/lower-case set shows it: 0x41-0x5A lower
// case, 0xC1-0xDA capitals, a CR at the end of each line.
const Bytes& PetsciiText() {
  static const Bytes text = [] {
    Bytes bytes = BytesOf("\xC8\xC5LLO, \xD7ORLD!\r");
    for (int line = 0; line < 40; ++line) {
      const Bytes more = BytesOf("LINE " + std::to_string(line) + ": [1+2=3] @ \xC1\xC2\xC3 XYZ.\r");
      bytes.insert(bytes.end(), more.begin(), more.end());
    }
    return bytes;
  }();
  return text;
}

// The same text as a host shows it.
std::string HostText() {
  std::string text = "HEllo, World!\n";
  for (int line = 0; line < 40; ++line) text += "line " + std::to_string(line) + ": [1+2=3] @ ABC xyz.\n";
  return text;
}

// PRG: a load address, then the program; USR: several blocks.
const std::vector<NativeFile>& NativeFiles() {
  static const std::vector<NativeFile> files = {
      {"hello.seq", PetsciiText()},
      {"game.prg", [] {
         Bytes bytes = {0x01, 0x08};
         const Bytes body = PatternBytes(3000, 7);
         bytes.insert(bytes.end(), body.begin(), body.end());
         return bytes;
       }()},
      {"data.usr", PatternBytes(1000, 8)},
  };
  return files;
}

// The shape cbmconvert writes for the drive of `shape`.
const CbmShape& WrittenShape(const CbmShape& shape) {
  for (const CbmShape& written : testing_support::CbmShapes()) {
    if (written.Drive == shape.Drive && testing_support::CbmconvertTakes(written)) return written;
  }
  throw std::invalid_argument("no shape cbmconvert writes for " + shape.Name);
}

std::string SuffixOf(const CbmShape& shape) {
  if (shape.Drive == "1571") return ".d71";
  if (shape.Drive == "1581") return ".d81";
  return ".d64";
}

std::vector<CbmShape> WrittenShapes() {
  std::vector<CbmShape> shapes;
  for (const CbmShape& shape : testing_support::CbmShapes()) {
    if (testing_support::CbmconvertTakes(shape)) shapes.push_back(shape);
  }
  return shapes;
}

std::string ShapeName(const testing::TestParamInfo<CbmShape>& info) {
  std::string name = info.param.Name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// The scratch folder of a cpmtools oracle, in which morvak-cli runs.
class CbmCliTest {
 protected:
  explicit CbmCliTest(const TestLayout& layout) : cpm_(layout) {}

  CommandResult Cli(std::vector<std::string> args) const { return testing_support::RunCli(cpm_, std::move(args)); }
  std::string Path(const std::string& name) const { return scratch_.File(name); }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    WriteWholeFile(Path(name), bytes);
    return Path(name);
  }
  nlohmann::json Listing(const std::string& path) const {
    const CommandResult run = Cli({"ls", "--json", path});
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    return nlohmann::json::parse(run.Output);
  }
  // Every file of the folder with its bytes.
  std::map<std::string, Bytes> Folder(const std::string& folder) const {
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::directory_iterator(Path(folder))) {
      files[entry.path().filename().string()] = ReadWholeFile(entry.path());
    }
    return files;
  }

  CpmOracle cpm_;
  CbmOracle cbm_;
  testing_support::ScratchDir scratch_;
};

class CliCbmReadTest : public testing::TestWithParam<CbmShape>, protected CbmCliTest {
 protected:
  CliCbmReadTest() : CbmCliTest(TestLayouts().front()) {}
};

// What cbmconvert wrote, on every shape (40 tracks and error bytes made
// from its images as the drives' images are): ls lists it as a CBM DOS
// disk, get and cat give every byte, check finds it clean.
TEST_P(CliCbmReadTest, EveryFileReadsAsCbmconvertWroteIt) {
  const CbmShape& shape = GetParam();
  const Bytes image = testing_support::D64AsShape(cbm_.Write(WrittenShape(shape), NativeFiles()), shape);
  const std::string path = Write("disk" + SuffixOf(shape), image);

  const nlohmann::json listing = Listing(path);
  EXPECT_EQ(listing.at("filesystem"), "cbm");
  EXPECT_EQ(listing.at("drive"), shape.Drive);
  EXPECT_EQ(listing.at("name"), "CBMCONVERT   2.0");
  struct Expected {
    std::string Name, Type;
    std::size_t Size;
  } const expected[] = {{"HELLO", "SEQ", PetsciiText().size()}, {"GAME", "PRG", 3002}, {"DATA", "USR", 1000}};
  ASSERT_EQ(listing.at("files").size(), std::size(expected)) << listing.dump();
  int used = 0;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].Name);
    const nlohmann::json& file = listing.at("files")[i];
    EXPECT_EQ(file.at("name"), expected[i].Name);
    EXPECT_EQ(file.at("type"), expected[i].Type);
    EXPECT_EQ(file.at("size"), expected[i].Size);
    EXPECT_EQ(file.at("blocks"), (expected[i].Size + 253) / 254);
    EXPECT_TRUE(file.at("closed"));
    used += file.at("blocks").get<int>();
  }
  EXPECT_EQ(listing.at("blocksFree"), shape.BlocksFree - used);
  const CommandResult text = Cli({"ls", path});
  EXPECT_TRUE(text.Output.starts_with("CBM DOS disk \"CBMCONVERT   2.0\" ")) << text.Output;
  EXPECT_TRUE(text.Output.ends_with("\n" + std::to_string(shape.BlocksFree - used) + " blocks free\n")) << text.Output;

  testing_support::ExpectSilentSuccess(Cli({"get", path, "-d", Path("out")}), "get");
  const std::map<std::string, Bytes> expectedFiles = {
      {"HELLO.SEQ", NativeFiles()[0].Bytes}, {"GAME.PRG", NativeFiles()[1].Bytes}, {"DATA.USR", NativeFiles()[2].Bytes}};
  EXPECT_EQ(Folder("out"), expectedFiles);
  EXPECT_EQ(Cli({"cat", path, "ga*"}).Output, std::string(NativeFiles()[1].Bytes.begin(), NativeFiles()[1].Bytes.end()));
  EXPECT_EQ(Cli({"cat", "-t", path, "HELLO.SEQ"}).Output, HostText());

  const CommandResult check = Cli({"check", path});
  EXPECT_EQ(check.ExitStatus, 0) << check.Output;
  EXPECT_EQ(check.Output, path + ": clean, a CBM DOS disk, 3 files, " + std::to_string(shape.BlocksFree - used) +
                              " blocks free\n");
}

INSTANTIATE_TEST_SUITE_P(Shapes, CliCbmReadTest, testing::ValuesIn(testing_support::CbmShapes()), ShapeName);

// A block of the disk, read from its bytes.
struct Place {
  int Track, Sector;
};

class CliCbmDiskTest : public testing::Test, protected CbmCliTest {
 protected:
  CliCbmDiskTest() : CbmCliTest(testing_support::TestLayoutNamed("c128-ds")) {}

  const CbmShape& D64() const { return testing_support::CbmShapeNamed("d64-35"); }
  std::size_t Offset(Place block) const { return testing_support::CbmBlockOffset(D64(), block.Track, block.Sector); }
};

// Damage in a chain or the BAM: check names it and exits 1; a file whose
// chain breaks off is given out as far as it goes, with exit 1, and copy
// refuses it; a file whose blocks the BAM gives away is whole still.
TEST_F(CliCbmDiskTest, CheckFindsDamageAndAFileNotWholeIsSaidToBeSo) {
  const Bytes sound = cbm_.Write(D64(), NativeFiles());
  const nlohmann::json files = Listing(Write("sound.d64", sound)).at("files");
  const Place game{files[1].at("track").get<int>(), files[1].at("sector").get<int>()};
  const Place second{sound[Offset(game)], sound[Offset(game) + 1]};
  // Track 19's entry in the BAM: its free count, then a bit a sector.
  const std::size_t bits = Offset({18, 0}) + 4 + 4 * static_cast<std::size_t>(game.Track - 1) + 1;
  const std::size_t link = Offset(second);
  struct Case {
    const char* What;
    std::vector<std::pair<std::size_t, std::uint8_t>> Changes;
    std::string Finding;
    bool Whole;
  } const cases[] = {
      {"a link outside the disk", {{link, 99}}, "which the disk does not have", false},
      {"a link back into the chain",
       {{link, static_cast<std::uint8_t>(game.Track)}, {link + 1, static_cast<std::uint8_t>(game.Sector)}},
       "back to its own block",
       false},
      {"the BAM gives the first block away",
       {{bits + static_cast<std::size_t>(game.Sector / 8),
         static_cast<std::uint8_t>(sound[bits + static_cast<std::size_t>(game.Sector / 8)] | (1 << (game.Sector % 8)))}},
       "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Bytes damaged = sound;
    for (const auto& [at, value] : c.Changes) damaged[at] = value;
    const std::string path = Write("damaged.d64", damaged);
    const CommandResult check = Cli({"check", path});
    EXPECT_EQ(check.ExitStatus, 1) << check.Output;
    EXPECT_NE(check.Output.find(c.Finding), std::string::npos) << check.Output;
    EXPECT_EQ(check.Output.find("clean"), std::string::npos) << check.Output;
    EXPECT_EQ(Cli({"ls", path}).ExitStatus, 0);

    std::filesystem::remove_all(Path("out"));
    const CommandResult get = Cli({"get", path, "game", "-d", Path("out")});
    EXPECT_EQ(get.ExitStatus, c.Whole ? 0 : 1) << get.Errors;
    EXPECT_EQ(get.Errors.find("written as the image holds it") != std::string::npos, !c.Whole) << get.Errors;
    const Bytes got = ReadWholeFile(Path("out/GAME.PRG"));
    const Bytes& original = NativeFiles()[1].Bytes;
    ASSERT_LE(got.size(), original.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), original.begin()));
    EXPECT_EQ(got.size() == original.size(), c.Whole);

    const std::string cpm = Write("cpm.d71", cpm_.MakeImage({}));
    const Bytes before = ReadWholeFile(cpm);
    const CommandResult copy = Cli({"copy", path, "game", cpm});
    EXPECT_EQ(copy.ExitStatus, c.Whole ? 0 : 1) << copy.Errors;
    if (!c.Whole) {
      EXPECT_EQ(ReadWholeFile(cpm), before);
    }
    // Nothing is written onto a disk whose BAM or chains are damaged.
    const Bytes damagedBefore = ReadWholeFile(path);
    const CommandResult onto = Cli({"copy", cpm, path});
    EXPECT_EQ(ReadWholeFile(path), damagedBefore);
    if (c.Whole) {
      EXPECT_EQ(onto.ExitStatus, 1);
      EXPECT_NE(onto.Errors.find("not changed: check finds the damage above"), std::string::npos) << onto.Errors;
    }
  }
}

// get names each host file NAME.TYPE: "/" and characters without a shown
// counterpart as "_", a second file of one host name numbered, and says so.
TEST_F(CliCbmDiskTest, GetGivesEveryFileAHostSafeNameAndSaysWhereItDiffers) {
  Bytes image = cbm_.Write(D64(), {{"one.prg", PatternBytes(10, 1)}, {"two.prg", PatternBytes(20, 2)},
                                   {"three.seq", PatternBytes(30, 3)}});
  const std::size_t directory = testing_support::CbmBlockOffset(D64(), 18, 1);
  const auto rename = [&](int entry, const Bytes& name) {
    const std::size_t at = directory + static_cast<std::size_t>(entry) * 32 + 5;
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(at), 16, 0xA0);
    std::copy(name.begin(), name.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
  };
  rename(0, BytesOf("A/B"));
  rename(1, {'A', 0x01, 'B'});
  rename(2, BytesOf("A/B"));
  const std::string path = Write("names.d64", image);
  const CommandResult get = Cli({"get", path, "-d", Path("out")});
  EXPECT_EQ(get.ExitStatus, 0) << get.Errors;
  const std::map<std::string, Bytes> expected = {
      {"A_B.PRG", PatternBytes(10, 1)}, {"A_B_2.PRG", PatternBytes(20, 2)}, {"A_B.SEQ", PatternBytes(30, 3)}};
  EXPECT_EQ(Folder("out"), expected);
  EXPECT_EQ(get.Errors, "morvak-cli: " + path + ": \"A/B\" PRG written as A_B.PRG\n" + "morvak-cli: " + path +
                            ": \"A?B\" PRG written as A_B_2.PRG\n" + "morvak-cli: " + path +
                            ": \"A/B\" SEQ written as A_B.SEQ\n");
}

// A folder of CBM DOS and CP/M images lists each as what it is, in text and
// in JSON.
TEST_F(CliCbmDiskTest, ALsOfMixedImagesListsEachForWhatItIs) {
  const std::string c64 = Write("c64.d64", cbm_.Write(D64(), NativeFiles()));
  const std::string cpm = Write("cpm.d71", cpm_.MakeImage({{"a.txt", PatternBytes(500, 1)}}));
  const std::string d81 =
      Write("c81.d81", cbm_.Write(testing_support::CbmShapeNamed("d81"), {{"x.prg", PatternBytes(100, 2)}}));
  const CommandResult json = Cli({"ls", "--json", c64, cpm, d81});
  ASSERT_EQ(json.ExitStatus, 0) << json.Errors;
  const std::vector<std::string> lines = testing_support::Lines(json.Output);
  ASSERT_EQ(lines.size(), 3u) << json.Output;
  const nlohmann::json first = nlohmann::json::parse(lines[0]);
  const nlohmann::json second = nlohmann::json::parse(lines[1]);
  const nlohmann::json third = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(first.at("filesystem"), "cbm");
  EXPECT_EQ(first.at("files").size(), 3u);
  EXPECT_FALSE(second.contains("filesystem"));
  EXPECT_EQ(second.at("format"), "c128-ds");
  EXPECT_EQ(second.at("files")[0].at("name"), "A.TXT");
  EXPECT_EQ(third.at("filesystem"), "cbm");
  EXPECT_EQ(third.at("drive"), "1581");

  const CommandResult text = Cli({"ls", c64, cpm, d81});
  ASSERT_EQ(text.ExitStatus, 0) << text.Errors;
  EXPECT_EQ(text.Output,
            c64 + ":\nCBM DOS disk \"CBMCONVERT   2.0\" 98 2A (1541)\n" + "HELLO             SEQ      5     1124\n" +
                "GAME              PRG     12     3002\n" + "DATA              USR      4     1000\n" +
                "643 blocks free\n\n" + cpm + ":\nA.TXT" +
                std::string(16, ' ') + "500\n\n" + d81 + ":\nCBM DOS disk \"CBMCONVERT   2.0\" 98 3D (1581)\n" +
                "X                 PRG      1      100\n" + "3159 blocks free\n");
}

// Files across, both ways, on every CBM DOS drive and every CP/M layout:
// exact bytes by default (a PRG file's load address first), text converted
// with -t, cpmtools reading the CP/M side and cbmconvert the CBM side; and
// the BAM copy wrote keeps its files safe from cbmconvert's own writes.
class CliCopyAcrossTest : public testing::TestWithParam<std::tuple<CbmShape, TestLayout>>, protected CbmCliTest {
 protected:
  CliCopyAcrossTest() : CbmCliTest(std::get<1>(GetParam())) {}
};

TEST_P(CliCopyAcrossTest, FilesGoAcrossAndBackAsBothOraclesReadThem) {
  const CbmShape& shape = std::get<0>(GetParam());
  const std::string cbm = Write("cbm" + SuffixOf(shape), cbm_.Write(shape, NativeFiles()));
  const std::string cpm = Write("cpm" + cpm_.Layout().Suffix, cpm_.MakeImage({{"keep.txt", PatternBytes(900, 9)}}));
  const Bytes cbmBefore = ReadWholeFile(cbm);

  // CBM to CP/M: every file exact, then the text converted under a name of its own.
  testing_support::ExpectSilentSuccess(Cli({"copy", cbm, cpm}), "copy");
  testing_support::ExpectSilentSuccess(Cli({"copy", "-t", cbm, "hello", "--as", "HELLO.TXT", cpm}), "copy -t");
  EXPECT_EQ(ReadWholeFile(cbm), cbmBefore);
  const Bytes onCpm = ReadWholeFile(cpm);
  EXPECT_EQ(cpm_.ReadFile(onCpm, "HELLO.SEQ"), PetsciiText());
  EXPECT_EQ(cpm_.ReadFile(onCpm, "GAME.PRG"), NativeFiles()[1].Bytes);
  EXPECT_EQ(cpm_.ReadFile(onCpm, "DATA.USR"), NativeFiles()[2].Bytes);
  EXPECT_EQ(cpm_.ReadFile(onCpm, "KEEP.TXT"), PatternBytes(900, 9));
  // CP/M's own text form: CR LF, a ^Z after the last line, the record filled.
  const Bytes cpmText = cpm_.ReadFile(onCpm, "HELLO.TXT");
  ASSERT_EQ(cpmText.size() % 128, 0u);
  std::string crlf;
  for (const char c : HostText()) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(std::string(cpmText.begin(), cpmText.begin() + static_cast<std::ptrdiff_t>(crlf.size())), crlf);
  EXPECT_TRUE(std::all_of(cpmText.begin() + static_cast<std::ptrdiff_t>(crlf.size()), cpmText.end(),
                          [](std::uint8_t c) { return c == 0x1A; }));
  const Bytes asText = cpm_.ReadFile(onCpm, "HELLO.TXT", 0, true);
  EXPECT_EQ(std::string(asText.begin(), asText.end()), HostText());
  const testing_support::FsckResult fsck = cpm_.Fsck(onCpm);
  EXPECT_EQ(fsck.Output.find("Error"), std::string::npos) << fsck.Output;

  // And back: the text to the same bytes, a PRG file as it went.
  testing_support::ExpectSilentSuccess(Cli({"copy", "-t", cpm, "HELLO.TXT", "--as", "back", cbm}), "back -t");
  testing_support::ExpectSilentSuccess(Cli({"copy", cpm, "GAME.PRG", "--as", "GAME2", cbm}), "back");
  testing_support::ExpectSilentSuccess(Cli({"copy", cpm, "KEEP.TXT", "--type", "usr", cbm}), "back --type");
  std::map<std::string, Bytes> expected = {{"hello.seq", PetsciiText()},
                                           {"game.prg", NativeFiles()[1].Bytes},
                                           {"data.usr", NativeFiles()[2].Bytes},
                                           {"back.seq", PetsciiText()},
                                           {"game2.prg", NativeFiles()[1].Bytes},
                                           {"keep.txt.usr", PatternBytes(900, 9)}};
  const Bytes written = ReadWholeFile(cbm);
  EXPECT_EQ(cbm_.Extract(written), expected);
  EXPECT_EQ(Cli({"check", cbm}).ExitStatus, 0);

  // cbmconvert writes more files onto the disk copy wrote: every file of
  // both is whole.
  const Bytes more = PatternBytes(30 * 254, 11);
  const Bytes after = cbm_.Write(shape, {{"more.prg", more}}, written);
  expected["more.prg"] = more;
  EXPECT_EQ(cbm_.Extract(after), expected);
  const CommandResult check = Cli({"check", Write("after" + SuffixOf(shape), after)});
  EXPECT_EQ(check.ExitStatus, 0) << check.Output;
}

std::string AcrossName(const testing::TestParamInfo<std::tuple<CbmShape, TestLayout>>& info) {
  std::string shape = std::get<0>(info.param).Name;
  std::replace(shape.begin(), shape.end(), '-', '_');
  return shape + "_and_" + std::get<1>(info.param).TestName;
}

INSTANTIATE_TEST_SUITE_P(Pairs, CliCopyAcrossTest,
                         testing::Combine(testing::ValuesIn(WrittenShapes()), testing::ValuesIn(TestLayouts())),
                         AcrossName);

// What copy across refuses, and what it says of characters without a
// counterpart; a refused copy changes nothing.
TEST_F(CliCbmDiskTest, CopyAcrossRefusesWhatItCannotMakeWholeAndNamesWhatHasNoCounterpart) {
  const std::string cbm = Write("cbm.d64", cbm_.Write(D64(), {{"a-b.prg", PatternBytes(10, 1)},
                                                              {"ab.prg", PatternBytes(20, 2)},
                                                              {"read me.txt.seq", BytesOf("X\r")}}));
  const std::string other = Write("other.d64", cbm_.Write(D64(), {{"z.prg", PatternBytes(5, 3)}}));
  const std::string cpm = Write("cpm.d71", cpm_.MakeImage({{"hello.seq", BytesOf("TAKEN")},
                                                           {"odd.txt", BytesOf("a{b}c~d\r\nline\r\n\x1A")}}));
  struct Case {
    std::vector<std::string> Args;
    int Status;
    std::string Says;
  } const refusals[] = {
      {{"copy", cbm, cpm}, 1, "\"A-B\" PRG and \"AB\" PRG would both be 0:AB.PRG (--as names one file)"},
      {{"copy", cbm, "a*", "--as", "X.PRG", cpm}, 1, "--as names one file, and the patterns select 2"},
      {{"copy", cbm, "ab", "--as", "NO GOOD", cpm}, 1, "\"NO GOOD\" is not a name put takes"},
      {{"copy", cbm, "ab", "--type", "SEQ", cpm}, 2, "--type gives the type of the files a CBM DOS disk gets"},
      {{"copy", cbm, "nothing*", cpm}, 1, "no file matches \"nothing*\""},
      {{"copy", cpm, "HELLO.SEQ", "--as", "A-B", cbm}, 1, "a file \"A-B\" is there"},
      {{"copy", cpm, "HELLO.SEQ", "-u", "3", cbm}, 2, "a CBM DOS disk has no user areas"},
      {{"copy", cpm, "HELLO.SEQ", "--as", "A:B", cbm}, 1, "is no CBM DOS name"},
      {{"copy", cbm, other}, 1, "copy goes between a CBM DOS disk and a CP/M disk"},
      {{"copy", "-t", cpm, Write("cpm2.d71", cpm_.MakeImage({}))}, 2, "-t: for a copy between"},
  };
  const Bytes cbmBefore = ReadWholeFile(cbm);
  const Bytes cpmBefore = ReadWholeFile(cpm);
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.Says);
    const CommandResult run = Cli(c.Args);
    EXPECT_EQ(run.ExitStatus, c.Status) << run.Errors;
    EXPECT_NE(run.Errors.find(c.Says), std::string::npos) << run.Errors;
    EXPECT_EQ(ReadWholeFile(cbm), cbmBefore);
    EXPECT_EQ(ReadWholeFile(cpm), cpmBefore);
  }

  // A CBM name keeps its letters and digits and takes the type after its dot.
  testing_support::ExpectSilentSuccess(Cli({"copy", cbm, "read*", cpm}), "copy");
  EXPECT_EQ(cpm_.ReadFile(ReadWholeFile(cpm), "README.TXT"), BytesOf("X\r"));

  // ASCII's { } ~ have no counterpart: named, the first few, with a count;
  // the copy goes ahead with "?" for them. The upper-case/graphics set has
  // no lower case: its capitals stand in, and are named too.
  struct Text {
    std::vector<std::string> Charset;
    std::string Name;
    Bytes Petscii;
    std::string Says;
  } const texts[] = {
      {{}, "ODD1", BytesOf("A?B?C?D\rLINE\r"),
       "0:ODD.TXT: 3 characters have no counterpart and became \"?\": 0x7B at byte 1, 0x7D at byte 3 and 0x7E at "
       "byte 5"},
      {{"--charset", "graphics"}, "ODD2", BytesOf("A?B?C?D\rLINE\r"),
       "0:ODD.TXT: 11 characters have no counterpart and became \"?\" (a lower-case letter its capital): 0x61 at "
       "byte 0, 0x7B at byte 1, 0x62 at byte 2, 0x7D at byte 3 and 0x63 at byte 4 and more"},
  };
  std::map<std::string, Bytes> expected = testing_support::CbmOracle().Extract(cbmBefore);
  for (const Text& t : texts) {
    SCOPED_TRACE(t.Name);
    std::vector<std::string> args = {"copy", "-t", cpm, "ODD.TXT", "--as", t.Name, cbm};
    args.insert(args.end(), t.Charset.begin(), t.Charset.end());
    const CommandResult run = Cli(args);
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "morvak-cli: " + cpm + ": " + t.Says + "\n");
    std::string name = t.Name;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    expected[name + ".seq"] = t.Petscii;
  }
  // The upper/lower-case set's "line" is 0x4C 0x49 0x4E 0x45: the same
  // codes as the graphics set's "LINE".
  EXPECT_EQ(cbm_.Extract(ReadWholeFile(cbm)), expected);
}

}  // namespace
