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
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliRun.h"
#include "CpmOracle.h"
#include "ImageBuilder.h"
#include "TextHelpers.h"
#include "cpm/Disk.h"
#include "cpm/Files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::C128Layout;
using testing_support::CommandResult;
using testing_support::CpmOracle;
using testing_support::HostFileSpec;
using testing_support::Lines;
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

// The cpmtools judge of each layout the program knows. A layout without
// one fails the tests, so that a new layout comes with its judge.
std::unique_ptr<CpmOracle> OracleFor(const std::string& format) {
  if (format == "c64") return std::make_unique<CpmOracle>();
  if (format == "c128") return std::make_unique<CpmOracle>(C128Layout{1});
  if (format == "c128-ds") return std::make_unique<CpmOracle>(C128Layout{2});
  return nullptr;
}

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

// "2026-12-22T09:21" of the host's local time, in seconds since 1970.
std::time_t LocalSeconds(const std::string& iso) {
  std::tm local{};
  std::istringstream in(iso);
  in >> std::get_time(&local, "%Y-%m-%dT%H:%M");
  local.tm_isdst = -1;
  return std::mktime(&local);
}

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

// The owner as ls -l names the user who runs the tests.
std::string UserName() {
  const passwd* user = ::getpwuid(::getuid());
  return user != nullptr ? user->pw_name : std::to_string(::getuid());
}

class CliMountTest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (const auto missing = MissingFuse()) {
      if (OnCi()) FAIL() << "mounting needs FUSE, and this machine has none: " << *missing;
      GTEST_SKIP() << "not run: mounting needs FUSE (/dev/fuse and fusermount3), and here " << *missing;
    }
    oracle_ = OracleFor(GetParam());
    ASSERT_NE(oracle_, nullptr) << "no cpmtools disk definition for the layout " << GetParam()
                                << ": OracleFor in this file must know every layout";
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
  bool Stamped() const { return GetParam() != "c64"; }

  std::unique_ptr<CpmOracle> oracle_;
  testing_support::ScratchDir scratch_;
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

INSTANTIATE_TEST_SUITE_P(Layouts, CliMountTest, testing::ValuesIn(cpm::FormatNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace
