// get -p and put -p on every layout, judged by cpmtools: put -p gives the
// update stamp the host file's time where the disk keeps stamps, as
// cpmcp -p does, and get -p gives the host file the times that cpmcp -p
// gives it; on a disk without stamps both are taken and the host file
// carries the time of its writing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CliRun.h"
#include "CpmOracle.h"
#include "ImageBuilder.h"
#include "LayoutParams.h"
#include "TextHelpers.h"
#include "cpm/Cpm3.h"
#include "cpm/Disk.h"

namespace {

using testing_support::CommandResult;
using testing_support::LocalSeconds;
using testing_support::PatternBytes;
using testing_support::ReadWholeFile;
using testing_support::WriteWholeFile;

struct Times {
  std::time_t Accessed = 0;
  std::time_t Modified = 0;
};

Times TimesOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return {status.st_atim.tv_sec, status.st_mtim.tv_sec};
}

class CliPreserveTest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    oracle_ = testing_support::OracleForFormat(GetParam());
    ASSERT_NE(oracle_, nullptr) << "no cpmtools disk definition for the layout " << GetParam();
  }
  CommandResult Cli(std::vector<std::string> args) const { return testing_support::RunCli(*oracle_, std::move(args)); }
  std::string Path(const std::string& name) const { return scratch_.File(name); }
  bool Stamped() const { return GetParam() != "c64"; }
  // A host file whose modification time is `iso` and 30 seconds, its
  // access time a day later.
  std::string DatedFile(const std::string& name, const std::string& iso) const {
    const std::string path = Path(name);
    WriteWholeFile(path, PatternBytes(3000, 1));
    const std::time_t modified = LocalSeconds(iso) + 30;
    const struct timespec times[2] = {{modified + 86400, 0}, {modified, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }
  // The image with its label's mode saying access stamps, not create ones.
  static std::vector<std::uint8_t> WithAccessStamps(const std::vector<std::uint8_t>& bytes) {
    cpm::Disk disk = cpm::Disk::Load(bytes);
    const std::optional<cpm::Label> label = cpm::FindLabel(disk);
    EXPECT_TRUE(label);
    if (!label) return bytes;
    image::DirEntryBytes entry;
    const auto old = disk.Entry(label->Slot).Bytes();
    std::copy(old.begin(), old.end(), entry.Bytes.begin());
    entry.Bytes[12] =
        static_cast<std::uint8_t>((entry.Bytes[12] & ~image::kLabelCreateStamps) | image::kLabelAccessStamps);
    disk.EditEntry(label->Slot).Assign(entry.Bytes);
    const auto changed = disk.Bytes();
    return {changed.begin(), changed.end()};
  }
  nlohmann::json FileOf(const std::string& image, const std::string& name) const {
    const CommandResult run = Cli({"ls", "--json", image});
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    const nlohmann::json listing = nlohmann::json::parse(run.Output);
    for (const auto& file : listing.at("files")) {
      if (file.at("name") == name) return file;
    }
    ADD_FAILURE() << name << " not listed: " << run.Output;
    return {};
  }

  std::unique_ptr<testing_support::CpmOracle> oracle_;
  testing_support::ScratchDir scratch_;
};

TEST_P(CliPreserveTest, PutPreserveStampsTheUpdateWithTheHostFilesTime) {
  const std::string image = Path("disk.img");
  WriteWholeFile(image, oracle_->MakeImage({}));
  const std::string dated = DatedFile("dated.txt", "2021-03-04T05:06");
  const std::string now = DatedFile("now.txt", "2021-03-04T05:06");
  const std::time_t start = std::time(nullptr);
  testing_support::ExpectSilentSuccess(Cli({"put", "-p", image, dated}), "put -p");
  testing_support::ExpectSilentSuccess(Cli({"put", image, now}), "put");
  const std::time_t end = std::time(nullptr);

  const nlohmann::json preserved = FileOf(image, "DATED.TXT");
  const nlohmann::json plain = FileOf(image, "NOW.TXT");
  if (!Stamped()) {
    EXPECT_FALSE(preserved.contains("updated")) << preserved;
    return;
  }
  EXPECT_EQ(preserved.at("updated"), "2021-03-04T05:06");
  // The create stamp is the time of the put, as cpmcp -p leaves it.
  for (const nlohmann::json* file : {&preserved, &plain}) {
    SCOPED_TRACE(file->at("name").get<std::string>());
    const std::time_t created = LocalSeconds(file->at("created"));
    EXPECT_GE(created, start - start % 60 - 60);
    EXPECT_LE(created, end);
  }
  EXPECT_GE(LocalSeconds(plain.at("updated")), start - start % 60 - 60);
  const auto theirs = oracle_->ListFull(ReadWholeFile(image));
  EXPECT_EQ(theirs.at("0:DATED.TXT").Updated, "2021-03-04T05:06");
}

// A time a stamp cannot hold is stored as the first or the last time one
// holds, never as a shifted or wrapped date; cpmtools reads the same
// where it shows the year.
TEST_P(CliPreserveTest, PutPreserveStoresATimeOutsideTheStampsRangeAsItsFirstOrLastTime) {
  if (!Stamped()) GTEST_SKIP() << "a disk without stamps";
  const std::string image = Path("disk.img");
  WriteWholeFile(image, oracle_->MakeImage({}));
  struct Case {
    const char* Name;
    const char* Time;
    const char* Stored;
  } const cases[] = {
      {"early.txt", "1977-06-15T10:00", "1978-01-01T00:00"}, {"first.txt", "1978-01-01T00:00", "1978-01-01T00:00"},
      {"last.txt", "2157-06-05T23:59", "2157-06-05T23:59"},  {"next.txt", "2157-06-06T00:00", "2157-06-05T23:59"},
      {"late.txt", "2200-01-01T00:00", "2157-06-05T23:59"},
  };
  for (const Case& c : cases) {
    testing_support::ExpectSilentSuccess(Cli({"put", "-p", image, DatedFile(c.Name, c.Time)}), "put -p");
  }
  const auto theirs = oracle_->ListFull(ReadWholeFile(image));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string name = c.Name;
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(FileOf(image, name).at("updated"), c.Stored);
    // cpmls shows a year by its last two digits, 1978 to 2077.
    if (std::string(c.Stored) < "2078") {
      EXPECT_EQ(theirs.at("0:" + name).Updated, c.Stored);
    }
  }
}

