// The writing commands of morvak-cli, run as real processes (and, for
// failing host calls, in-process over a faulty host), judged by cpmtools:
// what they write is what fsck.cpm, cpmls and cpmcp read back; what they
// refuse leaves the image byte for byte as it was; an image is never half
// written, whatever fails or kills the program, and concurrent changes all
// land; bytes outside the CP/M area never change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CliRun.h"
#include "CpmOracle.h"
#include "FaultyFileSystem.h"
#include "ImageBuilder.h"
#include "TextHelpers.h"
#include "cli/Cli.h"
#include "image/Format.h"
#include "platform/PosixFileSystem.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::CommandResult;
using testing_support::Entry;
using testing_support::FaultyFileSystem;
using testing_support::FileOp;
using testing_support::HostFileSpec;
using testing_support::ImageBuilder;
using testing_support::Lower;
using testing_support::PatternBytes;
using testing_support::ReadWholeFile;
using testing_support::Text;
using testing_support::UnnamedFilesIn;
using testing_support::Upper;
using testing_support::WriteWholeFile;
using Bytes = std::vector<std::uint8_t>;

// Host text of `size` bytes: printable lines ending in LF, no CR, no ^Z.
Bytes HostText(std::size_t size, std::uint32_t seed) {
  Bytes text = PatternBytes(size, seed);
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = i % 41 == 40 ? '\n' : static_cast<std::uint8_t>(' ' + text[i] % 90);
  }
  return text;
}

// The image offsets that the C64 CP/M area (directory and data) covers:
// D64 tracks 3 to 35 but 18, sectors 0 to 16; the boot tracks 1 and 2 are
// outside it, as is everything else.
std::vector<bool> CpmArea(std::size_t imageSize) {
  std::vector<bool> inside(imageSize, false);
  for (int track = 3; track <= 35; ++track) {
    if (track == 18) continue;
    const auto start = static_cast<std::size_t>(image::D64TrackStart(track));
    std::fill_n(inside.begin() + static_cast<std::ptrdiff_t>(start), 17 * 256, true);
  }
  return inside;
}

// The bytes outside the CP/M area, in order.
Bytes Outside(const Bytes& d64) {
  const std::vector<bool> inside = CpmArea(d64.size());
  Bytes bytes;
  for (std::size_t i = 0; i < d64.size(); ++i) {
    if (!inside[i]) bytes.push_back(d64[i]);
  }
  return bytes;
}

// A started process; Wait gives its exit status or 128 + signal.
class Process {
 public:
  explicit Process(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  void Kill() const { ::kill(pid_, SIGKILL); }
  int Wait() const {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

class CliWriteTest : public testing::Test {
 protected:
  CommandResult Cli(std::vector<std::string> args) const { return testing_support::RunCli(oracle_, std::move(args)); }
  // Runs the command and expects it to work, silently.
  void Ok(const std::vector<std::string>& args) const { testing_support::ExpectSilentSuccess(Cli(args), args[0]); }
  std::string Path(const std::string& name) const { return scratch_.File(name); }
  std::string Image(const std::string& name, const std::vector<HostFileSpec>& files) const {
    WriteWholeFile(Path(name), oracle_.MakeD64(files));
    return Path(name);
  }
  // Writes host files into `folder` and returns their paths.
  std::vector<std::string> HostFiles(const std::string& folder, const std::vector<HostFileSpec>& files) const {
    fs::create_directories(Path(folder));
    std::vector<std::string> paths;
    for (const HostFileSpec& file : files) {
      paths.push_back(Path(folder + "/" + file.Name));
      WriteWholeFile(paths.back(), file.Bytes);
    }
    return paths;
  }
  // fsck.cpm finds nothing, nor does our check.
  void ExpectSound(const std::string& path) const {
    const testing_support::FsckResult fsck = oracle_.FsckFile(path);
    EXPECT_EQ(fsck.ExitStatus, 0) << fsck.Output;
    EXPECT_EQ(fsck.Output.find("Error"), std::string::npos) << fsck.Output;
    const CommandResult check = Cli({"check", path});
    EXPECT_EQ(check.ExitStatus, 0) << check.Output;
  }
  // cpmls -l: every file's user, lower-case name and size, sorted.
  std::vector<testing_support::CpmSizedFile> CpmtoolsSizes(const std::string& path) const {
    auto files = oracle_.ListSizes(ReadWholeFile(path));
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return std::tie(a.User, a.Name) < std::tie(b.User, b.Name); });
    return files;
  }
  nlohmann::json Listing(const std::string& path) const {
    const CommandResult run = Cli({"ls", "--json", path});
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    return nlohmann::json::parse(run.Output);
  }
  // The names in the scratch folder's `folder`.
  std::set<std::string> Names(const std::string& folder = "") const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.empty() ? scratch_.Path() : Path(folder))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  testing_support::CpmOracle oracle_;
  testing_support::ScratchDir scratch_;
};

// Into an image that cpmtools wrote, with a hole where it removed a file.
TEST_F(CliWriteTest, PutFilesOfEverySizeAreWhatCpmtoolsReadsBackInBinaryAndTextMode) {
  const std::size_t sizes[] = {0, 1, 127, 128, 129, 1024, 16384, 16385, 60000};
  const std::vector<HostFileSpec> before = {
      {"keep.bin", PatternBytes(2000, 1)}, {"gone.bin", PatternBytes(5000, 2)}, {"other.txt", PatternBytes(300, 3), 3}};
  struct Mode {
    int User;
    bool Text;
  } const modes[] = {{0, false}, {5, false}, {0, true}, {5, true}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE("user " + std::to_string(mode.User) + (mode.Text ? ", text" : ", binary"));
    Bytes d64 = oracle_.MakeD64(before);
    d64 = oracle_.ChangeD64(d64, "cpmrm", {"0:gone.bin"});
    const std::string path = Path("disk.d64");
    WriteWholeFile(path, d64);

    std::vector<HostFileSpec> files;
    for (const std::size_t size : sizes) {
      const std::string name = (mode.Text ? "t" : "f") + std::to_string(size) + (mode.Text ? ".txt" : ".bin");
      files.push_back({name, mode.Text ? HostText(size, size) : PatternBytes(size, static_cast<std::uint32_t>(size))});
    }
    std::vector<std::string> args = {"put", path, "-u", std::to_string(mode.User)};
    if (mode.Text) args.push_back("-t");
    const std::vector<std::string> paths = HostFiles("in", files);
    args.insert(args.end(), paths.begin(), paths.end());
    Ok(args);

    ExpectSound(path);
    std::vector<testing_support::CpmSizedFile> expected = {{0, "keep.bin", 2000}, {3, "other.txt", 300}};
    for (const HostFileSpec& file : files) {
      // Text: a CR before each LF and the end mark.
      const auto lines = std::count(file.Bytes.begin(), file.Bytes.end(), '\n');
      const auto size = static_cast<std::int64_t>(file.Bytes.size()) + (mode.Text ? lines + 1 : 0);
      expected.push_back({mode.User, file.Name, size});
    }
    std::sort(expected.begin(), expected.end(),
              [](const auto& a, const auto& b) { return std::tie(a.User, a.Name) < std::tie(b.User, b.Name); });
    EXPECT_EQ(CpmtoolsSizes(path), expected);

    const Bytes written = ReadWholeFile(path);
    // Out again: cpmcp (in the mode they went in), our get, and in text
    // mode our get -t.
    fs::remove_all(Path("out"));
    fs::remove_all(Path("text"));
    Ok({"get", path, "-d", Path("out"), std::to_string(mode.User) + ":*"});
    if (mode.Text) Ok({"get", "-t", path, "-d", Path("text"), std::to_string(mode.User) + ":*"});
    for (const HostFileSpec& file : files) {
      SCOPED_TRACE(file.Name);
      EXPECT_EQ(oracle_.ReadFile(written, file.Name, mode.User, mode.Text), file.Bytes);
      const Bytes ours = ReadWholeFile(Path("out/" + Upper(file.Name)));
      EXPECT_EQ(mode.Text ? oracle_.ReadFile(written, file.Name, mode.User) : file.Bytes, ours);
      if (mode.Text) {
        EXPECT_EQ(ReadWholeFile(Path("text/" + Upper(file.Name))), file.Bytes);
      }
    }
    EXPECT_EQ(oracle_.ReadFile(written, "keep.bin"), before[0].Bytes);
    EXPECT_EQ(oracle_.ReadFile(written, "other.txt", 3), before[2].Bytes);
    // Units from the lowest free one up, file by file: first the hole
    // cpmrm left (units 4 to 8), then on past other.txt's unit 9.
    std::map<std::string, std::vector<int>> unitsOf;
    const nlohmann::json listing = Listing(path);
    for (const auto& file : listing["files"]) unitsOf[file["name"]] = file["units"].get<std::vector<int>>();
    std::vector<int> taken;
    for (const HostFileSpec& file : files) {
      const std::vector<int>& units = unitsOf[Upper(file.Name)];
      taken.insert(taken.end(), units.begin(), units.end());
    }
    std::vector<int> lowest = {4, 5, 6, 7, 8};
    for (int unit = 10; lowest.size() < taken.size(); ++unit) lowest.push_back(unit);
    EXPECT_EQ(taken, lowest);
  }
}

