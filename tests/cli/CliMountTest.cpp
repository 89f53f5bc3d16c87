// morvak-cli mount on every layout, used as a person uses a folder: ls,
// cat, cp, cp -r, mv, rm, chmod, touch, df, getfattr and setfattr, run as
// real programs on a real FUSE mount, judged by what `get` writes and by
// cpmtools: after a session of changes fsck.cpm is clean and cpmcp gives
// back every file as the host tools wrote it. A copy that does not fit
// fails with ENOSPC and leaves the image as it was; a put by another
// process while the mount writes lands with it; a mount killed in the
// middle of a copy leaves a whole image. No test leaves a mount behind.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliRun.h"
#include "CpmOracle.h"
#include "ImageBuilder.h"
#include "LayoutParams.h"
#include "TextHelpers.h"
#include "cpm/Disk.h"
#include "cpm/Files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::CommandResult;
using testing_support::CpmOracle;
using testing_support::HostFileSpec;
using testing_support::Lines;
using testing_support::LocalSeconds;
using testing_support::PatternBytes;
using testing_support::ReadWholeFile;
using testing_support::WriteWholeFile;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// How long a mount may take to come up or go away: generous, for the
// sanitizer build on a busy machine of two cores; the waits end as soon
// as the state is reached.
constexpr auto kPatience = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(2);

// Why this machine cannot mount, or nothing.
std::optional<std::string> MissingFuse() {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return std::string("/dev/fuse: ") + std::strerror(errno);
  for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    if (::access((std::string(folder) + "/fusermount3").c_str(), X_OK) == 0) return std::nullopt;
  }
  return "no fusermount3 (Debian package fuse3)";
}

bool OnCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// A mount point that a mount is on, a dead one too (its program gone:
// stat fails with ENOTCONN).
bool IsMountPoint(const std::string& folder) {
  struct stat self {};
  struct stat parent {};
  if (::stat(folder.c_str(), &self) != 0) return errno == ENOTCONN;
  if (::stat(fs::path(folder).parent_path().c_str(), &parent) != 0) return false;
  return self.st_dev != parent.st_dev;
}

