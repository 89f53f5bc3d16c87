// The real morvak-cli, run as a process over images that cpmtools wrote:
// what it lists, writes and checks must be what cpmls, cpmcp and fsck.cpm
// say; bad input fails with a clear message and changes nothing; standard
// output holds only the data asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "CliRun.h"
#include "CpmOracle.h"
#include "ImageBuilder.h"
#include "TextHelpers.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CommandResult;
using testing_support::Entry;
using testing_support::HostFileSpec;
using testing_support::ImageBuilder;
using testing_support::Lines;
using testing_support::Lower;
using testing_support::PatternBytes;
using testing_support::ReadWholeFile;
using testing_support::Text;
using testing_support::WriteWholeFile;
using Bytes = std::vector<std::uint8_t>;

// Several user areas, a file of 0 bytes, sizes that end inside a record,
// files over 16 KB, the same name in two user areas, text with CR LF and
// an end mark, a name without a type.
const std::vector<HostFileSpec>& StandardFiles() {
  static const std::vector<HostFileSpec> files = {
      {"hello.com", PatternBytes(1536, 1)},
      {"empty.com", {}},
      {"part.txt", PatternBytes(300, 2)},
      {"big.dat", PatternBytes(40000, 3)},
      {"text.txt", Text("line one\r\nline two\r\n\r\nlast\x1A"
                        "after the end\r\n")},
      {"big.dat", PatternBytes(20000, 4), 5},
      {"notes.txt", Text("a\r\n\r\nb\r\n"), 5},
      {"x", PatternBytes(128, 5), 15},
  };
  return files;
}

// 98 + 36 units: every one of the 134.
const std::vector<HostFileSpec>& FullDiskFiles() {
  static const std::vector<HostFileSpec> files = {{"a.dat", PatternBytes(100000, 6)},
                                                  {"b.dat", PatternBytes(36864, 7), 3}};
  return files;
}

class CliTest : public testing::Test {
 protected:
  CommandResult Cli(std::vector<std::string> args) const { return testing_support::RunCli(oracle_, std::move(args)); }
  std::string Path(const std::string& name) const { return scratch_.File(name); }
  // Writes the D64 that cpmtools makes of `files` and returns its path.
  std::string Image(const std::string& name, const std::vector<HostFileSpec>& files) {
    const Bytes d64 = oracle_.MakeD64(files);
    WriteWholeFile(Path(name), d64);
    return Path(name);
  }
  // Every file under the scratch folder with its bytes.
  std::map<std::string, Bytes> Tree() const {
    std::map<std::string, Bytes> tree;
    for (const auto& entry : fs::recursive_directory_iterator(scratch_.Path())) {
      const std::string name = fs::relative(entry.path(), scratch_.Path()).string();
      tree[name + (entry.is_directory() ? "/" : "")] = entry.is_regular_file() ? ReadWholeFile(entry.path()) : Bytes{};
    }
    return tree;
  }
  std::map<std::string, Bytes> TreeOf(const std::string& folder) const {
    std::map<std::string, Bytes> tree;
    for (const auto& entry : fs::recursive_directory_iterator(Path(folder))) {
      const std::string name = fs::relative(entry.path(), Path(folder)).string();
      tree[name + (entry.is_directory() ? "/" : "")] = entry.is_regular_file() ? ReadWholeFile(entry.path()) : Bytes{};
    }
    return tree;
  }

  testing_support::CpmOracle oracle_;
  testing_support::ScratchDir scratch_;
};