// After each command, our listing and cpmtools' (cpmls -l sizes, cpmls -F
// attributes) both show the files the table says, and fsck.cpm is clean.
TEST_F(CliWriteTest, RmRenAndAttrAgreeWithCpmlsAndFsck) {
  const std::string path = Image("disk.d64", {{"a1.txt", PatternBytes(100, 1)},
                                              {"a2.txt", PatternBytes(20000, 2)},
                                              {"b.dat", PatternBytes(3000, 3)},
                                              {"big.dat", PatternBytes(40000, 4), 5},
                                              {"x", PatternBytes(128, 5), 15}});
  struct Listed {
    std::string Qualified;  // as cpmls names it: "U:NAME.TYP"
    std::int64_t Size;
    std::string Attributes;  // as cpmls -F shows them
  };
  struct Step {
    std::vector<std::string> Args;  // after the command and the image
    std::vector<Listed> Files;
  } const steps[] = {
      {{"rm", "a*.txt"}, {{"0:B.DAT", 3000, ""}, {"5:BIG.DAT", 40000, ""}, {"15:X", 128, ""}}},
      {{"ren", "b.dat", "3:c.dat"}, {{"3:C.DAT", 3000, ""}, {"5:BIG.DAT", 40000, ""}, {"15:X", 128, ""}}},
      {{"attr", "+rs", "3:c.dat", "15:*"}, {{"3:C.DAT", 3000, "RS"}, {"5:BIG.DAT", 40000, ""}, {"15:X", 128, "RS"}}},
      {{"attr", "-s", "+A", "3:c.dat"}, {{"3:C.DAT", 3000, "RA"}, {"5:BIG.DAT", 40000, ""}, {"15:X", 128, "RS"}}},
      {{"attr", "-r", "15:X"}, {{"3:C.DAT", 3000, "RA"}, {"5:BIG.DAT", 40000, ""}, {"15:X", 128, "S"}}},
      // Attributes stay with a renamed file.
      {{"ren", "15:x", "15:y.z"}, {{"3:C.DAT", 3000, "RA"}, {"5:BIG.DAT", 40000, ""}, {"15:Y.Z", 128, "S"}}},
      {{"attr", "-r", "3:C.DAT"}, {{"3:C.DAT", 3000, "A"}, {"5:BIG.DAT", 40000, ""}, {"15:Y.Z", 128, "S"}}},
      {{"rm", "3:c.dat"}, {{"5:BIG.DAT", 40000, ""}, {"15:Y.Z", 128, "S"}}},
  };
  for (const Step& step : steps) {
    std::vector<std::string> args = step.Args;
    args.insert(args.begin() + 1, path);
    SCOPED_TRACE(args[0] + " " + args.back());
    Ok(args);
    ExpectSound(path);

    std::map<std::string, std::string> attributes;
    std::vector<testing_support::CpmSizedFile> sizes;
    for (const Listed& file : step.Files) {
      attributes[file.Qualified] = file.Attributes;
      const auto colon = file.Qualified.find(':');
      sizes.push_back({std::stoi(file.Qualified.substr(0, colon)), Lower(file.Qualified.substr(colon + 1)), file.Size});
    }
    EXPECT_EQ(oracle_.ListAttributes(ReadWholeFile(path)), attributes);
    EXPECT_EQ(CpmtoolsSizes(path), sizes);
    std::map<std::string, std::string> ours;
    const nlohmann::json listing = Listing(path);
    for (const auto& file : listing["files"]) {
      const std::string shown =
          std::string(file["readOnly"] ? "R" : "") + (file["system"] ? "S" : "") + (file["archived"] ? "A" : "");
      ours[std::to_string(file["user"].get<int>()) + ":" + file["name"].get<std::string>()] = shown;
    }
    EXPECT_EQ(ours, attributes);
  }
  EXPECT_EQ(oracle_.ReadFileFrom(path, "y.z", 15), PatternBytes(128, 5));
}