// new --stamps makes a CP/M 3 disk with a label and time-stamp entries:
// the files put afterwards keep their stamps, which cpmls -F reads, and
// fsck.cpm finds nothing wrong; without it the disk has neither, and a
// CP/M 2.2 disk is refused the option.
TEST_P(CliPreserveTest, NewWithStampsGivesFilesPutAfterwardsStampsThatCpmtoolsReads) {
  const std::string stamped = Path("work" + oracle_->Layout().Suffix);
  const std::string plain = Path("plain" + oracle_->Layout().Suffix);
  const std::vector<std::string> formatArgs = {"--format", GetParam()};
  std::vector<std::string> newStamped = {"new", "--stamps", stamped};
  newStamped.insert(newStamped.end(), formatArgs.begin(), formatArgs.end());
  if (!Stamped()) {
    const CommandResult refused = Cli(newStamped);
    EXPECT_EQ(refused.ExitStatus, 2);
    EXPECT_FALSE(std::filesystem::exists(stamped));
    return;
  }
  testing_support::ExpectSilentSuccess(Cli(newStamped), "new --stamps");
  testing_support::ExpectSilentSuccess(Cli({"new", plain, "--format", GetParam()}), "new");
  const std::string dated = DatedFile("dated.txt", "2021-03-04T05:06");
  for (const std::string& image : {stamped, plain}) {
    testing_support::ExpectSilentSuccess(Cli({"put", "-p", image, dated}), "put -p");
  }
  const CommandResult listing = Cli({"ls", "--json", stamped});
  EXPECT_EQ(nlohmann::json::parse(listing.Output).at("label"), "WORK");
  EXPECT_EQ(FileOf(stamped, "DATED.TXT").at("updated"), "2021-03-04T05:06");
  EXPECT_TRUE(FileOf(stamped, "DATED.TXT").contains("created"));
  const auto theirs = oracle_->ListFull(ReadWholeFile(stamped));
  EXPECT_EQ(theirs.at("0:DATED.TXT").Updated, "2021-03-04T05:06");
  EXPECT_FALSE(theirs.at("0:DATED.TXT").Created.empty());
  const testing_support::FsckResult fsck = oracle_->Fsck(ReadWholeFile(stamped));
  EXPECT_EQ(fsck.Output.find("Error"), std::string::npos) << fsck.Output;
  EXPECT_EQ(Cli({"check", stamped}).ExitStatus, 0);

  EXPECT_FALSE(nlohmann::json::parse(Cli({"ls", "--json", plain}).Output).contains("label"));
  EXPECT_FALSE(FileOf(plain, "DATED.TXT").contains("updated"));
}