TEST_F(CliTest, LsJsonListsWhatCpmlsListsWithTheSizesOfCpmtools) {
  const std::vector<std::pair<std::string, std::vector<HostFileSpec>>> images = {
      {"standard.d64", StandardFiles()}, {"full.d64", FullDiskFiles()}, {"empty.d64", {}}};
  for (const auto& [name, files] : images) {
    SCOPED_TRACE(name);
    const std::string path = Image(name, files);
    const Bytes d64 = ReadWholeFile(path);
    const CommandResult run = Cli({"ls", "--json", path});
    ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "");
    ASSERT_EQ(Lines(run.Output).size(), 1u) << run.Output;
    const nlohmann::json listing = nlohmann::json::parse(run.Output);

    std::vector<testing_support::CpmSizedFile> ours;
    std::map<std::tuple<int, std::string>, int> records;
    for (const auto& file : listing.at("files")) {
      ours.push_back({file.at("user"), Lower(file.at("name")), file.at("size")});
      records[{file.at("user").get<int>(), file.at("name").get<std::string>()}] = file.at("records");
      const std::int64_t size = file.at("size");
      EXPECT_EQ(file.at("units").size(), static_cast<std::size_t>((size + 1023) / 1024));
      EXPECT_FALSE(file.at("readOnly") || file.at("system") || file.at("archived"));
    }
    std::vector<testing_support::CpmSizedFile> theirs = oracle_.ListSizes(d64);
    const auto order = [](const auto& a, const auto& b) { return std::tie(a.User, a.Name) < std::tie(b.User, b.Name); };
    std::sort(theirs.begin(), theirs.end(), order);
    EXPECT_TRUE(std::is_sorted(ours.begin(), ours.end(), order));
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(ours.size(), files.size());
    // On a sound file the record count is the size in records, the last one begun.
    for (const auto& listed : theirs) {
      std::string name = listed.Name;
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
      EXPECT_EQ((records[{listed.User, name}]), (listed.Size + 127) / 128) << name;
    }

    const testing_support::FsckResult fsck = oracle_.Fsck(d64);
    EXPECT_EQ(listing.at("usedUnits"), fsck.UsedBlocks - 2);
    EXPECT_EQ(listing.at("freeUnits"), 134 - (fsck.UsedBlocks - 2));
    EXPECT_EQ(listing.at("bootMark"), true);
    EXPECT_EQ(listing.at("image"), path);
  }
}

// A listing reads only the start of an image file and asks the system for
// its size; a pipe, whose size the system cannot tell, is read whole and
// lists the same.
TEST_F(CliTest, LsListsAnImageFromAPipeAsFromItsFile) {
  const std::string path = Image("standard.d64", StandardFiles());
  const CommandResult direct = Cli({"ls", "--json", path});
  const CommandResult piped =
      oracle_.RunSplit({"sh", "-c", "cat \"$1\" | \"$0\" ls --json /dev/stdin", MORVAK_CLI, path});
  ASSERT_EQ(piped.ExitStatus, 0) << piped.Errors;
  nlohmann::json fromFile = nlohmann::json::parse(direct.Output);
  nlohmann::json fromPipe = nlohmann::json::parse(piped.Output);
  EXPECT_EQ(fromPipe.at("image"), "/dev/stdin");
  fromFile.erase("image");
  fromPipe.erase("image");
  EXPECT_EQ(fromPipe, fromFile);
  EXPECT_EQ(fromPipe.at("files").size(), StandardFiles().size());

  const CommandResult cut =
      oracle_.RunSplit({"sh", "-c", "head -c 20000 \"$1\" | \"$0\" ls /dev/stdin", MORVAK_CLI, path});
  EXPECT_EQ(cut.ExitStatus, 1);
  EXPECT_EQ(cut.Errors,
            "morvak-cli: /dev/stdin: not a D64 or D71 image: 20000 bytes, where a D64 image has 174848, 175531, "
            "196608 or 197376 bytes and a D71 image 349696 or 351062 bytes\n");
}

TEST_F(CliTest, LsGoesOnPastAnImageThatFailsAndSaysSoOnStandardError) {
  const std::string a = Image("a.d64", {{"one.txt", PatternBytes(10, 1)}});
  const std::string b = Image("b.d64", {{"two.txt", PatternBytes(20, 2), 4}});
  const CommandResult run = Cli({"ls", "--json", a, Path("none.d64"), b});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Errors, "morvak-cli: " + Path("none.d64") + ": Cannot open \"" + Path("none.d64") +
                            "\": No such file or directory\n");
  const std::vector<std::string> lines = Lines(run.Output);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(lines[0]).at("files").at(0).at("name"), "ONE.TXT");
  EXPECT_EQ(nlohmann::json::parse(lines[1]).at("files").at(0).at("user"), 4);
  // The keys in the order the listing documents them.
  EXPECT_EQ(lines[0].substr(0, 10), "{\"image\":\"");
  EXPECT_NE(lines[0].find("\"usedUnits\":1,\"freeUnits\":133,\"bootMark\":true}"), std::string::npos) << lines[0];
}