// Changes that alternate between us and cpmtools, each reading what the
// other wrote: files put by us and then removed, added to and given
// attributes by cpmtools, then changed by us again.
TEST_F(CliWriteTest, FilesChangedByUsAndByCpmtoolsInTurnReadBackRightInBoth) {
  const std::string path = Path("disk.d64");
  Ok({"new", path});
  const std::vector<std::string> ours =
      HostFiles("in", {{"a.dat", PatternBytes(20000, 1)}, {"b.dat", PatternBytes(3000, 2)}, {"c.txt", Text("c\n")}});
  Ok({"put", path, ours[0], ours[1]});
  Ok({"put", "-t", "-u", "2", path, ours[2]});

  const std::vector<std::string> theirs = HostFiles("cpm", {{"d.dat", PatternBytes(9000, 3)}});
  Bytes d64 = ReadWholeFile(path);
  d64 = oracle_.ChangeD64(d64, "cpmrm", {"0:a.dat"});
  d64 = oracle_.ChangeD64(d64, "cpmcp", {theirs[0], "0:"});
  d64 = oracle_.ChangeD64(d64, "cpmchattr", {"r", "0:b.dat"});
  WriteWholeFile(path, d64);
  ExpectSound(path);
  const nlohmann::json listing = Listing(path);
  ASSERT_EQ(listing["files"].size(), 3u);
  EXPECT_EQ(listing["files"][0]["name"], "B.DAT");
  EXPECT_EQ(listing["files"][0]["readOnly"], true);
  EXPECT_EQ(listing["files"][1]["name"], "D.DAT");
  EXPECT_EQ(listing["files"][1]["size"], 9000);
  // cpmcp took the units our removed file left, lowest first.
  EXPECT_EQ(listing["files"][1]["units"][0], 2);
  EXPECT_EQ(Text(Cli({"cat", path, "d.dat"}).Output), PatternBytes(9000, 3));
  EXPECT_EQ(Cli({"cat", "-t", path, "2:c.txt"}).Output, "c\n");

  // Ours again: -f replaces a file in the same write; a read-only one stays.
  const std::vector<std::string> again =
      HostFiles("again", {{"d.dat", PatternBytes(30000, 4)}, {"e.dat", PatternBytes(500, 5)}});
  Ok({"put", "-f", path, again[0], again[1]});
  Ok({"attr", path, "-r", "b.dat"});
  Ok({"ren", path, "b.dat", "7:b.dat"});
  ExpectSound(path);
  const Bytes final = ReadWholeFile(path);
  EXPECT_EQ(oracle_.ReadFile(final, "d.dat"), PatternBytes(30000, 4));
  EXPECT_EQ(oracle_.ReadFile(final, "e.dat"), PatternBytes(500, 5));
  EXPECT_EQ(oracle_.ReadFile(final, "b.dat", 7), PatternBytes(3000, 2));
  EXPECT_EQ(oracle_.ReadFile(final, "c.txt", 2, true), Text("c\n"));
  EXPECT_EQ(oracle_.ListAttributes(final),
            (std::map<std::string, std::string>{{"0:D.DAT", ""}, {"0:E.DAT", ""}, {"2:C.TXT", ""}, {"7:B.DAT", ""}}));
}

TEST_F(CliWriteTest, NewWritesTheEmptyDiskMkfsWouldAndNeverReplacesAFile) {
  for (const int tracks : {35, 40}) {
    SCOPED_TRACE(tracks);
    const std::string path = Path("new" + std::to_string(tracks) + ".d64");
    Ok({"new", path, "--tracks", std::to_string(tracks)});
    const Bytes d64 = ReadWholeFile(path);
    ASSERT_EQ(d64.size(), tracks == 35 ? 174848u : 196608u);
    const std::vector<bool> inside = CpmArea(d64.size());
    for (std::size_t i = 0; i < d64.size(); ++i) {
      ASSERT_EQ(d64[i], inside[i] ? 0xE5 : 0x00) << "at " << i;
    }
    ExpectSound(path);
    EXPECT_EQ(oracle_.FsckFile(path).UsedBlocks, 2);
    EXPECT_TRUE(oracle_.ListFile(path).empty());
    const nlohmann::json listing = Listing(path);
    EXPECT_EQ(listing["files"].size(), 0u);
    EXPECT_EQ(listing["freeUnits"], 134);
    EXPECT_EQ(listing["bootMark"], false);
    EXPECT_EQ(Cli({"ls", "-l", path}).Output,
              "Format c64, 134 units of 1024 bytes\nUser  Name              Size    Recs  Units  Attr\n0 units used, "
              "134 free; no "
              "boot mark\n");
  }
  // From the directory on, the flat image is what mkfs.cpm writes.
  const Bytes mkfs = oracle_.MakeFlat({});
  const Bytes flat = testing_support::D64ToFlat(ReadWholeFile(Path("new35.d64")));
  EXPECT_TRUE(std::equal(mkfs.begin() + 2 * 17 * 256, mkfs.end(), flat.begin() + 2 * 17 * 256));

  WriteWholeFile(Path("taken.d64"), Text("mine"));
  const CommandResult run = Cli({"new", Path("taken.d64")});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Errors,
            "morvak-cli: " + Path("taken.d64") + ": Cannot create \"" + Path("taken.d64") + "\": File exists\n");
  EXPECT_EQ(ReadWholeFile(Path("taken.d64")), Text("mine"));
}

// A put that does not fit writes nothing, not even the files that would.
TEST_F(CliWriteTest, AFullDiskOrDirectoryRefusesThePutAndTheImageStaysAsItWas) {
  std::vector<HostFileSpec> empties;
  for (int i = 0; i < 64; ++i) empties.push_back({"e" + std::to_string(i), {}, i % 16});
  const std::vector<std::string> small = HostFiles("in", {{"one.bin", PatternBytes(1, 1)}, {"none.bin", {}}});
  const std::vector<std::string> pair =
      HostFiles("in", {{"fits.bin", PatternBytes(9000, 2)}, {"more.bin", PatternBytes(2000, 3)}});
  struct Case {
    std::string Name;
    std::vector<HostFileSpec> Files;
    std::vector<std::string> Put;
    std::string Error;
  } const cases[] = {
      {"full disk",
       {{"a.dat", PatternBytes(100000, 6)}, {"b.dat", PatternBytes(36864, 7), 3}},
       {small[0]},
       "not enough room: the file needs 1 unit and 1 directory entry, the disk has 0 units and 54 directory entries "
       "free"},
      {"full directory",
       empties,
       {small[1]},
       "not enough room: the file needs 0 units and 1 directory entry, the disk has 134 units and 0 directory "
       "entries free"},
      {"the second file does not fit",
       {{"a.dat", PatternBytes(126000, 6)}},
       pair,
       "not enough room: the files need 11 units and 2 directory entries, the disk has 10 units and 56 directory "
       "entries free"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Image("disk.d64", c.Files);
    const Bytes before = ReadWholeFile(path);
    std::vector<std::string> args = {"put", path};
    args.insert(args.end(), c.Put.begin(), c.Put.end());
    const CommandResult run = Cli(args);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Errors, "morvak-cli: " + path + ": " + c.Error + "\n");
    EXPECT_EQ(ReadWholeFile(path), before);
    EXPECT_EQ(Names(), (std::set<std::string>{"disk.d64", "in"}));
  }
}