template <typename Condition>
bool WaitUntil(Condition condition, Clock::duration limit = kPatience) {
  const auto end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

// A started program, its standard output and error into files, with
// default signal handling (a runner may have SIGINT ignored).
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& output = "/dev/null",
        const std::string& errors = "/dev/null") {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    if (::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (Running()) {
      ::kill(pid_, SIGKILL);
      Wait(kPatience);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  void Signal(int signal) const {
    if (Running()) ::kill(pid_, signal);
  }
  bool Running() const {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  // The exit status (128 + signal), or nothing when it has not ended in time.
  std::optional<int> Wait(Clock::duration limit) const {
    if (pid_ <= 0) return std::nullopt;
    WaitUntil([this] { return !Running(); }, limit);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  mutable std::optional<int> status_;
};

// `fusermount3 -u FOLDER` (-uz: even while busy); its exit status.
int Unmount(const std::string& folder, bool lazy = false) {
  const Child run({"fusermount3", lazy ? "-uz" : "-u", folder});
  return run.Wait(kPatience).value_or(-1);
}

// `morvak-cli mount IMAGE FOLDER --foreground ...` for the length of a
// test: up once the folder is a mount point; at the end unmounted (lazily
// if busy) and its program ended, whatever happened in between.
class Mount {
 public:
  Mount(const std::string& image, std::string folder, const std::vector<std::string>& extra, const std::string& errors)
      : folder_(std::move(folder)), errors_(errors), program_(Command(image, folder_, extra), "/dev/null", errors) {
    up_ = WaitUntil([this] { return IsMountPoint(folder_) || !program_.Running(); }) && IsMountPoint(folder_);
  }
  ~Mount() {
    if (IsMountPoint(folder_) && Unmount(folder_) != 0) Unmount(folder_, true);
    if (!program_.Wait(kPatience)) program_.Signal(SIGKILL);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  bool Up() const { return up_; }
  const std::string& Folder() const { return folder_; }
  std::string File(const std::string& name) const { return folder_ + "/" + name; }
  const Child& Program() const { return program_; }
  std::string Errors() const {
    const Bytes bytes = ReadWholeFile(errors_);
    return {bytes.begin(), bytes.end()};
  }
  // fusermount3 -u; the program's exit status once it has ended.
  std::optional<int> End() const {
    if (Unmount(folder_) != 0) return std::nullopt;
    return program_.Wait(kPatience);
  }

 private:
  static std::vector<std::string> Command(const std::string& image, const std::string& folder,
                                          const std::vector<std::string>& extra) {
    std::vector<std::string> command = {MORVAK_CLI, "mount", image, folder, "--foreground"};
    command.insert(command.end(), extra.begin(), extra.end());
    return command;
  }

  std::string folder_;
  std::string errors_;
  Child program_;
  bool up_ = false;
};

struct Listed {
  std::string Mode;
  std::string Owner;
  std::int64_t Size = 0;
  std::time_t Modified = 0;
};

// `ls -l` of a folder: each entry's mode, owner, size and time, by name.
std::map<std::string, Listed> ParseLongListing(const std::string& text) {
  std::map<std::string, Listed> entries;
  for (const std::string& line : Lines(text)) {
    std::istringstream fields(line);
    Listed entry;
    std::string links, group, name;
    if (!(fields >> entry.Mode >> links >> entry.Owner >> group >> entry.Size >> entry.Modified >> name)) continue;
    entries[name] = entry;
  }
  return entries;
}

// Bytes read through a descriptor of this process, from `offset` to the end.
Bytes ReadAt(int fd, off_t offset = 0) {
  Bytes bytes;
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t count = ::pread(fd, buffer, sizeof buffer, offset);
    if (count <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + count);
    offset += count;
  }
  return bytes;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Every file below `folder` by its path there in upper case, with its bytes.
std::map<std::string, Bytes> FilesByUpperName(const std::string& folder) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string name = fs::relative(entry.path(), folder).string();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    files[name] = ReadWholeFile(entry.path().string());
  }
  return files;
}

// The owner as ls -l names the user who runs the tests.
std::string UserName() {
  const passwd* user = ::getpwuid(::getuid());
  return user != nullptr ? user->pw_name : std::to_string(::getuid());
}

// Every mount test needs FUSE: without it, it fails where CI=true (this
// project's machines have it) and is skipped elsewhere, saying why.
class MountFixture : public testing::Test {
 protected:
  void Prepare(const std::string& format) {
    format_ = format;
    if (const auto missing = MissingFuse()) {
      if (OnCi()) FAIL() << "mounting needs FUSE, and this machine has none: " << *missing;
      GTEST_SKIP() << "not run: mounting needs FUSE (/dev/fuse and fusermount3), and here " << *missing;
    }
    oracle_ = testing_support::OracleForFormat(format);
    ASSERT_NE(oracle_, nullptr) << "no cpmtools disk definition for the layout " << format
                                << ": OracleForFormat (tests/support) must know every layout";
  }

  CommandResult Run(const std::vector<std::string>& args) const { return oracle_->RunSplit(args); }
  CommandResult Cli(std::vector<std::string> args) const { return testing_support::RunCli(*oracle_, std::move(args)); }
  void Ok(const std::vector<std::string>& args) const {
    const CommandResult run = Run(args);
    EXPECT_EQ(run.ExitStatus, 0) << args[0] << ' ' << args.back() << ": " << run.Output << run.Errors;
  }
  std::string Path(const std::string& name) const { return scratch_.File(name); }
  std::string Image(const std::vector<HostFileSpec>& files, const std::string& name = "disk.img") const {
    WriteWholeFile(Path(name), oracle_->MakeImage(files));
    return Path(name);
  }
  std::unique_ptr<Mount> MountImage(const std::string& image, const std::vector<std::string>& extra = {}) const {
    fs::create_directories(Path("mnt"));
    auto mount = std::make_unique<Mount>(image, Path("mnt"), extra, Path("mount-errors.txt"));
    EXPECT_TRUE(mount->Up()) << mount->Errors();
    return mount;
  }
  // Host files in `folder`, named as given.
  void HostFiles(const std::string& folder, const std::vector<HostFileSpec>& files) const {
    fs::create_directories(Path(folder));
    for (const HostFileSpec& file : files) WriteWholeFile(Path(folder + "/" + file.Name), file.Bytes);
  }
  nlohmann::json Listing(const std::string& image) const {
    const CommandResult run = Cli({"ls", "--json", image});
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    return nlohmann::json::parse(run.Output);
  }
  void ExpectFsckClean(const std::string& image) const {
    const testing_support::FsckResult fsck = oracle_->FsckFile(image);
    EXPECT_EQ(fsck.Output.find("Error"), std::string::npos) << fsck.Output;
    EXPECT_NE(fsck.UsedBlocks, -1) << fsck.Output;
    const CommandResult check = Cli({"check", image});
    EXPECT_EQ(check.ExitStatus, 0) << check.Output << check.Errors;
  }
  // What cpmtools reads of every file, by "U:name" as cpmls -l names it.
  std::map<std::string, Bytes> CpmtoolsFiles(const std::string& image) const {
    const Bytes bytes = ReadWholeFile(image);
    std::map<std::string, Bytes> files;
    for (const auto& file : oracle_->ListSizes(bytes)) {
      files[std::to_string(file.User) + ":" + file.Name] = oracle_->ReadFile(bytes, file.Name, file.User);
    }
    return files;
  }
  bool Stamped() const { return format_ != "c64"; }

  std::string format_;
  std::unique_ptr<CpmOracle> oracle_;
  testing_support::ScratchDir scratch_;
};

class CliMountTest : public MountFixture, public testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override { Prepare(GetParam()); }
};

// Starting and ending a mount does not depend on the layout.
class CliMountCommandTest : public MountFixture {
 protected:
  void SetUp() override { Prepare("c64"); }
};

// The files cpmtools put on a disk, read through the mount: ls -l shows
// what ls --json says (size, read-only as 0444, the owner, the update
// stamp or the image's time), cp -r gives what get gives, cat what cpmcp
// gives, getfattr the attributes, df the units and entries.
TEST_P(CliMountTest, ReadingThroughTheMountGivesWhatGetAndCpmtoolsGive) {
  const std::vector<HostFileSpec> files = {{"empty.txt", {}, 0},
                                           {"one.bin", PatternBytes(1, 1), 0},
                                           {"rec.bin", PatternBytes(128, 2), 0},
                                           {"big.bin", PatternBytes(40000, 3), 0},
                                           {"ro.txt", PatternBytes(300, 4), 0},
                                           {"a.txt", PatternBytes(700, 5), 3},
                                           {"b.bin", PatternBytes(20000, 6), 5},
                                           {"c", PatternBytes(7, 7), 5}};
  Bytes bytes = oracle_->MakeImage(files);
  bytes = oracle_->ChangeD64(bytes, "cpmchattr", {"rs", "0:ro.txt"});
  WriteWholeFile(Path("disk.img"), bytes);
  const std::string image = Path("disk.img");
  const nlohmann::json listing = Listing(image);
  const auto mount = MountImage(image);
  ASSERT_TRUE(mount->Up());

  const CommandResult top = Run({"ls", "-l", "--time-style=+%s", mount->Folder()});
  const CommandResult five = Run({"ls", "-l", "--time-style=+%s", mount->File("5")});
  std::map<int, std::map<std::string, Listed>> shown = {{0, ParseLongListing(top.Output)},
                                                        {5, ParseLongListing(five.Output)}};
  shown[3] = ParseLongListing(Run({"ls", "-l", "--time-style=+%s", mount->File("3")}).Output);
  EXPECT_EQ(shown[0].at("3").Mode, "drwxr-xr-x");
  EXPECT_EQ(shown[0].at("5").Mode, "drwxr-xr-x");
  EXPECT_EQ(shown[0].count("1"), 0u);
  struct stat imageStatus {};
  ASSERT_EQ(::stat(image.c_str(), &imageStatus), 0);
  std::size_t count = 0;
  for (const auto& file : listing.at("files")) {
    const int user = file.at("user");
    const std::string name = file.at("name");
    SCOPED_TRACE(std::to_string(user) + ":" + name);
    ASSERT_EQ(shown[user].count(name), 1u) << top.Output << five.Output;
    const Listed& entry = shown[user].at(name);
    EXPECT_EQ(entry.Size, file.at("size").get<std::int64_t>());
    EXPECT_EQ(entry.Mode, file.at("readOnly").get<bool>() ? "-r--r--r--" : "-rw-r--r--");
    EXPECT_EQ(entry.Owner, UserName());
    const std::time_t expected =
        Stamped() ? LocalSeconds(file.at("updated").get<std::string>()) : imageStatus.st_mtim.tv_sec;
    EXPECT_EQ(entry.Modified, expected);
    ++count;
  }
  EXPECT_EQ(count, files.size());
  EXPECT_EQ(shown[0].size() + shown[3].size() + shown[5].size(), files.size() + 2);  // with the folders 3 and 5

  Ok({"cp", "-r", mount->Folder() + "/.", Path("copied")});
  testing_support::ExpectSilentSuccess(Cli({"get", image, "-d", Path("got")}), "get");
  const CommandResult diff = Run({"diff", "-r", Path("copied"), Path("got")});
  EXPECT_EQ(diff.ExitStatus, 0) << diff.Output;
  EXPECT_EQ(ReadWholeFile(Path("copied/5/B.BIN")), PatternBytes(20000, 6));
  const CommandResult cat = Run({"cat", mount->File("5/b.bin")});  // any case
  EXPECT_EQ(Bytes(cat.Output.begin(), cat.Output.end()), oracle_->ReadFile(bytes, "b.bin", 5));

  EXPECT_EQ(Run({"getfattr", "--only-values", "-n", "user.cpm.attr", mount->File("RO.TXT")}).Output, "RS-");
  EXPECT_EQ(Run({"getfattr", "--only-values", "-n", "user.cpm.attr", mount->File("BIG.BIN")}).Output, "---");
  const CommandResult dumped = Run({"getfattr", "-d", mount->File("RO.TXT")});
  EXPECT_NE(dumped.Output.find("user.cpm.attr=\"RS-\""), std::string::npos) << dumped.Output;

  // Units as blocks of the unit size, directory entries as inodes.
  const CommandResult df = Run({"df", "-B1", "--output=size,avail,itotal,iavail", mount->Folder()});
  const std::vector<std::string> dfLines = Lines(df.Output);
  ASSERT_EQ(dfLines.size(), 2u) << df.Output << df.Errors;
  std::istringstream numbers(dfLines[1]);
  std::int64_t size = 0, avail = 0, inodes = 0, freeInodes = 0;
  numbers >> size >> avail >> inodes >> freeInodes;
  const std::int64_t unitSize = listing.at("unitSize");
  EXPECT_EQ(size, listing.at("unitCount").get<std::int64_t>() * unitSize);
  EXPECT_EQ(avail, listing.at("freeUnits").get<std::int64_t>() * unitSize);
  WriteWholeFile(Path("flat.img"), oracle_->ToFlat(bytes));
  const std::string entries = oracle_->RunChecked({"cpmls", "-f", oracle_->Format(), "-F", Path("flat.img")}).Output;
  std::smatch used;
  ASSERT_TRUE(std::regex_search(entries, used, std::regex(R"(Dir Entries For Drive A:\s*(\d+)/\s*(\d+))"))) << entries;
  EXPECT_EQ(inodes, std::stoi(used[2]));
  EXPECT_EQ(freeInodes, std::stoi(used[2]) - std::stoi(used[1]));
  EXPECT_EQ(Run({"stat", "-f", "-c", "%l %S", mount->Folder()}).Output, "12 " + std::to_string(unitSize) + "\n");
}

// A session of changes with the host's tools: files copied in (names in
// lower case, a user folder made first), one replaced by a shorter copy,
// one appended to, two truncated, renames within and between user areas
// and over another file, removals, chmod, setfattr, touch, folders made
// and removed. While mounted, cp -r gives what get gives; afterwards
// fsck.cpm is clean, and cpmcp gives every file as the tools wrote it
// with the attributes and stamp they set.
TEST_P(CliMountTest, ASessionOfChangesIsWhatCpmtoolsReadsBackAfterwards) {
  Bytes start = oracle_->MakeImage({{"keep.txt", PatternBytes(500, 1)},
                                    {"old.bin", PatternBytes(9000, 2)},
                                    {"ro.txt", PatternBytes(100, 3)},
                                    {"five.txt", PatternBytes(50, 4), 5}});
  start = oracle_->ChangeD64(start, "cpmchattr", {"r", "0:ro.txt"});
  WriteWholeFile(Path("disk.img"), start);
  const std::string image = Path("disk.img");
  std::map<std::string, Bytes> expected = {
      {"0:keep.txt", PatternBytes(500, 1)}, {"0:ro.txt", PatternBytes(100, 3)}, {"5:five.txt", PatternBytes(50, 4)}};
  const std::vector<HostFileSpec> in = {{"f0.bin", {}},
                                        {"f1.bin", PatternBytes(1, 11)},
                                        {"f128.bin", PatternBytes(128, 12)},
                                        {"f129.txt", PatternBytes(129, 13)},
                                        {"f16385.bin", PatternBytes(16385, 14)},
                                        {"f30000.bin", PatternBytes(30000, 15)},
                                        {"notes.txt", PatternBytes(77, 16)}};
  HostFiles("in", in);
  HostFiles("in7", {{"x.dat", PatternBytes(3000, 17)}, {"y.dat", {}}});
  HostFiles("other", {{"short.bin", PatternBytes(100, 18)}});
  const auto mount = MountImage(image);
  ASSERT_TRUE(mount->Up());
  const auto at = [&](const std::string& name) { return mount->File(name); };

  std::vector<std::string> copy = {"cp"};
  for (const HostFileSpec& file : in) copy.push_back(Path("in/" + file.Name));
  copy.push_back(mount->Folder());
  Ok(copy);
  Ok({"mkdir", at("7")});
  Ok({"cp", "-r", Path("in7") + "/.", at("7")});
  Ok({"cp", Path("other/short.bin"), at("old.bin")});
  Ok({"sh", "-c", "printf appended >> " + at("KEEP.TXT")});
  Ok({"truncate", "-s", "1000", at("F30000.BIN")});
  Ok({"truncate", "-s", "2000", at("f1.bin")});
  Ok({"mv", at("F128.BIN"), at("G128.BIN")});
  Ok({"mv", at("F129.TXT"), at("5")});
  Ok({"mv", at("f16385.bin"), at("NOTES.TXT")});
  Ok({"rm", at("F0.BIN")});
  const CommandResult refused = Run({"rm", "-f", at("RO.TXT")});
  EXPECT_NE(refused.ExitStatus, 0);
  EXPECT_NE(refused.Errors.find("Permission denied"), std::string::npos) << refused.Errors;
  Ok({"chmod", "a-w", at("KEEP.TXT")});
  Ok({"chmod", "u+w", at("RO.TXT")});
  Ok({"rm", at("RO.TXT")});
  Ok({"setfattr", "-n", "user.cpm.attr", "-v", "-sa", at("G128.BIN")});
  Ok({"touch", "-d", "2021-03-04 05:06", at("5/F129.TXT")});
  // cp -p sets the times of the file it holds open, before its close.
  Ok({"touch", "-d", "2019-08-07 06:05", Path("other/short.bin")});
  Ok({"cp", "-p", Path("other/short.bin"), at("5/dated.bin")});
  Ok({"mkdir", at("9")});
  Ok({"cp", Path("in/notes.txt"), at("9")});
  Ok({"rm", at("9/NOTES.TXT")});
  EXPECT_TRUE(fs::is_directory(at("9"))) << "a folder the mount empties stays until rmdir";
  const CommandResult notEmpty = Run({"rmdir", at("7")});
  EXPECT_NE(notEmpty.Errors.find("Directory not empty"), std::string::npos) << notEmpty.Errors;
  Ok({"rmdir", at("9")});
  EXPECT_FALSE(fs::exists(at("9")));

  auto withAppended = PatternBytes(500, 1);
  for (const char c : std::string("appended")) withAppended.push_back(static_cast<std::uint8_t>(c));
  Bytes grown = PatternBytes(1, 11);
  grown.resize(2000, 0);
  Bytes cut = PatternBytes(30000, 15);
  cut.resize(1000);
  expected["0:keep.txt"] = withAppended;
  expected["0:old.bin"] = PatternBytes(100, 18);
  expected["0:f1.bin"] = grown;
  expected["0:f30000.bin"] = cut;
  expected["0:g128.bin"] = PatternBytes(128, 12);
  expected["5:f129.txt"] = PatternBytes(129, 13);
  expected["0:notes.txt"] = PatternBytes(16385, 14);
  expected["5:dated.bin"] = PatternBytes(100, 18);
  expected["7:x.dat"] = PatternBytes(3000, 17);
  expected["7:y.dat"] = {};
  expected.erase("0:ro.txt");

  const std::map<std::string, Listed> shown =
      ParseLongListing(Run({"ls", "-l", "--time-style=+%s", mount->Folder()}).Output);
  EXPECT_EQ(shown.at("KEEP.TXT").Mode, "-r--r--r--");
  EXPECT_EQ(shown.at("G128.BIN").Mode, "-rw-r--r--");
  EXPECT_EQ(shown.count("9"), 0u);
  // Files show the spelling the tools wrote them by; else what get writes.
  Ok({"cp", "-r", mount->Folder() + "/.", Path("copied")});
  testing_support::ExpectSilentSuccess(Cli({"get", image, "-d", Path("got")}), "get");
  EXPECT_EQ(FilesByUpperName(Path("copied")), FilesByUpperName(Path("got")));
  EXPECT_TRUE(fs::exists(Path("copied/f1.bin")));
  EXPECT_TRUE(fs::exists(Path("copied/7/x.dat")));
  EXPECT_TRUE(fs::exists(Path("copied/KEEP.TXT")));

  EXPECT_EQ(mount->End(), 0) << mount->Errors();
  ExpectFsckClean(image);
  EXPECT_EQ(CpmtoolsFiles(image), expected);
  const Bytes after = ReadWholeFile(image);
  const std::map<std::string, std::string> attributes = oracle_->ListAttributes(after);
  EXPECT_EQ(attributes.at("0:KEEP.TXT"), "R");
  EXPECT_EQ(attributes.at("0:G128.BIN"), "SA");
  EXPECT_EQ(attributes.at("0:OLD.BIN"), "");
  if (Stamped()) {
    EXPECT_EQ(oracle_->ListFull(after).at("5:F129.TXT").Updated, "2021-03-04T05:06");
    EXPECT_EQ(oracle_->ListFull(after).at("5:DATED.BIN").Updated, "2019-08-07T06:05");
  }
}

// What no CP/M file system takes is refused with the error that says
// why, and the image stays as it was; names are found in any case.
TEST_P(CliMountTest, NamesAndFoldersCpmDoesNotTakeAreRefusedWithTheReason) {
  const std::string image = Image({{"keep.txt", PatternBytes(500, 1)}, {"other.txt", PatternBytes(50, 2)}});
  const Bytes before = ReadWholeFile(image);
  HostFiles("in", {{"toolongname.txt", PatternBytes(10, 3)},
                   {"name.toolong", PatternBytes(10, 4)},
                   {"a.b.c", PatternBytes(10, 5)},
                   {"a b.txt", PatternBytes(10, 6)},
                   {"semi;.txt", PatternBytes(10, 7)}});
  const auto mount = MountImage(image);
  ASSERT_TRUE(mount->Up());
  struct Case {
    const char* Name;
    const char* Says;
  } const cases[] = {{"toolongname.txt", "File name too long"},
                     {"name.toolong", "File name too long"},
                     {"a.b.c", "Invalid argument"},
                     {"a b.txt", "Invalid argument"},
                     {"semi;.txt", "Invalid argument"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const CommandResult run = Run({"cp", Path(std::string("in/") + c.Name), mount->Folder()});
    EXPECT_NE(run.ExitStatus, 0);
    EXPECT_NE(run.Errors.find(c.Name), std::string::npos) << run.Errors;
    EXPECT_NE(run.Errors.find(c.Says), std::string::npos) << run.Errors;
  }
  for (const char* folder : {"foo", "16", "0", "keep.txt/x"}) {
    SCOPED_TRACE(folder);
    const CommandResult run = Run({"mkdir", mount->File(folder)});
    EXPECT_NE(run.ExitStatus, 0);
  }
  EXPECT_NE(Run({"mkdir", mount->File("foo")}).Errors.find("Operation not permitted"), std::string::npos);
  Ok({"mkdir", mount->File("3")});
  EXPECT_NE(Run({"mkdir", mount->File("3/4")}).Errors.find("Operation not permitted"), std::string::npos);
  EXPECT_NE(Run({"mkdir", mount->File("3")}).Errors.find("File exists"), std::string::npos);
  EXPECT_NE(Run({"mv", mount->File("keep.txt"), mount->File("toolongname.txt")}).Errors.find("File name too long"),
            std::string::npos);
  // (mv reads EINVAL from a rename as a move into the file's own folder.)
  EXPECT_EQ(::rename(mount->File("keep.txt").c_str(), mount->File("too.long.name").c_str()), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_NE(Run({"ln", "-s", "x", mount->File("LINK")}).Errors.find("Operation not permitted"), std::string::npos);

  // Any case finds the file; a rename that says RENAME_NOREPLACE keeps
  // the file it would replace.
  EXPECT_EQ(ReadWholeFile(mount->File("Keep.Txt")), PatternBytes(500, 1));
  EXPECT_EQ(::renameat2(AT_FDCWD, mount->File("keep.txt").c_str(), AT_FDCWD, mount->File("Other.TXT").c_str(),
                        RENAME_NOREPLACE),
            -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(::renameat2(AT_FDCWD, mount->File("keep.txt").c_str(), AT_FDCWD, mount->File("3/KEEP.TXT").c_str(),
                        RENAME_EXCHANGE),
            -1);
  EXPECT_EQ(Run({"setfattr", "-n", "user.cpm.attr", "-v", "RSX", mount->File("KEEP.TXT")}).ExitStatus, 1);
  EXPECT_NE(Run({"setfattr", "-n", "user.other", "-v", "1", mount->File("KEEP.TXT")}).Errors.find("not supported"),
            std::string::npos);
  Ok({"rmdir", mount->File("3")});
  EXPECT_EQ(mount->End(), 0) << mount->Errors();
  EXPECT_EQ(ReadWholeFile(image), before);
}

// A copy larger than the free units fails at once with "No space left on
// device" and leaves every byte of the image as it was; the units a file
// still open for writing will take count, and df shows them taken; when
// the entries run out, the next file fails the same way.
TEST_P(CliMountTest, WhatDoesNotFitFailsAtOnceAndLeavesTheImageAsItWas) {
  const std::string image = Image({{"keep.txt", PatternBytes(5000, 1)}});
  const nlohmann::json listing = Listing(image);
  const std::int64_t unitSize = listing.at("unitSize");
  const std::int64_t freeUnits = listing.at("freeUnits");
  HostFiles("in", {{"big.bin", PatternBytes(static_cast<std::size_t>(freeUnits * unitSize + 1), 2)},
                   {"half.bin", PatternBytes(static_cast<std::size_t>(freeUnits / 2 * unitSize), 3)},
                   {"more.bin", PatternBytes(static_cast<std::size_t>((freeUnits / 2 + 2) * unitSize), 4)}});
  const Bytes before = ReadWholeFile(image);
  const auto mount = MountImage(image);
  ASSERT_TRUE(mount->Up());

  const CommandResult big = Run({"cp", Path("in/big.bin"), mount->Folder()});
  EXPECT_NE(big.ExitStatus, 0);
  EXPECT_NE(big.Errors.find("No space left on device"), std::string::npos) << big.Errors;
  EXPECT_EQ(Run({"ls", mount->Folder()}).Output, "KEEP.TXT\n");
  EXPECT_EQ(ReadWholeFile(image), before);

  // Half the free units written and held open: what no longer fits beside
  // it fails, though it would fit alone, and df counts it taken. Done with
  // system calls of this process: a program started meanwhile would close
  // its copy of the descriptor, and every close saves the file.
  const Bytes half = ReadWholeFile(Path("in/half.bin"));
  const Bytes more = ReadWholeFile(Path("in/more.bin"));
  const int held = ::open(mount->File("HALF.BIN").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0) << std::strerror(errno);
  EXPECT_EQ(::write(held, half.data(), half.size()), static_cast<ssize_t>(half.size()));
  const int next = ::open(mount->File("MORE.BIN").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(next, 0) << std::strerror(errno);
  EXPECT_EQ(::write(next, more.data(), more.size()), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(::close(next), -1);  // nothing of it is saved, and its close says so
  struct statvfs status {};
  ASSERT_EQ(::statvfs(mount->Folder().c_str(), &status), 0);
  EXPECT_EQ(static_cast<std::int64_t>(status.f_bavail), freeUnits - freeUnits / 2);
  EXPECT_EQ(ReadWholeFile(image), before);
  EXPECT_EQ(::close(held), 0);
  EXPECT_EQ(oracle_->ReadFile(ReadWholeFile(image), "half.bin"), half);
  EXPECT_EQ(Run({"ls", mount->Folder()}).Output, "HALF.BIN\nKEEP.TXT\n");

  // Empty files until the directory is full.
  ASSERT_EQ(::statvfs(mount->Folder().c_str(), &status), 0);
  const auto freeEntries = static_cast<int>(status.f_ffree);
  int made = 0;
  while (made <= freeEntries) {
    const std::string name = mount->File("E" + std::to_string(made) + ".TXT");
    const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0) {
      EXPECT_EQ(errno, ENOSPC);
      break;
    }
    ::close(fd);
    ++made;
  }
  EXPECT_EQ(made, freeEntries);
  EXPECT_EQ(mount->End(), 0) << mount->Errors();
  ExpectFsckClean(image);
  EXPECT_EQ(Listing(image).at("files").size(), static_cast<std::size_t>(2 + freeEntries));
  EXPECT_EQ(mount->Errors(), "");
}

// Another process changes the image while it is mounted: a put while the
// mount holds a file open for writing lands beside it, and what the mount
// shows follows a put and a change in place by cpmtools within a second.
TEST_P(CliMountTest, OtherProgramsChangesLandBesideTheMountsAndShowWithinASecond) {
  const std::string image = Image({{"keep.txt", PatternBytes(500, 1)}});
  HostFiles("in", {{"put.bin", PatternBytes(4000, 2)}});
  const auto mount = MountImage(image);
  ASSERT_TRUE(mount->Up());

  // (The put's start closes this process's copy of the descriptor, which
  // saves what is written so far; the last close saves it whole, into the
  // image as the put left it.)
  const Bytes written = PatternBytes(3000, 3);
  const int fd = ::open(mount->File("mine.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(::write(fd, written.data(), 1000), 1000);
  testing_support::ExpectSilentSuccess(Cli({"put", image, Path("in/put.bin")}), "put");
  EXPECT_EQ(::write(fd, written.data() + 1000, written.size() - 1000), static_cast<ssize_t>(written.size() - 1000));
  EXPECT_EQ(::close(fd), 0);
  const Bytes both = ReadWholeFile(image);
  EXPECT_EQ(oracle_->ReadFile(both, "mine.bin"), written);
  EXPECT_EQ(oracle_->ReadFile(both, "put.bin"), PatternBytes(4000, 2));

  const auto start = Clock::now();
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(mount->File("PUT.BIN")); }, std::chrono::seconds(1)));
  // A file read through the mount, then given other bytes of the same
  // size by another program: reading it again shows them, though the
  // system kept the bytes it read.
  EXPECT_EQ(ReadWholeFile(mount->File("KEEP.TXT")), PatternBytes(500, 1));
  HostFiles("again", {{"keep.txt", PatternBytes(500, 9)}});
  testing_support::ExpectSilentSuccess(Cli({"put", "-f", image, Path("again/keep.txt")}), "put -f");
  EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(mount->File("KEEP.TXT")) == PatternBytes(500, 9); },
                        std::chrono::seconds(1)));
  // cpmtools writes the image in place, keeping its size and inode.
  WriteWholeFile(image, oracle_->ChangeD64(ReadWholeFile(image), "cpmrm", {"0:keep.txt"}));
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(mount->File("KEEP.TXT")); }, std::chrono::seconds(1)));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(mount->End(), 0) << mount->Errors();
  ExpectFsckClean(image);
}