TEST_F(CliTest, LsShowsNamesSizesAndInTheLongFormEverythingElse) {
  ImageBuilder builder;
  builder.SetEntry(0, {0, "HELLO", "COM", 0, 12, {2, 3}});
  builder.SetEntry(1, {5, "BIG", "DAT", 0, 128, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}});
  builder.SetEntry(2, {5, "BIG", "DAT", 1, 3, {20}, 0, 100});
  image::DirEntryBytes flagged = Entry{15, "A\x1B[2J", "", 0, 1, {21}}.Encode();
  flagged.Edit().Set(image::Attribute::ReadOnly, true).Set(image::Attribute::Archived, true);
  builder.SetRawEntry(3, {flagged.Bytes.begin(), flagged.Bytes.end()});
  const std::string path = builder.WriteTo(Path("disk.d64"));
  const std::string bare = builder.ClearBootMark().WriteTo(Path("data.d64"));

  const CommandResult plain = Cli({"ls", path});
  EXPECT_EQ(plain.ExitStatus, 0);
  EXPECT_EQ(plain.Output,
            "HELLO.COM           1536\n"
            "5:BIG.DAT          16740\n"
            "15:A?[2J             128\n");
  EXPECT_EQ(plain.Errors, "");

  const CommandResult long_ = Cli({"ls", "-l", path, bare});
  EXPECT_EQ(long_.ExitStatus, 0);
  EXPECT_EQ(long_.Output, path +
                              ":\n"
                              "Format c64, 134 units of 1024 bytes\n"
                              "User  Name              Size    Recs  Units  Attr\n"
                              "   0  HELLO.COM         1536      12      2  ---\n"
                              "   5  BIG.DAT          16740     131     17  ---\n"
                              "  15  A?[2J              128       1      1  R-A\n"
                              "20 units used, 114 free; boot mark present\n"
                              "\n" +
                              bare +
                              ":\n"
                              "Format c64, 134 units of 1024 bytes\n"
                              "User  Name              Size    Recs  Units  Attr\n"
                              "   0  HELLO.COM         1536      12      2  ---\n"
                              "   5  BIG.DAT          16740     131     17  ---\n"
                              "  15  A?[2J              128       1      1  R-A\n"
                              "20 units used, 114 free; no boot mark\n");
}

TEST_F(CliTest, GetWritesEveryFileAsCpmcpCopiesItUserNIntoItsOwnFolder) {
  for (const auto& files : {StandardFiles(), FullDiskFiles()}) {
    const std::string path = Image("disk.d64", files);
    const Bytes d64 = ReadWholeFile(path);
    fs::remove_all(Path("out"));
    const CommandResult run = Cli({"get", path, "-d", Path("out")});
    ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(run.Errors, "");

    std::map<std::string, Bytes> expected;
    for (const HostFileSpec& file : files) {
      std::string name = file.Name;
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
      if (file.User != 0) expected[std::to_string(file.User) + "/"] = {};
      expected[(file.User == 0 ? "" : std::to_string(file.User) + "/") + name] =
          oracle_.ReadFile(d64, file.Name, file.User);
      EXPECT_EQ(oracle_.ReadFile(d64, file.Name, file.User), file.Bytes) << file.Name;
    }
    EXPECT_EQ(TreeOf("out"), expected);
  }
}

TEST_F(CliTest, GetAndCatInTextModeWriteWhatCpmcpDoesInTextMode) {
  const std::string path = Image("disk.d64", StandardFiles());
  const Bytes d64 = ReadWholeFile(path);
  const CommandResult run = Cli({"get", "-t", path, "-d", Path("out"), "text.txt", "5:NOTES.TXT"});
  ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_EQ(TreeOf("out"), (std::map<std::string, Bytes>{{"TEXT.TXT", oracle_.ReadFile(d64, "text.txt", 0, true)},
                                                         {"NOTES.TXT", oracle_.ReadFile(d64, "notes.txt", 5, true)}}));
  EXPECT_EQ(ReadWholeFile(Path("out/TEXT.TXT")), Text("line one\nline two\n\nlast"));

  const CommandResult cat = Cli({"cat", "-t", path, "5:notes.txt"});
  EXPECT_EQ(cat.ExitStatus, 0);
  EXPECT_EQ(Text(cat.Output), oracle_.ReadFile(d64, "notes.txt", 5, true));
  const CommandResult binary = Cli({"cat", path, "5:big.dat"});
  EXPECT_EQ(binary.ExitStatus, 0);
  EXPECT_EQ(Text(binary.Output), oracle_.ReadFile(d64, "big.dat", 5));
  EXPECT_EQ(binary.Errors, "");
}

TEST_F(CliTest, GetWithPatternsWritesTheSelectedFilesIntoTheFolderItself) {
  const std::string path = Image("disk.d64", StandardFiles());
  const CommandResult run = Cli({"get", path, "-d", Path("out"), "5:*.dat", "hello.*", "15:x", "HELLO.COM"});
  ASSERT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_EQ(TreeOf("out"), (std::map<std::string, Bytes>{{"BIG.DAT", PatternBytes(20000, 4)},
                                                         {"HELLO.COM", PatternBytes(1536, 1)},
                                                         {"X", PatternBytes(128, 5)}}));
}

TEST_F(CliTest, GetReplacesAHostFileOnlyWithForce) {
  const std::string path = Image("disk.d64", StandardFiles());
  fs::create_directories(Path("out"));
  WriteWholeFile(Path("out/HELLO.COM"), Text("old"));
  const CommandResult refused = Cli({"get", path, "-d", Path("out"), "*.COM"});
  EXPECT_EQ(refused.ExitStatus, 1);
  EXPECT_EQ(refused.Errors, "morvak-cli: " + path + ": 0:HELLO.COM: Cannot create \"" + Path("out/HELLO.COM") +
                                "\": File exists (-f replaces it)\n");
  EXPECT_EQ(TreeOf("out"), (std::map<std::string, Bytes>{{"HELLO.COM", Text("old")}, {"EMPTY.COM", {}}}));

  const CommandResult forced = Cli({"get", "-f", path, "-d", Path("out"), "*.COM"});
  EXPECT_EQ(forced.ExitStatus, 0) << forced.Errors;
  EXPECT_EQ(TreeOf("out"), (std::map<std::string, Bytes>{{"HELLO.COM", PatternBytes(1536, 1)}, {"EMPTY.COM", {}}}));
}

// Names the host would read as a path or a folder are refused one by one;
// the other files are written, and nothing lands outside DIR.
TEST_F(CliTest, GetRefusesNamesThatAreNoPlainFileNamesAndWritesTheOthers) {
  ImageBuilder builder;
  const auto raw = [&builder](int slot, std::uint8_t user, const std::string& nameAndType, std::uint8_t unit) {
    image::DirEntryBytes entry = Entry{user, "", "", 0, 1, {unit}}.Encode();
    for (std::size_t i = 0; i < 11; ++i) entry.Bytes[1 + i] = i < nameAndType.size() ? nameAndType[i] : ' ';
    builder.SetRawEntry(slot, {entry.Bytes.begin(), entry.Bytes.end()});
  };
  raw(0, 0, "A/B     TXT", 2);
  raw(1, 0, "..         ", 3);
  raw(2, 0, ".          ", 4);
  raw(3, 0, "A\\B     TXT", 5);
  raw(4, 0, std::string("N\0L     TXT", 11), 6);
  raw(5, 0, "           ", 7);
  raw(6, 0, "OK      TXT", 8);
  raw(7, 2, "..      /  ", 9);
  raw(8, 2, "FINE       ", 10);
  builder.FillUnit(8, 'k').FillUnit(10, 'f');
  const std::string path = builder.WriteTo(Path("disk.d64"));

  const CommandResult run = Cli({"get", path, "-d", Path("out/inner")});
  EXPECT_EQ(run.ExitStatus, 1);
  const std::string prefix = "morvak-cli: " + path + ": ";
  const std::string separates = "\", which separates folders";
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
      Image("disk.d64",
            {{"a.txt", PatternBytes(10, 1), 5}, {"b.txt", PatternBytes(20, 2), 5}, {"c.txt", PatternBytes(30, 3), 6}});
  fs::create_directories(Path("out"));
  fs::create_directories(Path("elsewhere"));
  fs::create_directory_symlink(Path("elsewhere"), Path("out/5"));
  const CommandResult run = Cli({"get", path, "-d", Path("out")});
  EXPECT_EQ(run.ExitStatus, 1);
  const std::string problem = ": Cannot create the folder \"" + Path("out/5") + "\": File exists";
  EXPECT_EQ(Lines(run.Errors), (std::vector<std::string>{"morvak-cli: " + path + ": 5:A.TXT" + problem,
                                                         "morvak-cli: " + path + ": 5:B.TXT" + problem}));
  EXPECT_TRUE(fs::is_empty(Path("elsewhere")));
  EXPECT_EQ(ReadWholeFile(Path("out/6/C.TXT")), PatternBytes(30, 3));
}