TEST_F(CliWriteTest, BytesOutsideTheCpmAreaStayAsTheyWereThroughEveryKindOfWrite) {
  const std::vector<std::string> in =
      HostFiles("in", {{"a.dat", PatternBytes(20000, 1)}, {"b.txt", HostText(3000, 2)}});
  const std::string path = Path("disk.d64");
  // 35 and 40 tracks, without and with error bytes.
  for (const std::size_t size : {174848u, 175531u, 196608u, 197376u}) {
    SCOPED_TRACE(size);
    Bytes d64 = PatternBytes(size, static_cast<std::uint32_t>(size));
    // An empty directory in the directory's 8 sectors (track 3, sectors 0 to 7).
    std::fill_n(d64.begin() + image::D64TrackStart(3), 8 * 256, 0xE5);
    WriteWholeFile(path, d64);
    const Bytes outside = Outside(d64);
    const std::vector<std::vector<std::string>> commands = {
        {"put", path, in[0], in[1]},       {"put", "-t", "-f", path, in[1]},
        {"attr", path, "+rs", "a.dat"},    {"attr", path, "-r", "a.dat"},
        {"ren", path, "a.dat", "4:c.dat"}, {"rm", path, "4:c.dat"},
        {"undelete", path, "c.dat"},       {"rm", path, "*"}};
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(command[0] + " " + command.back());
      Ok(command);
      const Bytes now = ReadWholeFile(path);
      ASSERT_EQ(now.size(), size);
      EXPECT_EQ(Outside(now), outside);
      ExpectSound(path);
    }
    EXPECT_TRUE(CpmtoolsSizes(path).empty());
  }
}

TEST_F(CliWriteTest, AWriteRefusesADamagedDirectoryWithTheCheckLinesUnlessForced) {
  ImageBuilder builder;
  builder.SetEntry(0, {0, "A", "DAT", 0, 8, {10}});
  builder.SetEntry(1, {0, "B", "DAT", 0, 16, {10, 11}});
  builder.SetEntry(2, {0x47, "GHOST", "DAT", 0, 16, {2, 3}});
  const std::string path = builder.WriteTo(Path("damaged.d64"));
  const std::vector<std::string> in = HostFiles("in", {{"new.dat", PatternBytes(3000, 1)}});
  const std::string damage = path + ": entry 2 (GHOST.DAT): user number 71 is neither 0 to 15 nor 0xE5 (free)\n" +
                             path + ": unit 10 is claimed twice: by entry 0 (0:A.DAT) and entry 1 (0:B.DAT)\n";
  const std::string refusal = "morvak-cli: " + path +
                              ": entry 2 (GHOST.DAT): user number 71 is neither 0 to 15 nor 0xE5 (free)\n"
                              "morvak-cli: " +
                              path +
                              ": unit 10 is claimed twice: by entry 0 (0:A.DAT) and entry 1 (0:B.DAT)\n"
                              "morvak-cli: " +
                              path +
                              ": not changed: check finds the damage above (--force-damaged changes the image all "
                              "the same)\n";
  const std::vector<std::vector<std::string>> commands = {{"put", path, in[0]},
                                                          {"rm", path, "a.dat"},
                                                          {"ren", path, "a.dat", "c.dat"},
                                                          {"attr", path, "+r", "a.dat"},
                                                          {"undelete", path, "x.dat"}};
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    const CommandResult run = Cli(command);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Errors, refusal);
    EXPECT_EQ(ReadWholeFile(path), builder.Bytes());
  }
  // Forced, the new file takes units no entry names, not even the damaged
  // one; the damage stays as it was.
  Ok({"put", "--force-damaged", path, in[0]});
  const nlohmann::json listing = Listing(path);
  ASSERT_EQ(listing["files"].size(), 3u);
  EXPECT_EQ(listing["files"][2]["name"], "NEW.DAT");
  EXPECT_EQ(listing["files"][2]["units"], (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(Cli({"check", path}).Output, damage);
  Ok({"rm", "--force-damaged", path, "b.dat"});
  EXPECT_EQ(Cli({"check", path}).Output,
            path + ": entry 2 (GHOST.DAT): user number 71 is neither 0 to 15 nor 0xE5 (free)\n");
}

// Each case fails with exit status 1 and exactly the message given ({} is
// the scratch folder) and leaves every file as it was.
TEST_F(CliWriteTest, RefusalsSayWhyAndChangeNothing) {
  // OLD.TXT (no units) and GONE.DAT are removed; TAKER.DAT then takes
  // OLD.TXT's slot and GONE.DAT's first unit.
  Bytes d64 = oracle_.MakeD64({{"a.txt", PatternBytes(100, 1)},
                               {"ro.txt", PatternBytes(50, 2)},
                               {"old.txt", {}},
                               {"gone.dat", PatternBytes(3000, 3)},
                               {"b.txt", PatternBytes(10, 4), 3}});
  d64 = oracle_.ChangeD64(d64, "cpmchattr", {"r", "0:ro.txt"});
  d64 = oracle_.ChangeD64(d64, "cpmrm", {"0:old.txt", "0:gone.dat"});
  const std::vector<std::string> taker = HostFiles("cpm", {{"taker.dat", PatternBytes(1000, 5)}});
  d64 = oracle_.ChangeD64(d64, "cpmcp", {taker[0], "0:"});
  WriteWholeFile(Path("disk.d64"), d64);
  WriteWholeFile(Path("small.d64"), Bytes(1000, 0xE5));
  HostFiles("in", {{"toolongname.txt", {}},
                   {"a.text", {}},
                   {"a.b.c", {}},
                   {"a b.txt", {}},
                   {"[x].txt", {}},
                   {".txt", {}},
                   {"caf\xC3\xA9.txt", {}},
                   {"good.txt", Text("good")},
                   {"a.txt", Text("new a")},
                   {"ro.txt", Text("new ro")},
                   {"huge.bin", Bytes(400000, 1)},
                   {"a\\b.txt", {}}});
  HostFiles("in/sub", {{"A.TXT", Text("other a")}});
  const std::string reused = "morvak-cli: {}/disk.d64: not changed: no file is put while one fails\n";
  struct Case {
    std::vector<std::string> Args;
    std::string Errors;
  } const cases[] = {
      {{"put", "{}/disk.d64", "{}/in/toolongname.txt", "{}/in/a.text", "{}/in/a.b.c", "{}/in/a b.txt", "{}/in/[x].txt",
        "{}/in/.txt", "{}/in/caf\xC3\xA9.txt", "{}/in/good.txt"},
       "morvak-cli: {}/disk.d64: {}/in/toolongname.txt: not a CP/M name: the name has 11 characters, CP/M takes at "
       "most 8 (--as NAME.TYP gives it one)\n"
       "morvak-cli: {}/disk.d64: {}/in/a.text: not a CP/M name: the type has 4 characters, CP/M takes at most 3 "
       "(--as NAME.TYP gives it one)\n"
       "morvak-cli: {}/disk.d64: {}/in/a.b.c: not a CP/M name: it holds more than one \".\" (--as NAME.TYP gives it "
       "one)\n"
       "morvak-cli: {}/disk.d64: {}/in/a b.txt: not a CP/M name: it holds a space, which CP/M reads as the end of the "
       "name (--as NAME.TYP gives it one)\n"
       "morvak-cli: {}/disk.d64: {}/in/[x].txt: not a CP/M name: it holds '[', which CP/M does not accept in a name "
       "(--as NAME.TYP gives it one)\n"
       "morvak-cli: {}/disk.d64: {}/in/.txt: not a CP/M name: the name is empty (--as NAME.TYP gives it one)\n"
       "morvak-cli: {}/disk.d64: {}/in/caf\xC3\xA9.txt: not a CP/M name: it holds 0xC3, which CP/M does not accept "
       "in a name (--as NAME.TYP gives it one)\n" +
           reused},
      {{"put", "{}/disk.d64", "{}/in/good.txt", "{}/in/none.txt"},
       "morvak-cli: {}/disk.d64: Cannot open \"{}/in/none.txt\": No such file or directory\n" + reused},
      {{"put", "{}/disk.d64", "{}/in/a.txt", "{}/in/sub/A.TXT"},
       "morvak-cli: {}/disk.d64: {}/in/a.txt and {}/in/sub/A.TXT would both be 0:A.TXT\n" + reused},
      // A name CP/M takes, but which no host could give the file back under.
      {{"put", "{}/disk.d64", "{}/in/a\\b.txt"},
       "morvak-cli: {}/disk.d64: {}/in/a\\b.txt: not a CP/M name: the name holds \"\\\", which separates "
       "folders (--as NAME.TYP gives it one)\n"},
      // A folder is called a folder, whatever its name.
      {{"put", "{}/disk.d64", "{}/in/sub/"}, "morvak-cli: {}/disk.d64: Cannot read \"{}/in/sub/\": Is a directory\n"},
      {{"put", "{}/disk.d64", "{}/in/huge.bin"},
       "morvak-cli: {}/disk.d64: {}/in/huge.bin: larger than any disk image (351062 bytes)\n"},
      {{"put", "{}/disk.d64", "{}/in/good.txt", "{}/in/a.txt"},
       "morvak-cli: {}/disk.d64: 0:A.TXT exists (-f replaces it)\n"},
      {{"put", "-f", "{}/disk.d64", "{}/in/a.txt", "{}/in/ro.txt"},
       "morvak-cli: {}/disk.d64: 0:RO.TXT is read-only (attr -r clears it first)\n"},
      {{"put", "{}/none.d64", "{}/in/good.txt"},
       "morvak-cli: {}/none.d64: Cannot open \"{}/none.d64\": No such file or directory\n"},
      {{"put", "{}/small.d64", "{}/in/good.txt"},
       "morvak-cli: {}/small.d64: not a D64 or D71 image: 1000 bytes, where a D64 image has 174848, 175531, 196608 "
       "or 197376 bytes and a D71 image 349696 or 351062 bytes\n"},
      {{"rm", "{}/disk.d64", "a.txt", "ro.*"},
       "morvak-cli: {}/disk.d64: 0:RO.TXT is read-only (attr -r clears it first)\n"},
      {{"rm", "{}/disk.d64", "a.txt", "nope"}, "morvak-cli: {}/disk.d64: no file matches \"nope\"\n"},
      {{"ren", "{}/disk.d64", "a.txt", "3:b.txt"}, "morvak-cli: {}/disk.d64: 3:B.TXT exists\n"},
      {{"ren", "{}/disk.d64", "a.txt", "A.TXT"}, "morvak-cli: {}/disk.d64: 0:A.TXT is the file's own name\n"},
      {{"ren", "{}/disk.d64", "ro.txt", "c.txt"},
       "morvak-cli: {}/disk.d64: 0:RO.TXT is read-only (attr -r clears it first)\n"},
      {{"ren", "{}/disk.d64", "3:a.txt", "c.txt"}, "morvak-cli: {}/disk.d64: no file 3:A.TXT\n"},
      {{"attr", "{}/disk.d64", "+s", "a.txt", "9:*"}, "morvak-cli: {}/disk.d64: no file matches \"9:*\"\n"},
      {{"undelete", "{}/disk.d64", "gone.dat"},
       "morvak-cli: {}/disk.d64: GONE.DAT cannot be brought back: unit 4 has since been given to 0:TAKER.DAT\n"},
      {{"undelete", "{}/disk.d64", "old.txt"},
       "morvak-cli: {}/disk.d64: no removed file OLD.TXT is left in the directory\n"},
  };
  const auto filled = [this](std::string text) {
    for (std::size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, scratch_.Path());
    return text;
  };
  std::map<std::string, Bytes> before;
  for (const auto& entry : fs::recursive_directory_iterator(scratch_.Path())) {
    if (entry.is_regular_file()) before[entry.path().string()] = ReadWholeFile(entry.path());
  }
  for (const Case& c : cases) {
    std::vector<std::string> args;
    for (const std::string& arg : c.Args) args.push_back(filled(arg));
    SCOPED_TRACE(c.Args[0] + " " + c.Args.back());
    const CommandResult run = Cli(args);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Errors, filled(c.Errors));
    EXPECT_EQ(run.Output, "");
    std::map<std::string, Bytes> after;
    for (const auto& entry : fs::recursive_directory_iterator(scratch_.Path())) {
      if (entry.is_regular_file()) after[entry.path().string()] = ReadWholeFile(entry.path());
    }
    EXPECT_EQ(after, before);
  }
}