// The mount killed with SIGKILL in the middle of a cp -r: the image holds
// the files that were whole before it, each as it was copied, fsck.cpm
// finds nothing, and fusermount3 -u clears the mount point.
TEST_P(CliMountTest, AMountKilledInTheMiddleOfACopyLeavesAWholeImage) {
  const std::string image = Image({});
  const nlohmann::json listing = Listing(image);
  const std::int64_t unitSize = listing.at("unitSize");
  const int count = static_cast<int>(std::min<std::int64_t>(listing.at("freeUnits").get<std::int64_t>(), 60));
  std::vector<HostFileSpec> tree;
  for (int i = 0; i < count; ++i) {
    tree.push_back({"f" + std::to_string(i) + ".bin",
                    PatternBytes(static_cast<std::size_t>(unitSize - 7 * i), static_cast<std::uint32_t>(i))});
  }
  HostFiles("tree", tree);
  const auto mount = MountImage(image);
  ASSERT_TRUE(mount->Up());

  const Child copy({"cp", "-r", Path("tree") + "/.", mount->Folder()});
  // Killed once a few files are on the image.
  const auto filesOnImage = [&] {
    try {
      return cpm::Files(cpm::Disk::Load(ReadWholeFile(image))).size();
    } catch (const std::exception&) {
      return std::size_t{0};
    }
  };
  EXPECT_TRUE(WaitUntil([&] { return filesOnImage() >= 3 || !copy.Running(); }));
  EXPECT_TRUE(copy.Running()) << "the copy ended before the mount was killed";
  mount->Program().Signal(SIGKILL);
  EXPECT_TRUE(mount->Program().Wait(kPatience));
  EXPECT_NE(copy.Wait(kPatience), 0);

  ExpectFsckClean(image);
  const std::map<std::string, Bytes> saved = CpmtoolsFiles(image);
  EXPECT_GE(saved.size(), 3u);
  for (const auto& [name, bytes] : saved) {
    SCOPED_TRACE(name);
    EXPECT_EQ(bytes, ReadWholeFile(Path("tree/" + name.substr(2))));
  }
  EXPECT_EQ(Unmount(mount->Folder()), 0);
  EXPECT_FALSE(IsMountPoint(mount->Folder()));
  EXPECT_TRUE(fs::is_empty(mount->Folder()));
}