// The disk's label says whether the first stamp tells when a file was
// made or when it was last read; cpmcp -p gives the host file the access
// time only from the latter.
TEST_P(CliPreserveTest, GetPreserveGivesTheHostFileTheTimesCpmcpPreserveGivesIt) {
  const std::string dated = DatedFile("dated.txt", "2020-05-06T07:08");
  for (const bool accessStamps : {false, true}) {
    SCOPED_TRACE(accessStamps ? "access stamps" : "create stamps");
    if (accessStamps && !Stamped()) continue;
    const std::string run = accessStamps ? "access" : "create";
    // cpmtools writes the file and its stamps.
    const std::string flat = Path(run + ".flat");
    WriteWholeFile(flat, oracle_->MakeFlat({}));
    oracle_->RunChecked({"cpmcp", "-f", oracle_->Format(), "-p", flat, dated, "0:"});
    std::vector<std::uint8_t> bytes = oracle_->ToImage(ReadWholeFile(flat));
    if (accessStamps) bytes = WithAccessStamps(bytes);
    const std::string image = Path(run + ".img");
    WriteWholeFile(image, bytes);
    WriteWholeFile(flat, oracle_->ToFlat(bytes));
    const std::time_t start = std::time(nullptr);
    testing_support::ExpectSilentSuccess(Cli({"get", "-p", image, "-d", Path(run + "/ours")}), "get -p");
    testing_support::ExpectSilentSuccess(Cli({"get", image, "-d", Path(run + "/plain")}), "get");
    std::filesystem::create_directories(Path(run + "/theirs"));
    oracle_->RunChecked({"cpmcp", "-f", oracle_->Format(), "-p", flat, "0:dated.txt", Path(run + "/theirs/dated.txt")});

    const Times ours = TimesOf(Path(run + "/ours/DATED.TXT"));
    const Times theirs = TimesOf(Path(run + "/theirs/dated.txt"));
    EXPECT_EQ(ReadWholeFile(Path(run + "/ours/DATED.TXT")), ReadWholeFile(dated));
    EXPECT_GE(TimesOf(Path(run + "/plain/DATED.TXT")).Modified, start);
    if (!Stamped()) {
      // No stamps: the time of the writing, as cpmcp -p leaves it too.
      EXPECT_GE(ours.Modified, start);
      EXPECT_GE(theirs.Modified, start);
      continue;
    }
    EXPECT_EQ(ours.Modified, LocalSeconds("2020-05-06T07:08"));
    EXPECT_EQ(ours.Modified, theirs.Modified);
    if (accessStamps) {
      EXPECT_EQ(ours.Accessed, LocalSeconds(FileOf(image, "DATED.TXT").at("accessed")));
      EXPECT_EQ(ours.Accessed, theirs.Accessed);
    } else {
      EXPECT_GE(ours.Accessed, start);
      EXPECT_GE(theirs.Accessed, start);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CliPreserveTest, testing::ValuesIn(testing_support::LayoutNames()),
                         testing_support::LayoutTestName);

}  // namespace