TEST_F(CliWriteTest, UsageErrorsExitWith2AndEveryCommandHasHelp) {
  const std::string disk = Image("disk.d64", {{"a.txt", PatternBytes(10, 1)}});
  const std::vector<std::string> in = HostFiles("in", {{"x.txt", {}}, {"y.txt", {}}});
  struct Case {
    std::vector<std::string> Args;
    std::string Says;  // a part of the message
  } const errors[] = {
      {{"put", disk, "--as", "z.txt", in[0], in[1]}, "--as names one FILE only"},
      {{"put", disk, "--as", "a*b", in[0]}, "bad name \"a*b\": it holds '*', which CP/M does not accept in a name"},
      {{"put", disk, "--as", "a/b.c", in[0]}, "bad name \"a/b.c\": the name holds \"/\", which separates folders"},
      {{"ren", disk, "a.txt", "3:x\\y.z"}, "bad name \"3:x\\y.z\": the name holds \"\\\", which separates folders"},
      {{"put", disk, "-u", "16", in[0]}, "--user"},
      {{"put", disk}, "FILE is required"},
      {{"rm", disk}, "PATTERN is required"},
      {{"rm", disk, "16:*"}, "the user number before \":\" must be 0 to 15"},
      {{"ren", disk, "a.txt"}, "NEW is required"},
      {{"ren", disk, "a.txt", "b?.txt"}, "bad name \"b?.txt\": it holds '?'"},
      {{"ren", disk, "a.txt", "20:b.txt"}, "bad name \"20:b.txt\": the user number"},
      {{"attr", disk, "+r", "-r", "a.txt"}, "+r and -r contradict each other"},
      {{"attr", disk, "a.txt"}, "a change (+r -r +s -s +a -a) is required"},
      {{"attr", disk, "-rs"}, "PATTERN is required"},
      {{"attr", disk, "+r", "--bogus", "a.txt"}, "--bogus"},
      {{"undelete", disk}, "NAME is required"},
      {{"undelete", disk, "*.txt"}, "bad name \"*.txt\""},
      {{"new", Path("n.d64"), "--tracks", "36"}, "--tracks"},
  };
  const Bytes before = ReadWholeFile(disk);
  for (const Case& c : errors) {
    SCOPED_TRACE(c.Says);
    const CommandResult run = Cli(c.Args);
    testing_support::ExpectUsageError(run, c.Says);
    EXPECT_EQ(ReadWholeFile(disk), before);
  }
  EXPECT_FALSE(fs::exists(Path("n.d64")));
  for (const std::string command : {"put", "rm", "ren", "attr", "undelete", "new"}) {
    SCOPED_TRACE(command);
    const CommandResult run = Cli({command, "--help"});
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_NE(run.Output.find("Usage: morvak-cli " + command), std::string::npos) << run.Output;
  }
}