TEST_F(CliTest, GetWritesNoTwoFilesOfOneCommandToTheSameHostFile) {
  const std::string path = Image("disk.d64", {{"a.txt", PatternBytes(10, 1)}, {"a.txt", PatternBytes(20, 2), 5}});
  const CommandResult run = Cli({"get", "-f", path, "-d", Path("out"), "0:A.TXT", "5:A.TXT"});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Errors, "morvak-cli: " + path + ": 5:A.TXT: not written: 0:A.TXT goes to " + Path("out/A.TXT") +
                            " in this command\n");
  EXPECT_EQ(TreeOf("out"), (std::map<std::string, Bytes>{{"A.TXT", PatternBytes(10, 1)}}));
}

// Each case fails with exit status 1 and exactly the message given ({} is
// the scratch folder), prints no data, and leaves every file as it was.
TEST_F(CliTest, BadInputFailsWithAClearMessageAndChangesNothing) {
  const std::string disk = Image("disk.d64", StandardFiles());
  Image("one.d64", {{"one.txt", PatternBytes(10, 1)}});
  WriteWholeFile(Path("small.d64"), Bytes(1000, 0xE5));
  WriteWholeFile(Path("afile"), Text("not a folder"));
  fs::create_directory(Path("folder.d64"));
  struct Case {
    std::vector<std::string> Args;
    std::string Errors;
  } const cases[] = {
      {{"ls", "{}/none.d64"}, "morvak-cli: {}/none.d64: Cannot open \"{}/none.d64\": No such file or directory\n"},
      {{"ls", "-l", "{}/folder.d64"}, "morvak-cli: {}/folder.d64: Cannot read \"{}/folder.d64\": Is a directory\n"},
      {{"check", "{}/small.d64"},
       "morvak-cli: {}/small.d64: not a D64 or D71 image: 1000 bytes, where a D64 image has 174848, 175531, 196608 "
       "or 197376 bytes and a D71 image 349696 or 351062 bytes\n"},
      {{"ls", "--json", "{}/small.d64"},
       "morvak-cli: {}/small.d64: not a D64 or D71 image: 1000 bytes, where a D64 image has 174848, 175531, 196608 "
       "or 197376 bytes and a D71 image 349696 or 351062 bytes\n"},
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
  const auto filled = [this](std::string text) {
    for (std::size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, scratch_.Path());
    return text;
  };
  const std::map<std::string, Bytes> before = Tree();
  for (const Case& c : cases) {
    std::vector<std::string> args;
    for (const std::string& arg : c.Args) args.push_back(filled(arg));
    SCOPED_TRACE(args[0] + " " + args[1] + (args.size() > 2 ? " " + args.back() : ""));
    const CommandResult run = Cli(args);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Errors, filled(c.Errors));
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(Tree(), before);
  }
}

TEST_F(CliTest, CheckIsCleanWhereFsckIsCleanAndNamesDamageLineByLine) {
  const std::string standard = Image("standard.d64", StandardFiles());
  const std::string full = Image("full.d64", FullDiskFiles());
  const auto used = [this](const std::string& path) { return oracle_.FsckFile(path).UsedBlocks - 2; };
  ASSERT_EQ(oracle_.FsckFile(standard).Output.find("Error"), std::string::npos);
  ASSERT_EQ(used(full), 134);

  const CommandResult clean = Cli({"check", standard, full});
  EXPECT_EQ(clean.ExitStatus, 0);
  EXPECT_EQ(clean.Output, standard + ": clean, 8 files, " + std::to_string(used(standard)) + " units used\n" + full +
                              ": clean, 2 files, 134 units used\n");
  EXPECT_EQ(clean.Errors, "");

  ImageBuilder builder;
  builder.SetEntry(0, {0, "A", "DAT", 0, 8, {10}});
  builder.SetEntry(1, {0, "B", "DAT", 0, 16, {10, 140}});
  const std::string damaged = builder.WriteTo(Path("damaged.d64"));
  const CommandResult run = Cli({"check", damaged, standard});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Output, damaged + ": entry 1 (0:B.DAT): unit 140 lies outside the data area, units 2 to 135\n" +
                            damaged + ": unit 10 is claimed twice: by entry 0 (0:A.DAT) and entry 1 (0:B.DAT)\n" +
                            standard + ": clean, 8 files, " + std::to_string(used(standard)) + " units used\n");
  EXPECT_EQ(run.Errors, "");
}