// A damaged image is mounted read-only with check's lines, unless
// --force-damaged; --read-only mounts read-only on purpose. Changes then
// fail with "Read-only file system".
TEST_P(CliMountTest, ADamagedImageOrReadOnlyMountRefusesChangesWithEROFS) {
  const Bytes sound = oracle_->MakeImage({{"a.txt", PatternBytes(3000, 1)}, {"b.txt", PatternBytes(3000, 2)}});
  // Both files claim one unit.
  cpm::Disk damaged = cpm::Disk::Load(sound);
  const std::vector<cpm::File> files = cpm::Files(damaged);
  damaged.EditEntry(files[1].Slots.front()).SetUnit(0, static_cast<std::uint8_t>(files[0].Units.front()));
  const auto bytes = damaged.Bytes();
  WriteWholeFile(Path("damaged.img"), Bytes(bytes.begin(), bytes.end()));
  WriteWholeFile(Path("sound.img"), sound);
  // No change could be saved to an image of two names.
  WriteWholeFile(Path("linked.img"), sound);
  fs::create_hard_link(Path("linked.img"), Path("other-name.img"));
  HostFiles("in", {{"new.txt", PatternBytes(10, 3)}});

  struct Case {
    const char* Image;
    std::vector<std::string> Options;
    bool Writable;
    const char* Says;
  } const cases[] = {{"damaged.img", {}, false, "mounted read-only: check finds the damage above"},
                     {"damaged.img", {"--force-damaged"}, true, ""},
                     {"sound.img", {"--read-only"}, false, ""},
                     {"linked.img", {}, false, "mounted read-only: it has 2 hard links"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Image) + (c.Options.empty() ? "" : " " + c.Options.front()));
    const std::string image = Path(c.Image);
    const Bytes before = ReadWholeFile(image);
    {
      const auto mount = MountImage(image, c.Options);
      ASSERT_TRUE(mount->Up());
      EXPECT_NE(mount->Errors().find(c.Says), std::string::npos) << mount->Errors();
      EXPECT_EQ(ReadWholeFile(mount->File("A.TXT")), PatternBytes(3000, 1));
      const std::vector<std::vector<std::string>> changes = {{"cp", Path("in/new.txt"), mount->Folder()},
                                                             {"rm", mount->File("B.TXT")},
                                                             {"touch", mount->File("A.TXT")},
                                                             {"mkdir", mount->File("2")}};
      for (const auto& change : changes) {
        const CommandResult run = Run(change);
        if (c.Writable) {
          EXPECT_EQ(run.ExitStatus, 0) << change[0] << ": " << run.Errors;
        } else {
          EXPECT_NE(run.Errors.find("Read-only file system"), std::string::npos) << change[0] << ": " << run.Errors;
        }
      }
      EXPECT_EQ(mount->End(), 0) << mount->Errors();
    }
    if (c.Writable) {
      EXPECT_EQ(Listing(image).at("files").size(), 2u);  // A.TXT and NEW.TXT
    } else {
      EXPECT_EQ(ReadWholeFile(image), before);
    }
  }
}