TEST_F(CliWriteTest, UndeleteBringsBackARemovedFileIntoTheUserAreaAsked) {
  const std::string path =
      Image("disk.d64", {{"keep.dat", PatternBytes(500, 1)}, {"big.dat", PatternBytes(40000, 2), 6}});
  Ok({"rm", path, "6:big.dat"});
  EXPECT_EQ(CpmtoolsSizes(path), (std::vector<testing_support::CpmSizedFile>{{0, "keep.dat", 500}}));
  Ok({"undelete", path, "4:big.dat"});
  ExpectSound(path);
  EXPECT_EQ(oracle_.ReadFileFrom(path, "big.dat", 4), PatternBytes(40000, 2));
  Ok({"rm", path, "4:big.dat"});
  Ok({"undelete", path, "big.dat"});
  EXPECT_EQ(oracle_.ReadFileFrom(path, "big.dat", 0), PatternBytes(40000, 2));
  ExpectSound(path);
}

// Every put takes the lock and reads the image as the one before left it.
TEST_F(CliWriteTest, ConcurrentPutsOfDistinctFilesAllLand) {
  constexpr int kProcesses = 24;
  const std::string path = Image("disk.d64", {{"first.dat", PatternBytes(700, 1)}});
  std::vector<HostFileSpec> files;
  for (int i = 0; i < kProcesses; ++i) {
    files.push_back({"p" + std::to_string(i) + ".dat", PatternBytes(1000 + 150 * i, 10 + i)});
  }
  const std::vector<std::string> paths = HostFiles("in", files);
  std::vector<Process> processes;
  for (const std::string& file : paths) processes.emplace_back(std::vector<std::string>{MORVAK_CLI, "put", path, file});
  for (const Process& process : processes) {
    ASSERT_TRUE(process.Started());
    EXPECT_EQ(process.Wait(), 0);
  }
  ExpectSound(path);
  const Bytes d64 = ReadWholeFile(path);
  EXPECT_EQ(oracle_.ListSizes(d64).size(), files.size() + 1);
  for (const HostFileSpec& file : files) EXPECT_EQ(oracle_.ReadFile(d64, file.Name), file.Bytes) << file.Name;
  EXPECT_EQ(oracle_.ReadFile(d64, "first.dat"), PatternBytes(700, 1));
  EXPECT_EQ(Names(), (std::set<std::string>{"disk.d64", "in"}));
}

// SIGKILL at moments spread over a whole run, many times over: the image
// is always the old one or the new one; what a killed run left beside it
// goes with the next change.
TEST_F(CliWriteTest, AProgramKilledMidWriteLeavesTheOldImageOrTheNewOneWhole) {
  constexpr int kRuns = 150;
  const std::string path = Image("disk.d64", {{"a.dat", PatternBytes(30000, 1)}, {"b.dat", PatternBytes(900, 2), 2}});
  const Bytes old = ReadWholeFile(path);
  const std::vector<std::string> in = HostFiles("in", {{"new.dat", PatternBytes(60000, 3)}});
  const std::vector<std::string> args = {MORVAK_CLI, "put", path, in[0]};

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Process(args).Wait(), 0);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  const Bytes fresh = ReadWholeFile(path);
  ASSERT_NE(fresh, old);

  std::mt19937 random(12345);
  std::uniform_int_distribution<long> delay(0, took.count());
  std::map<std::string, int> outcomes;
  for (int run = 0; run < kRuns; ++run) {
    WriteWholeFile(path, old);
    const Process process(args);
    ASSERT_TRUE(process.Started());
    ::usleep(static_cast<useconds_t>(delay(random)));
    process.Kill();
    const int status = process.Wait();
    const Bytes now = ReadWholeFile(path);
    ASSERT_TRUE(now == old || now == fresh) << "run " << run << ": a mix of old and new";
    ++outcomes[(now == old ? "old" : "new") + std::string(status == 0 ? ", ended" : ", killed")];
    for (const std::string& name : Names()) {
      EXPECT_TRUE(name == "disk.d64" || name == "in" || name.starts_with(".disk.d64.morvak-new-")) << name;
    }
  }
  for (const auto& [outcome, count] : outcomes) std::cout << count << " runs: " << outcome << '\n';
  WriteWholeFile(path, old);
  Ok({"rm", path, "a.dat"});
  EXPECT_EQ(Names(), (std::set<std::string>{"disk.d64", "in"}));
}

// The command in-process over a host whose Nth call of each kind fails,
// for every kind and every N the command reaches: the image is the old
// one or the new one, no new file is left, every file is closed.
TEST_F(CliWriteTest, EveryFailingHostCallLeavesTheOldImageOrTheNewOneAndNoNewFile) {
  fs::create_directories(Path("img"));
  const std::string path = Path("img/disk.d64");
  const Bytes old = oracle_.MakeD64({{"a.dat", PatternBytes(30000, 1)}, {"b.dat", PatternBytes(900, 2)}});
  const std::vector<std::string> in =
      HostFiles("in", {{"new.dat", PatternBytes(20000, 3)}, {"two.txt", HostText(3000, 4)}});
  const std::vector<std::vector<std::string>> commands = {
      {"put", "-t", path, in[0], in[1]}, {"rm", path, "a.dat"}, {"new", Path("img/fresh.d64")}};

  platform::PosixFileSystem host;
  const auto run = [&](platform::FileSystem& files, const std::vector<std::string>& command, std::string& errors) {
    fs::remove(Path("img/fresh.d64"));
    WriteWholeFile(path, old);
    std::vector<const char*> argv = {"morvak-cli"};
    for (const std::string& arg : command) argv.push_back(arg.c_str());
    std::ostringstream out;
    std::ostringstream err;
    cli::Context context{files, out, err};
    const int status = cli::Main(static_cast<int>(argv.size()), argv.data(), context);
    errors = err.str();
    return status;
  };
  std::set<FileOp> failed;
  for (const std::vector<std::string>& command : commands) {
    const std::string target = command[0] == "new" ? Path("img/fresh.d64") : path;
    std::string errors;
    ASSERT_EQ(run(host, command, errors), 0) << errors;
    const Bytes fresh = ReadWholeFile(target);
    for (int op = 0; op < testing_support::kFileOpCount; ++op) {
      for (int nth = 1;; ++nth) {
        FaultyFileSystem faulty(host);
        faulty.FailAt(static_cast<FileOp>(op), nth);
        const int status = run(faulty, command, errors);
        if (!faulty.Failed()) break;
        failed.insert(static_cast<FileOp>(op));
        SCOPED_TRACE(command[0] + ": call " + std::to_string(nth) + " of " +
                     testing_support::FileOpName(static_cast<FileOp>(op)) + " fails: " + errors);
        const Bytes now = fs::exists(target) ? ReadWholeFile(target) : Bytes();
        const Bytes before = command[0] == "new" ? Bytes() : old;
        EXPECT_TRUE(now == before || now == fresh);
        if (now == before) {
          EXPECT_EQ(status, 1);
          EXPECT_NE(errors, "");
        } else if (status != 0) {
          // Once the new image is in place only the folder's sync is left to fail.
          EXPECT_EQ(static_cast<FileOp>(op), FileOp::SyncFolder);
        }
        std::set<std::string> names = {"disk.d64"};
        if (command[0] == "new" && now == fresh) names.insert("fresh.d64");
        EXPECT_EQ(Names("img"), names);
        EXPECT_EQ(faulty.OpenFiles(), 0);
      }
    }
  }
  for (const FileOp op :
       {FileOp::Open, FileOp::Read, FileOp::Write, FileOp::Close, FileOp::Size, FileOp::MakeNewFile, FileOp::Rename,
        FileOp::RenameNoReplace, FileOp::PrepareReplace, FileOp::SetPermissions, FileOp::KeepAttributes,
        FileOp::OpenForChange, FileOp::ResolveLinks, FileOp::Sync, FileOp::SyncFolder}) {
    EXPECT_TRUE(failed.contains(op)) << testing_support::FileOpName(op) << " was never failed";
  }
}