// The hex dump read back must give the bytes where the layout puts them.
TEST_F(CliTest, DumpShowsAUnitOrASectorByteForByte) {
  ImageBuilder builder;
  builder.SetEntry(0, {0, "HELLO", "COM", 0, 12, {63, 3}});
  builder.SetUnit(63, PatternBytes(1024, 9));                                        // split over tracks 17 and 19
  std::copy_n(PatternBytes(256, 10).begin(), 256, builder.Bytes().begin() + 91392);  // track 18, sector 0
  const std::string path = builder.WriteTo(Path("disk.d64"));

  const auto parsed = [](const std::string& dump) {
    Bytes bytes;
    std::size_t expectedOffset = 0;
    for (const std::string& line : Lines(dump)) {
      EXPECT_EQ(std::stoul(line.substr(0, 4), nullptr, 16), expectedOffset) << line;
      expectedOffset += 16;
      std::istringstream hex(line.substr(4, 50));
      for (std::string byte; hex >> byte;) bytes.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    }
    return bytes;
  };
  const CommandResult unit = Cli({"dump", path, "--unit", "63"});
  EXPECT_EQ(unit.ExitStatus, 0);
  EXPECT_EQ(parsed(unit.Output), builder.Unit(63));
  const CommandResult sector = Cli({"dump", path, "--track", "18", "--sector", "0"});
  EXPECT_EQ(sector.ExitStatus, 0);
  EXPECT_EQ(parsed(sector.Output), PatternBytes(256, 10));

  const CommandResult directory = Cli({"dump", path, "--unit", "0"});
  const std::vector<std::string> lines = Lines(directory.Output);
  ASSERT_EQ(lines.size(), 64u);
  EXPECT_EQ(lines[0], "0000  00 48 45 4c 4c 4f 20 20  20 43 4f 4d 00 00 00 0c  |.HELLO   COM....|");
  EXPECT_EQ(lines[1], "0010  3f 03 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |?...............|");
  EXPECT_EQ(lines[63], "03f0  e5 e5 e5 e5 e5 e5 e5 e5  e5 e5 e5 e5 e5 e5 e5 e5  |................|");
}

TEST_F(CliTest, UsageErrorsExitWith2AndHelpAndVersionWith0) {
  const std::string disk = Image("disk.d64", {{"one.txt", PatternBytes(10, 1)}});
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
      {{"dump", disk, "--unit", "x"}, "--unit"},
  };
  for (const Case& c : errors) {
    SCOPED_TRACE(c.Says);
    const CommandResult run = Cli(c.Args);
    testing_support::ExpectUsageError(run, c.Says);
  }
  const std::vector<std::string> helps[] = {{"--help"},        {"ls", "--help"},    {"get", "-h"},
                                            {"cat", "--help"}, {"check", "--help"}, {"dump", "--help"}};
  for (const auto& args : helps) {
    SCOPED_TRACE(args.front() + " " + args.back());
    const CommandResult run = Cli(args);
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_NE(run.Output.find("Usage: morvak-cli"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Errors, "");
  }
  const CommandResult version = Cli({"--version"});
  EXPECT_EQ(version.ExitStatus, 0);
  EXPECT_TRUE(version.Output.starts_with("morvak-cli ")) << version.Output;
}

TEST_F(CliTest, AFullStandardOutputIsAFailure) {
  const std::string disk = Image("disk.d64", StandardFiles());
  const CommandResult run =
      oracle_.RunSplit({"sh", "-c", std::string(MORVAK_CLI) + " cat '" + disk + "' big.dat >/dev/full"});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Errors, "morvak-cli: cannot write to standard output: No space left on device\n");
}

}  // namespace