// In the background the command returns once the mount is up; in front
// it stays until fusermount3 -u, SIGINT (Ctrl-C) or SIGTERM ends it, then
// unmounts and exits 0.
TEST_F(CliMountCommandTest, AMountIsUpWhenTheCommandReturnsAndEndsWithExitZero) {
  const std::string image = Image({{"keep.txt", PatternBytes(500, 1)}});
  fs::create_directories(Path("mnt"));
  const CommandResult background = Cli({"mount", image, Path("mnt")});
  EXPECT_EQ(background.ExitStatus, 0) << background.Errors;
  EXPECT_EQ(background.Output + background.Errors, "");
  EXPECT_TRUE(IsMountPoint(Path("mnt")));
  EXPECT_EQ(Run({"ls", Path("mnt")}).Output, "KEEP.TXT\n");
  EXPECT_EQ(Unmount(Path("mnt")), 0);
  EXPECT_FALSE(IsMountPoint(Path("mnt")));

  for (const int signal : {0, SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal == 0 ? "fusermount3 -u" : strsignal(signal));
    const auto mount = MountImage(image);
    ASSERT_TRUE(mount->Up());
    if (signal == 0) {
      EXPECT_EQ(mount->End(), 0);
    } else {
      mount->Program().Signal(signal);
      EXPECT_EQ(mount->Program().Wait(kPatience), 0);
    }
    EXPECT_FALSE(IsMountPoint(Path("mnt")));
    EXPECT_EQ(mount->Errors(), "");
  }
}

// What it cannot mount on or mount, it says, with exit 1 and nothing
// mounted.
TEST_F(CliMountCommandTest, AFolderOrImageItCannotUseIsRefusedWithTheReason) {
  const std::string image = Image({{"keep.txt", PatternBytes(500, 1)}});
  fs::create_directories(Path("full"));
  WriteWholeFile(Path("full/x"), PatternBytes(1, 1));
  WriteWholeFile(Path("file"), PatternBytes(1, 1));
  WriteWholeFile(Path("text.img"), PatternBytes(1000, 1));
  fs::create_directories(Path("empty"));
  const auto mounted = MountImage(image);
  ASSERT_TRUE(mounted->Up());
  struct Case {
    std::string Image;
    std::string Folder;
    const char* Says;
  } const cases[] = {
      {image, Path("missing"), "missing: cannot mount here: No such file or directory"},
      {image, Path("file"), "file: cannot mount here: not a folder"},
      {image, Path("full"), "full: cannot mount here: the folder is not empty"},
      {image, Path("mnt"), "mnt: cannot mount here: a file system is mounted here already"},
      {Path("missing.img"), Path("empty"), "missing.img: Cannot open"},
      {Path("text.img"), Path("empty"), "text.img: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Folder + " " + c.Image);
    const CommandResult run = Cli({"mount", c.Image, c.Folder});
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Output, "");
    EXPECT_TRUE(run.Errors.starts_with("morvak-cli: ")) << run.Errors;
    EXPECT_NE(run.Errors.find(c.Says), std::string::npos) << run.Errors;
    EXPECT_FALSE(IsMountPoint(Path("empty")));
  }
  // A mount whose program was killed is still a mount point, and says so.
  mounted->Program().Signal(SIGKILL);
  mounted->Program().Wait(kPatience);
  const CommandResult dead = Cli({"mount", image, Path("mnt")});
  EXPECT_EQ(dead.ExitStatus, 1);
  EXPECT_NE(dead.Errors.find("Transport endpoint is not connected"), std::string::npos) << dead.Errors;
  EXPECT_NE(dead.Errors.find("fusermount3 -u"), std::string::npos) << dead.Errors;
  testing_support::ExpectUsageError(Cli({"mount", image}), "MOUNTPOINT");
}

// A mount point reached through a symbolic link: the system records the
// real path, and the mount says it, so that fusermount3 -u finds it.
// Messages of a mount in the background go to the system log, or where
// there is none to the log file under $XDG_STATE_HOME.
TEST_F(CliMountCommandTest, AMountSaysItsRealPathAndLogsWhereItCan) {
  const std::string image = Image({{"keep.txt", PatternBytes(500, 1)}});
  fs::create_directories(Path("real"));
  fs::create_directory_symlink(Path("real"), Path("link"));
  const std::string real = fs::canonical(Path("real")).string();
  const std::string state = Path("state");
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  const CommandResult mounted = Cli({"mount", image, Path("link")});
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(mounted.ExitStatus, 0) << mounted.Errors;
  EXPECT_NE(mounted.Errors.find("fusermount3 -u " + real + " unmounts it"), std::string::npos) << mounted.Errors;
  ASSERT_TRUE(IsMountPoint(real));
  EXPECT_EQ(Run({"ls", Path("link")}).Output, "KEEP.TXT\n");
  // Told later: the image turned into no disk at all.
  WriteWholeFile(image, PatternBytes(1000, 2));
  EXPECT_NE(Run({"ls", Path("link")}).ExitStatus, 0);
  EXPECT_EQ(Unmount(real), 0);
  EXPECT_FALSE(IsMountPoint(real));
  struct stat socket {};
  if (::stat("/dev/log", &socket) == 0) return;  // the system log has it
  const Bytes logged = ReadWholeFile(state + "/morvak-cli/mount.log");
  EXPECT_NE(std::string(logged.begin(), logged.end()).find("(the mount shows nothing)"), std::string::npos)
      << std::string(logged.begin(), logged.end());
}

// Names in lower case on both sides: a mount with --lower-case lists what
// get --lower-case writes, and a copy out of it is what get gives.
TEST_F(CliMountCommandTest, LowerCaseNamesMatchOnBothSides) {
  const std::string image =
      Image({{"keep.txt", PatternBytes(500, 1)}, {"a.bin", PatternBytes(3000, 2)}, {"x", PatternBytes(7, 3), 4}});
  const auto mount = MountImage(image, {"--lower-case"});
  ASSERT_TRUE(mount->Up());
  EXPECT_EQ(Run({"ls", mount->Folder()}).Output, "4\na.bin\nkeep.txt\n");
  Ok({"cp", "-r", mount->Folder() + "/.", Path("copied")});
  // Any case finds a file, and it is shown so from then on.
  EXPECT_EQ(ReadWholeFile(mount->File("KEEP.TXT")), PatternBytes(500, 1));
  EXPECT_EQ(Run({"ls", mount->Folder()}).Output, "4\nKEEP.TXT\na.bin\n");
  EXPECT_EQ(mount->End(), 0) << mount->Errors();
  testing_support::ExpectSilentSuccess(Cli({"get", "--lower-case", image, "-d", Path("got")}), "get --lower-case");
  const CommandResult diff = Run({"diff", "-r", Path("copied"), Path("got")});
  EXPECT_EQ(diff.ExitStatus, 0) << diff.Output << diff.Errors;
  EXPECT_TRUE(fs::exists(Path("got/4/x")));
}

// A user area's folder renamed onto a free number moves its files there
// in one change; onto a number with files it is refused.
TEST_P(CliMountTest, AUserFolderRenamedOntoAFreeNumberMovesItsFiles) {
  const std::string image = Image({{"a.txt", PatternBytes(700, 1), 3},
                                   {"b.bin", PatternBytes(3000, 2), 3},
                                   {"c.txt", PatternBytes(10, 3), 4}});
  const auto mount = MountImage(image);
  ASSERT_TRUE(mount->Up());
  const int held = ::open(mount->File("3/A.TXT").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0) << std::strerror(errno);
  Ok({"mv", mount->File("3"), mount->File("5")});
  EXPECT_FALSE(fs::exists(mount->File("3")));
  EXPECT_EQ(ReadWholeFile(mount->File("5/A.TXT")), PatternBytes(700, 1));
  EXPECT_EQ(ReadAt(held), PatternBytes(700, 1));
  ::close(held);
  const CommandResult occupied = Run({"mv", "-T", mount->File("5"), mount->File("4")});
  EXPECT_NE(occupied.ExitStatus, 0);
  EXPECT_NE(occupied.Errors.find("Directory not empty"), std::string::npos) << occupied.Errors;
  EXPECT_EQ(mount->End(), 0) << mount->Errors();
  const std::map<std::string, Bytes> files = CpmtoolsFiles(image);
  EXPECT_EQ(files, (std::map<std::string, Bytes>{{"4:c.txt", PatternBytes(10, 3)},
                                                 {"5:a.txt", PatternBytes(700, 1)},
                                                 {"5:b.bin", PatternBytes(3000, 2)}}));
  ExpectFsckClean(image);
}

// A system without FUSE, as a mount namespace where /dev has no fuse.
TEST_F(CliMountCommandTest, WithoutFuseTheMountSaysSo) {
  if (Run({"unshare", "-m", "true"}).ExitStatus != 0) {
    GTEST_SKIP() << "not run: this user may not make a mount namespace (unshare -m), where /dev is made to lack fuse";
  }
  const std::string image = Image({{"keep.txt", PatternBytes(500, 1)}});
  fs::create_directories(Path("mnt"));
  const CommandResult run =
      Run({"unshare", "-m", "sh", "-c", "mount -t tmpfs none /dev && exec \"$0\" mount \"$1\" \"$2\"", MORVAK_CLI,
           image, Path("mnt")});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_NE(run.Errors.find("no FUSE on this system: /dev/fuse: No such file or directory"), std::string::npos)
      << run.Errors;
  EXPECT_FALSE(IsMountPoint(Path("mnt")));
}