TEST_F(CliWriteTest, AChangeKeepsThePermissionBitsFollowsLinksAndRemovesOnlyItsOwnLeftovers) {
  fs::create_directories(Path("img"));
  const std::string path = Path("img/disk.d64");
  WriteWholeFile(path, oracle_.MakeD64({{"a.dat", PatternBytes(3000, 1)}}));
  fs::permissions(path, fs::perms(0640));
  fs::create_symlink("img/disk.d64", Path("link.d64"));
  const std::set<std::string> others = {".disk.d64.morvak-new-toolong", ".other.d64.morvak-new-AbC123",
                                        ".disk.d64.morvak-new-Ab_123"};
  for (const std::string& name : others) WriteWholeFile(Path("img/" + name), Text("not ours"));
  WriteWholeFile(Path("img/.disk.d64.morvak-new-AbC123"), Text("left by a killed run"));
  const std::vector<std::string> in = HostFiles("in", {{"new.dat", PatternBytes(2000, 2)}});

  Ok({"put", Path("link.d64"), in[0]});
  EXPECT_TRUE(fs::is_symlink(Path("link.d64")));
  EXPECT_EQ(fs::read_symlink(Path("link.d64")), "img/disk.d64");
  EXPECT_EQ(oracle_.ReadFileFrom(path, "new.dat"), PatternBytes(2000, 2));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
  std::set<std::string> expected = others;
  expected.insert("disk.d64");
  EXPECT_EQ(Names("img"), expected);
}

// What the folder `folder` holds, by name.
std::map<std::string, Bytes> FilesIn(const std::string& folder) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename()] = ReadWholeFile(entry.path());
  return files;
}

constexpr const char* kStrace = "/usr/bin/strace";

// The system calls of the kinds `calls` (strace's "trace=" set) that a run of
// `args` makes, as strace records them, one a line.
std::vector<std::string> CallsOfRun(const std::vector<std::string>& args, const std::string& calls,
                                    const std::string& record) {
  std::vector<std::string> traced = {kStrace, "-o", record, "-e", "trace=" + calls};
  traced.insert(traced.end(), args.begin(), args.end());
  Process(traced).Wait();
  const Bytes bytes = ReadWholeFile(record);
  std::istringstream text(std::string(bytes.begin(), bytes.end()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  fs::remove(record);
  return lines;
}

// The ordinal (from 1) among the calls of `call` in `record` of the first
// one that `at` picks, after the first line that `after` picks (without
// `after`, from the start); 0 when there is none.
int Ordinal(const std::vector<std::string>& record, const std::string& call,
            const std::function<bool(const std::string&)>& after, const std::function<bool(const std::string&)>& at) {
  bool past = !after;
  int ordinal = 0;
  for (const std::string& line : record) {
    const bool ofCall = line.starts_with(call + "(");
    if (ofCall) ++ordinal;
    if (past && ofCall && at(line)) return ordinal;
    past = past || after(line);
  }
  return 0;
}

// A command ended by SIGINT, SIGTERM or SIGHUP at a chosen system call: strace
// sends the signal as the program makes the Nth such call, which still runs,
// and the signal is handled right after it. Which N that is, is read from
// strace's record of the same run without a signal, so that the calls the
// sanitizers make do not count. Nothing the command was writing is left, a
// file it had not yet replaced is as it was, and it ends by the signal (a
// shell sees 128 + its number, 130 for Ctrl-C). A new file that was being
// linked beside its target and renamed over it is placed first: the program
// holds the signals off for those two calls.
TEST_F(CliWriteTest, ACommandEndedByASignalLeavesNothingItWasWritingBehind) {
  if (!fs::exists(kStrace) || Process({kStrace, "-o", "/dev/null", "/bin/true"}).Wait() != 0) {
    GTEST_SKIP() << "strace cannot trace a program here";
  }
  // Three files of two writes each (the host file's buffer holds 16 KB).
  const std::string path = Image("disk.d64", {{"one.dat", PatternBytes(20000, 1)},
                                              {"two.dat", PatternBytes(20000, 2)},
                                              {"three.dat", PatternBytes(20000, 3)}});
  const Bytes before = ReadWholeFile(path);
  const std::vector<std::string> in = HostFiles("in", {{"new.dat", PatternBytes(30000, 4)}});
  Ok({"get", path, "-d", Path("whole")});
  const std::map<std::string, Bytes> whole = FilesIn(Path("whole"));
  ASSERT_EQ(whole.size(), 3u);
  std::map<std::string, Bytes> old;
  for (const auto& [name, bytes] : whole) old[name] = PatternBytes(100, 5);
  Ok({"put", path, in[0]});
  const Bytes changed = ReadWholeFile(path);
  const bool unnamed = UnnamedFilesIn(scratch_.Path());

  const auto any = [](const std::string&) { return true; };
  const std::function<bool(const std::string&)> none;
  // The first file placed: linked where it had no name, renamed where it had.
  const auto placed = [](const std::string& line) {
    return line.starts_with("linkat(") || line.starts_with("rename(") || line.starts_with("renameat2(");
  };
  const auto ofTheImage = [&](const std::string& line) { return line.ends_with("= " + std::to_string(before.size())); };
  enum class Expect {
    FirstFileOnly,      // get: the first file whole, nothing of the second
    FirstFileReplaced,  // get -f: the first file new, the others old
    ImageAsBefore,
    ImageChanged,
  };
  struct Case {
    const char* Name;
    const char* Command;  // get, get -f or put
    const char* Call;     // at which the signal comes
    const char* Traced;   // the calls the record of the run needs
    std::function<bool(const std::string&)> After, At;
    int Signal;
    Expect Outcome;
    bool Unnamed;  // the call is made only for unnamed files
  } const cases[] = {
      {"get, Ctrl-C as the second file is written", "get", "write", "write,linkat,rename,renameat2", placed, any,
       SIGINT, Expect::FirstFileOnly, false},
      {"get -f, SIGTERM as the first file is linked", "get -f", "linkat", "linkat", none, any, SIGTERM,
       Expect::FirstFileReplaced, true},
      {"put, Ctrl-C as the image is written", "put", "write", "write", none, ofTheImage, SIGINT, Expect::ImageAsBefore,
       false},
      {"put, SIGHUP as the image is synced", "put", "fsync", "fsync", none, any, SIGHUP, Expect::ImageAsBefore, false},
      {"put, Ctrl-C as the image is linked", "put", "linkat", "linkat", none, any, SIGINT, Expect::ImageChanged, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Unnamed && !unnamed) continue;
    const std::string command = c.Command;
    const auto fresh = [&] {
      WriteWholeFile(path, before);
      fs::remove_all(Path("out"));
      fs::create_directories(Path("out"));
      if (command == "get -f") {
        for (const auto& [name, bytes] : old) WriteWholeFile(Path("out/" + name), bytes);
      }
    };
    std::vector<std::string> args = {MORVAK_CLI};
    if (command == "put") {
      args.insert(args.end(), {"put", path, in[0]});
    } else {
      args.insert(args.end(), {"get", path, "-d", Path("out")});
      if (command == "get -f") args.push_back("-f");
    }
    fresh();
    const int nth = Ordinal(CallsOfRun(args, c.Traced, Path("calls.txt")), c.Call, c.After, c.At);
    ASSERT_GT(nth, 0) << "the run makes no such call";
    fresh();
    args.insert(args.begin(), {kStrace, "-o", "/dev/null", "-e", std::string("trace=") + c.Call, "-e",
                               std::string("inject=") + c.Call + ":signal=" + sigabbrev_np(c.Signal) +
                                   ":when=" + std::to_string(nth)});

    EXPECT_EQ(Process(args).Wait(), 128 + c.Signal);

    EXPECT_EQ(Names(), (std::set<std::string>{"disk.d64", "in", "out", "whole"}));
    const std::map<std::string, Bytes> out = FilesIn(Path("out"));
    switch (c.Outcome) {
      case Expect::FirstFileOnly:
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out.begin()->second, whole.at(out.begin()->first)) << out.begin()->first;
        break;
      case Expect::FirstFileReplaced: {
        ASSERT_EQ(out.size(), 3u);
        int replaced = 0;
        for (const auto& [name, bytes] : out) {
          SCOPED_TRACE(name);
          EXPECT_TRUE(bytes == old.at(name) || bytes == whole.at(name));
          replaced += bytes == whole.at(name) ? 1 : 0;
        }
        EXPECT_EQ(replaced, 1);
        break;
      }
      case Expect::ImageAsBefore: EXPECT_EQ(ReadWholeFile(path), before); break;
      case Expect::ImageChanged: EXPECT_EQ(ReadWholeFile(path), changed); break;
    }
    if (command == "put") {
      EXPECT_TRUE(out.empty());
    }
  }
}

// A change by another user, the superuser here, leaves the image its
// owner's: its user and group, its access list and its extended attributes
// are the old image's. An access list that a new file would take from the
// folder does not come with a change.
TEST_F(CliWriteTest, AChangeKeepsTheImagesOwnerGroupAccessListAndAttributes) {
  fs::create_directories(Path("img"));
  const std::string path = Path("img/disk.d64");
  WriteWholeFile(path, oracle_.MakeD64({{"a.dat", PatternBytes(3000, 1)}}));
  const std::vector<std::string> in = HostFiles("in", {{"new.dat", PatternBytes(2000, 2)}, {"two.dat", Text("2")}});
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  const std::string origin = "from the club's archive";
  if (::setxattr(path.c_str(), "user.origin", origin.data(), origin.size(), 0) != 0) {
    GTEST_SKIP() << "the file system here keeps no user attributes: " << std::strerror(errno);
  }
  const CommandResult setfacl = oracle_.RunSplit({"setfacl", "-m", "u:65534:rw,g:100:r", path});
  if (setfacl.ExitStatus != 0) GTEST_SKIP() << "the file system here keeps no access lists: " << setfacl.Errors;
  // New files in the folder would get an access list of their own.
  ASSERT_EQ(oracle_.RunSplit({"setfacl", "-d", "-m", "u:1:rwx", Path("img")}).ExitStatus, 0);
  const auto accessList = [&] { return oracle_.RunSplit({"getfacl", "-n", "--omit-header", path}).Output; };
  const std::string acl = accessList();
  ASSERT_NE(acl.find("user:65534:rw-"), std::string::npos) << acl;
  struct stat old {};
  ASSERT_EQ(::stat(path.c_str(), &old), 0);

  Ok({"put", path, in[0]});

  EXPECT_EQ(oracle_.ReadFileFrom(path, "new.dat"), PatternBytes(2000, 2));
  struct stat now {};
  ASSERT_EQ(::stat(path.c_str(), &now), 0);
  EXPECT_NE(now.st_ino, old.st_ino);  // a new file, renamed over the old one
  EXPECT_EQ(now.st_uid, old.st_uid);
  EXPECT_EQ(now.st_gid, old.st_gid);
  EXPECT_EQ(now.st_mode, old.st_mode);
  EXPECT_EQ(accessList(), acl);
  char value[64] = {};
  EXPECT_EQ(::getxattr(path.c_str(), "user.origin", value, sizeof value), static_cast<ssize_t>(origin.size()));
  EXPECT_EQ(std::string(value), origin);

  // An image without an access list stays without.
  ASSERT_EQ(oracle_.RunSplit({"setfacl", "-b", path}).ExitStatus, 0);
  const std::string plain = accessList();
  Ok({"put", path, in[1]});
  EXPECT_EQ(accessList(), plain);
  EXPECT_EQ(Names("img"), std::set<std::string>{"disk.d64"});
}

// Replacing an image of several hard links would split them: the other
// names would keep the old image. A change refuses it before writing
// anything, and says why.
TEST_F(CliWriteTest, AChangeRefusesAnImageOfSeveralHardLinks) {
  const std::string path = Image("disk.d64", {{"a.dat", PatternBytes(3000, 1)}});
  fs::create_hard_link(path, Path("same.d64"));
  const Bytes before = ReadWholeFile(path);
  const std::vector<std::string> in = HostFiles("in", {{"new.dat", PatternBytes(2000, 2)}});
  const std::vector<std::vector<std::string>> changes = {{"put", path, in[0]}, {"rm", Path("same.d64"), "a.dat"}};
  for (const std::vector<std::string>& change : changes) {
    SCOPED_TRACE(change[0]);
    const CommandResult run = Cli(change);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(run.Errors, "morvak-cli: " + change[1] + ": Cannot replace \"" + change[1] +
                              "\": it has 2 hard links, which a new file in its place would split (the other names "
                              "would keep the old file)\n");
    EXPECT_EQ(ReadWholeFile(path), before);
    EXPECT_EQ(ReadWholeFile(Path("same.d64")), before);
    EXPECT_EQ(fs::hard_link_count(path), 2u);
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"disk.d64", "same.d64", "in"}));
}

}  // namespace