// One file is one file whatever spelling or handle reaches it: every
// spelling has one inode, a read through any handle or spelling after a
// write gives what was written, and fstat gives its size; a handle opened
// for reading before the write reads it too.
TEST_P(CliMountTest, EveryHandleAndSpellingOfAFileReadsWhatWasWritten) {
  const std::string image = Image({{"notes.txt", Text("line1\n")}, {"s.txt", Text("line1\nline2\n")}});
  const auto mount = MountImage(image);
  ASSERT_TRUE(mount->Up());

  std::set<ino_t> inodes;
  for (const char* spelling : {"NOTES.TXT", "notes.txt", "Notes.Txt"}) {
    struct stat status {};
    ASSERT_EQ(::stat(mount->File(spelling).c_str(), &status), 0) << spelling;
    inodes.insert(status.st_ino);
  }
  EXPECT_EQ(inodes.size(), 1u) << "each spelling of NOTES.TXT is a file of its own";

  struct Case {
    const char* ReadAs;
    const char* AppendAs;
    const char* Before;
  } const cases[] = {{"S.TXT", "S.TXT", "line1\nline2\n"}, {"NOTES.TXT", "notes.txt", "line1\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ReadAs) + " appended to as " + c.AppendAs);
    const int early = ::open(mount->File(c.ReadAs).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(early, 0) << std::strerror(errno);
    EXPECT_EQ(ReadAt(early), Text(c.Before));
    const int writer = ::open(mount->File(c.AppendAs).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    ASSERT_EQ(::write(writer, "DD\n", 3), 3);
    const Bytes after = Text(std::string(c.Before) + "DD\n");
    const int late = ::open(mount->File(c.ReadAs).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(late, 0) << std::strerror(errno);
    EXPECT_EQ(ReadAt(late), after);
    EXPECT_EQ(ReadAt(early), after);
    EXPECT_EQ(::close(writer), 0);
    const int closed = ::open(mount->File(c.ReadAs).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(closed, 0) << std::strerror(errno);
    EXPECT_EQ(ReadAt(closed), after);
    for (const int fd : {early, late, closed}) {
      struct stat status {};
      EXPECT_EQ(::fstat(fd, &status), 0);
      EXPECT_EQ(status.st_size, static_cast<off_t>(after.size()));
      ::close(fd);
    }
  }
  EXPECT_EQ(mount->End(), 0) << mount->Errors();
  EXPECT_EQ(oracle_->ReadFile(ReadWholeFile(image), "notes.txt"), Text("line1\nDD\n"));
}

// Another program grows or shrinks a file the kernel has looked at: a read
// through the mount gives the old file or the new one, whole, never the
// new bytes cut to the old size.
TEST_P(CliMountTest, AFileAnotherProgramChangesReadsWholeOldOrNew) {
  const std::string image = Image({{"other.dat", PatternBytes(5000, 1)}});
  const auto mount = MountImage(image);
  ASSERT_TRUE(mount->Up());
  const std::vector<Bytes> versions = {PatternBytes(5000, 1), PatternBytes(20000, 2), PatternBytes(3000, 3),
                                       PatternBytes(9000, 4)};
  for (std::size_t i = 1; i < versions.size(); ++i) {
    SCOPED_TRACE(std::to_string(versions[i - 1].size()) + " bytes, then " + std::to_string(versions[i].size()));
    struct stat status {};
    ASSERT_EQ(::stat(mount->File("OTHER.DAT").c_str(), &status), 0);
    EXPECT_EQ(status.st_size, static_cast<off_t>(versions[i - 1].size()));
    HostFiles("v" + std::to_string(i), {{"other.dat", versions[i]}});
    testing_support::ExpectSilentSuccess(Cli({"put", "-f", image, Path("v" + std::to_string(i) + "/other.dat")}),
                                         "put -f");
    bool mixed = false;
    EXPECT_TRUE(WaitUntil([&] {
      const Bytes read = ReadWholeFile(mount->File("OTHER.DAT"));
      mixed = mixed || (read != versions[i - 1] && read != versions[i]);
      return read == versions[i] || mixed;
    }));
    EXPECT_FALSE(mixed);
  }
  EXPECT_EQ(mount->End(), 0) << mount->Errors();
}

// A new file whose write fails for room leaves nothing, whatever closes
// saved it before (dd closes a copy of its descriptor first), as cp
// leaves nothing; a failed truncate leaves no name that ls finds half.
TEST_P(CliMountTest, AFileThatDidNotFitLeavesNothing) {
  const std::string image = Image({});
  const nlohmann::json empty = Listing(image);
  const std::int64_t unitSize = empty.at("unitSize");
  const std::int64_t freeUnits = empty.at("freeUnits");
  const std::int64_t keep = freeUnits * unitSize - 32 * 1024;
  WriteWholeFile(Path("disk.img"), oracle_->MakeImage({{"keep.bin", PatternBytes(static_cast<std::size_t>(keep), 1)}}));
  const auto mount = MountImage(image);
  ASSERT_TRUE(mount->Up());

  const CommandResult dd = Run({"dd", "if=/dev/urandom", "of=" + mount->File("DD.BIN"), "bs=1k", "count=200"});
  EXPECT_NE(dd.ExitStatus, 0);
  EXPECT_NE(dd.Errors.find("No space left on device"), std::string::npos) << dd.Errors;
  const CommandResult truncate = Run({"truncate", "-s", "1M", mount->File("BIG.TXT")});
  EXPECT_NE(truncate.Errors.find("No space left on device"), std::string::npos) << truncate.Errors;
  const CommandResult listed = Run({"ls", "-l", mount->File("BIG.TXT")});
  EXPECT_EQ(listed.Output, "");
  EXPECT_NE(listed.Errors.find("No such file or directory"), std::string::npos) << listed.Errors;
  // The last close of dd's file reaches the mount after dd has ended.
  EXPECT_TRUE(WaitUntil([&] { return Run({"ls", mount->Folder()}).Output == "KEEP.BIN\n"; }))
      << Run({"ls", "-l", mount->Folder()}).Output;
  EXPECT_EQ(mount->End(), 0) << mount->Errors();
  EXPECT_EQ(Listing(image).at("files").size(), 1u);
  ExpectFsckClean(image);
}

// stat answers as what is stored, and as a handle sees its file: fstat of
// a file removed or replaced while open gives what the handle reads; the
// time after touch, a create or a truncate is the stored one (a stamp
// keeps the minute); a size past what CP/M can record is too large, one
// within it past the free room is no room.
TEST_P(CliMountTest, StatAnswersAsTheFileIsStoredAndAsItsHandleSeesIt) {
  const std::string image = Image({{"a.txt", PatternBytes(700, 1)}, {"b.txt", PatternBytes(300, 2)}});
  const auto mount = MountImage(image);
  ASSERT_TRUE(mount->Up());
  struct Case {
    const char* What;
    std::vector<std::string> Command;
  } const cases[] = {{"rm", {"rm", mount->File("A.TXT")}}, {"mv over", {"mv", mount->File("B.TXT"), mount->File("a.txt")}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    HostFiles("again", {{"a.txt", PatternBytes(700, 1)}});
    testing_support::ExpectSilentSuccess(Cli({"put", "-f", image, Path("again/a.txt")}), "put -f");
    ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(mount->File("A.TXT")) == PatternBytes(700, 1); }));
    const int reader = ::open(mount->File("A.TXT").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    const int writer = ::open(mount->File("a.txt").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    Ok(c.Command);
    for (const int fd : {reader, writer}) {
      struct stat status {};
      EXPECT_EQ(::fstat(fd, &status), 0) << std::strerror(errno);
      EXPECT_EQ(status.st_size, 700);
    }
    EXPECT_EQ(ReadAt(reader), PatternBytes(700, 1));
    ::close(writer);
    ::close(reader);
    if (std::string(c.What) == "mv over") {
      EXPECT_EQ(ReadWholeFile(mount->File("A.TXT")), PatternBytes(300, 2));
    }
  }

  if (Stamped()) {
    Ok({"touch", "-d", "2021-03-04 05:06:37", mount->File("A.TXT")});
    struct stat status {};
    ASSERT_EQ(::stat(mount->File("A.TXT").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, LocalSeconds("2021-03-04T05:06"));
    const int made = ::open(mount->File("NEW.TXT").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(made, 0) << std::strerror(errno);
    ASSERT_EQ(::fstat(made, &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec % 60, 0) << "a create";
    EXPECT_EQ(status.st_mtim.tv_nsec, 0);
    ::close(made);
    Ok({"truncate", "-s", "100", mount->File("A.TXT")});
    ASSERT_EQ(::stat(mount->File("A.TXT").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec % 60, 0) << "a truncate";
    EXPECT_EQ(status.st_mtim.tv_nsec, 0);
  }

  // CP/M 2.2 records 8 MB a file, CP/M 3 32 MB.
  const std::int64_t largest = format_ == "c64" ? 8 << 20 : 32 << 20;
  struct Size {
    std::int64_t Bytes;
    const char* Says;
  } const sizes[] = {{largest + 1, "File too large"}, {largest, "No space left on device"},
                     {1 << 20, "No space left on device"}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(size.Bytes);
    const CommandResult run = Run({"truncate", "-s", std::to_string(size.Bytes), mount->File("A.TXT")});
    EXPECT_NE(run.Errors.find(size.Says), std::string::npos) << run.Errors;
  }
  EXPECT_EQ(mount->End(), 0) << mount->Errors();
  ExpectFsckClean(image);
}

// The mirror idioms of rsync, each run twice with a new mount between,
// from a folder of lower-case names and from one of upper-case names: the
// disk never loses a file the source holds, and holds it as the source
// has it.
TEST_P(CliMountTest, MirroringAFolderWithRsyncDeleteKeepsEveryFile) {
  const std::vector<std::vector<std::string>> idioms = {
      {"-r", "--delete"}, {"-r", "--inplace", "--delete-after"}, {"-a", "--inplace", "--delete"}};
  for (const bool lower : {true, false}) {
    const std::vector<std::string> names =
        lower ? std::vector<std::string>{"notes.txt", "a.bin", "b"} : std::vector<std::string>{"NOTES.TXT", "A.BIN", "B"};
    for (const std::vector<std::string>& idiom : idioms) {
      std::string shown = lower ? "lower" : "upper";
      for (const std::string& option : idiom) shown += " " + option;
      SCOPED_TRACE(shown);
      const std::string image = Image({{"old.txt", PatternBytes(100, 9)}});
      fs::remove_all(Path("src"));
      std::vector<HostFileSpec> sources;
      for (std::size_t i = 0; i < names.size(); ++i) {
        sources.push_back({names[i], PatternBytes(2000 + 700 * i, static_cast<std::uint32_t>(i + 1))});
      }
      HostFiles("src", sources);
      for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        {
          const auto mount = MountImage(image);
          ASSERT_TRUE(mount->Up());
          std::vector<std::string> command = {"rsync"};
          command.insert(command.end(), idiom.begin(), idiom.end());
          command.push_back(Path("src") + "/");
          command.push_back(mount->Folder() + "/");
          const CommandResult rsync = Run(command);
          EXPECT_EQ(rsync.ExitStatus, 0) << rsync.Errors;
          EXPECT_EQ(mount->End(), 0) << mount->Errors();
        }
        const std::map<std::string, Bytes> onDisk = CpmtoolsFiles(image);
        for (const HostFileSpec& source : sources) {
          std::string name = "0:" + source.Name;
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          ASSERT_EQ(onDisk.count(name), 1u) << source.Name << " is gone";
          EXPECT_EQ(onDisk.at(name), source.Bytes) << source.Name;
        }
        EXPECT_EQ(onDisk.count("0:old.txt"), 0u) << "a file the source lacks stays";
      }
      ExpectFsckClean(image);
    }
  }
}

// Programs that write a temporary file and rename it over the one they
// change: sed -i, a file made as mkstemp makes it, rsync's and
// morvak-cli's own hidden files. A scratch file is shown while it lives,
// counts against the free units, is never saved; renamed onto a CP/M
// name it is that file; a file renamed onto a hidden name leaves the
// image. cp and cp -a of a name too long still fail with that reason.
TEST_P(CliMountTest, ProgramsThatWriteATemporaryFileAndRenameItWork) {
  const std::string image = Image({{"s.txt", Text("line1\nline2\n")}, {"keep.txt", PatternBytes(500, 1)}});
  HostFiles("in", {{"toolongname.txt", PatternBytes(10, 3)}, {"other.txt", PatternBytes(3000, 4)}});
  HostFiles("images", {{"got.txt", PatternBytes(700, 5)}});
  const std::string source = Path("images/src.img");
  WriteWholeFile(source, oracle_->MakeImage({{"got.txt", PatternBytes(700, 5)}, {"two.bin", PatternBytes(5000, 6)}}));
  const nlohmann::json listing = Listing(image);
  const std::int64_t unitSize = listing.at("unitSize");
  const std::int64_t freeUnits = listing.at("freeUnits");
  const auto mount = MountImage(image);
  ASSERT_TRUE(mount->Up());

  Ok({"sed", "-i", "s/line2/LINE2/", mount->File("S.TXT")});
  EXPECT_EQ(ReadWholeFile(mount->File("S.TXT")), Text("line1\nLINE2\n"));
  for (const std::vector<std::string>& copy : {std::vector<std::string>{"cp", Path("in/toolongname.txt"), mount->Folder()},
                                               std::vector<std::string>{"cp", "-a", Path("in/toolongname.txt"), mount->Folder()}}) {
    SCOPED_TRACE(copy[1]);
    const CommandResult run = Run(copy);
    EXPECT_NE(run.ExitStatus, 0);
    EXPECT_NE(run.Errors.find("File name too long"), std::string::npos) << run.Errors;
  }
  Ok({"rsync", Path("in/other.txt"), mount->Folder() + "/"});
  EXPECT_EQ(ReadWholeFile(mount->File("OTHER.TXT")), PatternBytes(3000, 4));
  testing_support::ExpectSilentSuccess(Cli({"get", source, "-d", mount->Folder()}), "get -d into the mount");
  EXPECT_EQ(ReadWholeFile(mount->File("TWO.BIN")), PatternBytes(5000, 6));

  // As mkstemp makes it: open for reading and writing, a name of no CP/M
  // file; shown, counted taken, not on the image.
  std::string pattern = mount->File("sedXXXXXX");
  const int scratch = ::mkstemp(pattern.data());
  ASSERT_GE(scratch, 0) << std::strerror(errno);
  const Bytes held = PatternBytes(static_cast<std::size_t>(unitSize * 2), 7);
  ASSERT_EQ(::write(scratch, held.data(), held.size()), static_cast<ssize_t>(held.size()));
  const std::string scratchName = fs::path(pattern).filename().string();
  EXPECT_NE(Run({"ls", "-a", mount->Folder()}).Output.find(scratchName), std::string::npos);
  struct statvfs status {};
  ASSERT_EQ(::statvfs(mount->Folder().c_str(), &status), 0);
  const std::int64_t freeNow = Listing(image).at("freeUnits");
  EXPECT_EQ(static_cast<std::int64_t>(status.f_bavail), freeNow - 2);
  const Bytes tooMuch = PatternBytes(static_cast<std::size_t>((freeUnits + 1) * unitSize), 8);
  const int other = ::open(mount->File(".big.XXXX").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0) << std::strerror(errno);
  EXPECT_EQ(::write(other, tooMuch.data(), tooMuch.size()), -1);
  EXPECT_EQ(errno, ENOSPC);
  ::close(other);
  ::close(scratch);
  EXPECT_EQ(Listing(image).at("files").size(), 5u);  // S, KEEP, OTHER, GOT, TWO
  ASSERT_EQ(::rename(pattern.c_str(), mount->File("made.txt").c_str()), 0);
  EXPECT_EQ(oracle_->ReadFile(ReadWholeFile(image), "made.txt"), held);
  // A file renamed onto a hidden name leaves the image, and comes back.
  ASSERT_EQ(::rename(mount->File("KEEP.TXT").c_str(), mount->File(".keep.swp").c_str()), 0);
  EXPECT_EQ(Listing(image).at("files").size(), 5u);
  EXPECT_EQ(ReadWholeFile(mount->File(".keep.swp")), PatternBytes(500, 1));
  ASSERT_EQ(::rename(mount->File(".keep.swp").c_str(), mount->File("KEEP.TXT").c_str()), 0);
  EXPECT_EQ(oracle_->ReadFile(ReadWholeFile(image), "keep.txt"), PatternBytes(500, 1));
  // A scratch file left at the unmount goes with the mount.
  WriteWholeFile(mount->File(".left"), PatternBytes(10, 9));
  EXPECT_EQ(mount->End(), 0) << mount->Errors();
  EXPECT_EQ(Listing(image).at("files").size(), 6u);  // and MADE.TXT
  ExpectFsckClean(image);
}

// morvak-cli new makes an image inside a mount, where it fits (a D64 in a
// D81's mount), and the image made there is one morvak-cli reads.
class CliMountD81Test : public MountFixture {
 protected:
  void SetUp() override { Prepare("c128-1581"); }
};

TEST_F(CliMountD81Test, MorvakCliNewMakesAD64InsideTheMount) {
  const std::string image = Image({});
  const auto mount = MountImage(image);
  ASSERT_TRUE(mount->Up());
  testing_support::ExpectSilentSuccess(Cli({"new", mount->File("DISK.D64")}), "new inside the mount");
  const CommandResult listed = Cli({"ls", mount->File("DISK.D64")});
  EXPECT_EQ(listed.ExitStatus, 0) << listed.Errors;
  EXPECT_EQ(mount->End(), 0) << mount->Errors();
  const CommandResult inner = Cli({"cat", image, "DISK.D64"});
  EXPECT_EQ(inner.Output.size(), 174848u);
}

// The exerciser: random sequences of open, read, write at any offset,
// append, truncate, close, reopen, rename and fsync on a few files through
// the mount, done beside the same sequence on plain host files, compared
// after every read and at the end, then once more after a new mount, and
// the image checked. Names differ by more than case; the mount's are
// spelled in any case. MORVAK_MOUNT_EXERCISE_STEPS and _SEED run it
// longer or otherwise (README, Mounting).
class Exerciser {
 public:
  Exerciser(const std::string& mount, const std::string& model, std::uint32_t seed)
      : mount_(mount), model_(model), random_(seed) {}
  ~Exerciser() { CloseAll(); }

  void Step() {
    switch (Pick(10)) {
      case 0:
      case 1: Open(); break;
      case 2:
      case 3: Read(); break;
      case 4:
      case 5: Write(); break;
      case 6: Truncate(); break;
      case 7: Close(); break;
      case 8: Rename(); break;
      case 9: Sync(); break;
    }
  }
  void CloseAll() {
    for (const Open_& open : open_) {
      ::close(open.Mount);
      ::close(open.Model);
    }
    open_.clear();
  }
  // Every file as the mount shows it and as the host holds it.
  void CompareAll() const {
    for (const std::string name : kNames) {
      SCOPED_TRACE(name);
      const bool there = fs::exists(model_ + "/" + name);
      EXPECT_EQ(fs::exists(mount_ + "/" + name), there);
      if (!there) continue;
      EXPECT_EQ(ReadWholeFile(mount_ + "/" + Spelled(name)), ReadWholeFile(model_ + "/" + name));
      EXPECT_EQ(fs::file_size(mount_ + "/" + name), fs::file_size(model_ + "/" + name));
    }
  }
  std::string Log() const { return log_.str(); }

 private:
  struct Open_ {
    int Mount;
    int Model;
    std::string Name;
    int Flags;
  };
  static constexpr const char* kNames[] = {"F0.TXT", "SECOND.BIN", "X.DAT"};
  static constexpr std::size_t kLargest = 20000;

  std::size_t Pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }
  std::string Spelled(const std::string& name) const {
    std::string spelled = name;
    for (std::size_t i = 0; i < spelled.size(); ++i) {
      if (((i * 7 + spelled.size()) & 1) != 0) spelled[i] = static_cast<char>(std::tolower(spelled[i]));
    }
    return spelled;
  }
  // The same call on both sides: the results agree, errors by number.
  template <typename Call>
  ssize_t Both(const char* what, Call call) {
    errno = 0;
    const ssize_t mount = call(true);
    const int mountError = errno;
    errno = 0;
    const ssize_t model = call(false);
    const int modelError = errno;
    log_ << what << " -> " << mount << "/" << model << "\n";
    EXPECT_EQ(mount < 0, model < 0) << what << ": " << std::strerror(mountError) << " / " << std::strerror(modelError)
                                    << "\n" << log_.str();
    if (mount < 0 && model < 0) {
      EXPECT_EQ(mountError, modelError) << what << "\n" << log_.str();
    }
    if (mount >= 0 && model >= 0) {
      EXPECT_EQ(mount, model) << what << "\n" << log_.str();
    }
    return mount < 0 || model < 0 ? -1 : mount;
  }
  void Open() {
    if (open_.size() >= 4) return Close();
    const std::string name = kNames[Pick(3)];
    static constexpr int kModes[] = {O_RDONLY, O_WRONLY, O_RDWR};
    int flags = kModes[Pick(3)] | O_CLOEXEC;
    if (Pick(2) == 0) flags |= O_CREAT;
    if (Pick(3) == 0 && (flags & O_ACCMODE) != O_RDONLY) flags |= O_APPEND;
    if (Pick(6) == 0 && (flags & O_ACCMODE) != O_RDONLY) flags |= O_TRUNC;
    int fds[2] = {-1, -1};
    const std::string what = "open " + name + " " + std::to_string(flags);
    Both(what.c_str(), [&](bool mount) {
      const std::string path = mount ? mount_ + "/" + Spelled(name) : model_ + "/" + name;
      fds[mount ? 0 : 1] = ::open(path.c_str(), flags, 0644);
      return static_cast<ssize_t>(fds[mount ? 0 : 1] < 0 ? -1 : 0);
    });
    if (fds[0] >= 0 && fds[1] >= 0) {
      log_ << "  as #" << fds[1] << "\n";
      open_.push_back({fds[0], fds[1], name, flags});
    } else {
      if (fds[0] >= 0) ::close(fds[0]);
      if (fds[1] >= 0) ::close(fds[1]);
    }
  }
  Open_* Any() { return open_.empty() ? nullptr : &open_[Pick(open_.size())]; }
  void Read() {
    Open_* open = Any();
    if (open == nullptr) return Open();
    const auto offset = static_cast<off_t>(Pick(kLargest));
    const std::size_t size = 1 + Pick(8192);
    std::vector<std::uint8_t> bytes[2] = {std::vector<std::uint8_t>(size), std::vector<std::uint8_t>(size)};
    const std::string what = "pread " + open->Name + "#" + std::to_string(open->Model) + " at " + std::to_string(offset) + " " + std::to_string(size);
    const ssize_t count = Both(what.c_str(), [&](bool mount) {
      return ::pread(mount ? open->Mount : open->Model, bytes[mount ? 0 : 1].data(), size, offset);
    });
    if (count > 0) {
      bytes[0].resize(static_cast<std::size_t>(count));
      bytes[1].resize(static_cast<std::size_t>(count));
      EXPECT_EQ(bytes[0], bytes[1]) << what << "\n" << log_.str();
    }
  }
  void Write() {
    Open_* open = Any();
    if (open == nullptr) return Open();
    const std::size_t size = 1 + Pick(6000);
    const auto offset = static_cast<off_t>(Pick(kLargest - size));
    const Bytes bytes = PatternBytes(size, static_cast<std::uint32_t>(random_()));
    const bool append = (open->Flags & O_APPEND) != 0;
    const std::string what = std::string(append ? "append " : "pwrite ") + open->Name + "#" + std::to_string(open->Model) + " at " +
                             std::to_string(offset) + " " + std::to_string(size);
    // An append may not grow a file past what the test keeps small.
    if (append && fs::file_size(model_ + "/" + open->Name) + size > kLargest) return;
    Both(what.c_str(), [&](bool mount) {
      const int fd = mount ? open->Mount : open->Model;
      return append ? ::write(fd, bytes.data(), size) : ::pwrite(fd, bytes.data(), size, offset);
    });
  }
  void Truncate() {
    const auto size = static_cast<off_t>(Pick(kLargest));
    Open_* open = Pick(2) == 0 ? Any() : nullptr;
    if (open != nullptr) {
      const std::string what = "ftruncate " + open->Name + "#" + std::to_string(open->Model) + " " + std::to_string(size);
      Both(what.c_str(), [&](bool mount) {
        return static_cast<ssize_t>(::ftruncate(mount ? open->Mount : open->Model, size));
      });
      return;
    }
    const std::string name = kNames[Pick(3)];
    const std::string what = "truncate " + name + " " + std::to_string(size);
    Both(what.c_str(), [&](bool mount) {
      const std::string path = mount ? mount_ + "/" + Spelled(name) : model_ + "/" + name;
      return static_cast<ssize_t>(::truncate(path.c_str(), size));
    });
  }
  void Close() {
    if (open_.empty()) return Open();
    const std::size_t which = Pick(open_.size());
    const Open_ open = open_[which];
    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(which));
    const std::string what = "close " + open.Name + "#" + std::to_string(open.Model);
    Both(what.c_str(), [&](bool mount) { return static_cast<ssize_t>(::close(mount ? open.Mount : open.Model)); });
  }
  void Rename() {
    const std::string from = kNames[Pick(3)];
    const std::string to = kNames[Pick(3)];
    const std::string what = "rename " + from + " " + to;
    const ssize_t done = Both(what.c_str(), [&](bool mount) {
      const std::string a = mount ? mount_ + "/" + Spelled(from) : model_ + "/" + from;
      const std::string b = mount ? mount_ + "/" + to : model_ + "/" + to;
      return static_cast<ssize_t>(::rename(a.c_str(), b.c_str()));
    });
    if (done == 0 && from != to) {
      for (Open_& open : open_) {
        if (open.Name == from) open.Name = to;
      }
    }
  }
  void Sync() {
    Open_* open = Any();
    if (open == nullptr) return Open();
    const std::string what = "fsync " + open->Name;
    Both(what.c_str(), [&](bool mount) { return static_cast<ssize_t>(::fsync(mount ? open->Mount : open->Model)); });
  }

  const std::string mount_;
  const std::string model_;
  std::mt19937 random_;
  std::vector<Open_> open_;
  std::ostringstream log_;
};

long FromEnvironment(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

TEST_P(CliMountTest, RandomFileOperationsMatchTheHostsFiles) {
  const long steps = FromEnvironment("MORVAK_MOUNT_EXERCISE_STEPS", 400);
  const auto seed = static_cast<std::uint32_t>(FromEnvironment("MORVAK_MOUNT_EXERCISE_SEED", 27));
  const std::string image = Image({{"f0.txt", PatternBytes(3000, 1)}});
  HostFiles("model", {{"F0.TXT", PatternBytes(3000, 1)}});
  {
    const auto mount = MountImage(image);
    ASSERT_TRUE(mount->Up());
    Exerciser exerciser(mount->Folder(), Path("model"), seed);
    for (long step = 0; step < steps && !HasFailure(); ++step) exerciser.Step();
    exerciser.CloseAll();
    exerciser.CompareAll();
    EXPECT_EQ(mount->End(), 0) << mount->Errors();
    if (HasFailure()) std::cerr << exerciser.Log();
  }
  const auto again = MountImage(image);
  ASSERT_TRUE(again->Up());
  Exerciser(again->Folder(), Path("model"), seed).CompareAll();
  EXPECT_EQ(again->End(), 0) << again->Errors();
  ExpectFsckClean(image);
}

// /dev/fuse there but open to root alone, as Debian 12 leaves it where no
// udev opens it: a user who may not open it is told that, not that there
// is no FUSE. The user is nobody, in a mount namespace whose /dev holds a
// fuse of mode 0600 and the image.
TEST_F(CliMountCommandTest, AFuseDeviceNotOpenToTheUserSaysSo) {
  if (::geteuid() != 0 || Run({"unshare", "-m", "true"}).ExitStatus != 0) {
    GTEST_SKIP() << "not run: needs root and a mount namespace (unshare -m) to run the mount as another user";
  }
  const std::string image = Image({{"keep.txt", PatternBytes(500, 1)}});
  const CommandResult run = Run(
      {"unshare", "-m", "sh", "-c",
       "mount -t tmpfs none /dev && : >/dev/fuse && chmod 0600 /dev/fuse && cp \"$1\" /dev/disk.d64 && "
       "chmod 0666 /dev/disk.d64 && mkdir -m 0777 /dev/mnt && "
       "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\" mount /dev/disk.d64 /dev/mnt",
       MORVAK_CLI, image});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_NE(run.Errors.find("morvak-cli: /dev/mnt: /dev/fuse is there but not open to this user for reading and writing "
                            "(Permission denied)"),
            std::string::npos)
      << run.Errors;
  EXPECT_EQ(run.Errors.find("no FUSE"), std::string::npos) << run.Errors;
}

INSTANTIATE_TEST_SUITE_P(Layouts, CliMountTest, testing::ValuesIn(testing_support::LayoutNames()),
                         testing_support::LayoutTestName);

}  // namespace
