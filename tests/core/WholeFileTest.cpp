// Whole host files: what a reader gets, what a writer leaves behind when
// any call fails, folders, and the names that are plain file names.
#include "platform/WholeFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FaultyFileSystem.h"
#include "ImageBuilder.h"
#include "platform/FileName.h"
#include "platform/Folders.h"
#include "platform/PosixFileSystem.h"

namespace {

using testing_support::FaultyFileSystem;
using testing_support::FileOp;
using testing_support::PatternBytes;
using testing_support::ReadWholeFile;
using testing_support::WriteWholeFile;
using Bytes = std::vector<std::uint8_t>;

class WholeFileTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return scratch_.File(name); }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.Path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  static std::function<void(platform::File&)> Writing(const Bytes& bytes) {
    return [bytes](platform::File& file) {
      // In two pieces, so that a failing second write is seen too.
      file.Write(bytes.data(), bytes.size() / 2);
      file.Write(bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2);
    };
  }

  testing_support::ScratchDir scratch_;
  platform::PosixFileSystem host_;
};

TEST_F(WholeFileTest, ReadsAFileWholeOrOneByteBeyondTheLimit) {
  const Bytes bytes = PatternBytes(200000, 1);
  WriteWholeFile(Path("f"), bytes);
  EXPECT_EQ(platform::ReadFileUpTo(host_, Path("f"), 200000), bytes);
  EXPECT_EQ(platform::ReadFileUpTo(host_, Path("f"), 100000), Bytes(bytes.begin(), bytes.begin() + 100001));
  WriteWholeFile(Path("empty"), {});
  EXPECT_TRUE(platform::ReadFileUpTo(host_, Path("empty"), 10).empty());
}

TEST_F(WholeFileTest, ReadingAMissingFileOrAFolderFailsWithTheSystemsText) {
  struct Case {
    std::string Path;
    std::string Message;
  } const cases[] = {
      {Path("none"), "Cannot open \"" + Path("none") + "\": No such file or directory"},
      {scratch_.Path(), "Cannot read \"" + scratch_.Path() + "\": Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    try {
      platform::ReadFileUpTo(host_, c.Path, 1000);
      ADD_FAILURE() << "read";
    } catch (const platform::FileError& error) {
      EXPECT_EQ(error.what(), c.Message);
    }
    try {
      platform::ReadFileStart(host_, c.Path, 100, 1000);
      ADD_FAILURE() << "read the start";
    } catch (const platform::FileError& error) {
      EXPECT_EQ(error.what(), c.Message);
    }
  }
}

TEST_F(WholeFileTest, ReadsTheStartOfAFileWithItsSizeOrAllOfItWhereTheSizeIsNotKnown) {
  const Bytes bytes = PatternBytes(200000, 5);
  WriteWholeFile(Path("f"), bytes);
  const auto first = [&bytes](std::size_t count) { return Bytes(bytes.begin(), bytes.begin() + count); };

  platform::FileStart start = platform::ReadFileStart(host_, Path("f"), 12800, 197376);
  EXPECT_EQ(start.Bytes, first(12800));
  EXPECT_EQ(start.Size, 200000u);
  WriteWholeFile(Path("short"), first(100));
  start = platform::ReadFileStart(host_, Path("short"), 12800, 197376);
  EXPECT_EQ(start.Bytes, first(100));
  EXPECT_EQ(start.Size, 100u);

  // No size: read on as far as ReadFileUpTo reads.
  FaultyFileSystem noSize(host_);
  noSize.FailWhere(
      FileOp::Size, [](const std::string&, platform::OpenMode) { return true; }, ESPIPE);
  start = platform::ReadFileStart(noSize, Path("f"), 12800, 150000);
  EXPECT_EQ(start.Bytes, first(150001));
  EXPECT_EQ(start.Size, 150001u);
  EXPECT_EQ(noSize.OpenFiles(), 0);
  // A device that tells a size smaller than what it gave.
  start = platform::ReadFileStart(host_, "/dev/zero", 100, 1000);
  EXPECT_EQ(start.Bytes, Bytes(1001, 0));
  EXPECT_EQ(start.Size, 1001u);
}

TEST_F(WholeFileTest, WritesANewFileAndReplacesAnOldOneOnlyWhenAskedTo) {
  const Bytes old = PatternBytes(100, 1);
  const Bytes fresh = PatternBytes(5000, 2);
  platform::WriteFileAtomically(host_, Path("new"), {.Replace = false}, Writing(fresh));
  EXPECT_EQ(ReadWholeFile(Path("new")), fresh);

  WriteWholeFile(Path("old"), old);
  try {
    platform::WriteFileAtomically(host_, Path("old"), {.Replace = false}, Writing(fresh));
    ADD_FAILURE() << "replaced";
  } catch (const platform::FileError& error) {
    EXPECT_EQ(error.ErrorNumber(), EEXIST);
    EXPECT_EQ(error.what(), "Cannot create \"" + Path("old") + "\": File exists");
  }
  EXPECT_EQ(ReadWholeFile(Path("old")), old);
  platform::WriteFileAtomically(host_, Path("old"), {.Replace = true}, Writing(fresh));
  EXPECT_EQ(ReadWholeFile(Path("old")), fresh);
  EXPECT_EQ(Names(), (std::set<std::string>{"new", "old"}));
}

// Every call the write makes fails in turn: the error is the system's, the
// old file (if any) is whole, no new file is left, nothing stays open.
TEST_F(WholeFileTest, AFailureAtAnyCallLeavesTheOldFileWholeAndNoNewFile) {
  const Bytes old = PatternBytes(3000, 3);
  const Bytes fresh = PatternBytes(40000, 4);
  const std::string message = std::string(": ") + std::strerror(ENOSPC);
  for (const bool existing : {false, true}) {
    for (const bool replace : {false, true}) {
      if (existing && !replace) continue;  // refused anyway
      for (const FileOp op : {FileOp::MakeUniqueFile, FileOp::Open, FileOp::Write, FileOp::Close, FileOp::Rename,
                              FileOp::RenameNoReplace}) {
        for (int nth = 1; nth <= 2; ++nth) {
          SCOPED_TRACE(testing::Message() << (existing ? "old file, " : "no old file, ") << (replace ? "-f, " : "")
                                          << testing_support::FileOpName(op) << " #" << nth);
          std::filesystem::remove_all(Path("target"));
          if (existing) WriteWholeFile(Path("target"), old);
          FaultyFileSystem files(host_);
          files.FailAt(op, nth, ENOSPC);
          try {
            platform::WriteFileAtomically(files, Path("target"), {.Replace = replace}, Writing(fresh));
            EXPECT_FALSE(files.Failed());
            EXPECT_EQ(ReadWholeFile(Path("target")), fresh);
          } catch (const platform::FileError& error) {
            EXPECT_TRUE(files.Failed());
            EXPECT_TRUE(std::string(error.what()).ends_with(message)) << error.what();
            if (existing) {
              EXPECT_EQ(ReadWholeFile(Path("target")), old);
            } else {
              EXPECT_FALSE(std::filesystem::exists(Path("target")));
            }
          }
          // Each kind of call is made at least once, in its mode.
          const bool used = op == FileOp::Rename ? replace : op == FileOp::RenameNoReplace ? !replace : true;
          if (nth == 1) {
            EXPECT_EQ(files.Failed(), used);
          }
          EXPECT_EQ(files.OpenFiles(), 0);
          EXPECT_EQ(Names(), existing || !files.Failed() ? std::set<std::string>{"target"} : std::set<std::string>{});
        }
      }
    }
  }
}

// What the programs' writers ask of the one replacement, each as it asks:
// whether an existing file's permission bits stay, and whether the new
// file and the folder's names are handed to the device.
TEST_F(WholeFileTest, EachWriterGetsThePermissionsAndTheSyncsItAsksFor) {
  struct Case {
    const char* Writer;
    platform::Replacement How;
    std::optional<std::uint32_t> Old;  // the permission bits of a file there already
    std::uint32_t Expected;
    int Syncs;  // of the new file, and of the folder
  } const cases[] = {
      {"get, a new file", {}, std::nullopt, 0644, 0},
      {"get -f: an ordinary new file", {.Replace = true}, 0600, 0644, 0},
      {"the window's extraction", {.Replace = true, .KeepPermissions = true}, 0640, 0640, 0},
      {"the window's extraction, a new file", {.Replace = true, .KeepPermissions = true}, std::nullopt, 0644, 0},
      {"a save of an image", {.Replace = true, .KeepPermissions = true, .Durable = true}, 0604, 0604, 1},
      {"new", {.KeepPermissions = true, .Durable = true}, std::nullopt, 0644, 1},
  };
  const Bytes fresh = PatternBytes(3000, 7);
  const mode_t mask = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Writer);
    std::filesystem::remove_all(Path("target"));
    if (c.Old) {
      WriteWholeFile(Path("target"), PatternBytes(10, 8));
      std::filesystem::permissions(Path("target"), std::filesystem::perms(*c.Old));
    }
    FaultyFileSystem files(host_);  // never told to fail; counts

    platform::WriteFileAtomically(files, Path("target"), c.How, Writing(fresh));

    EXPECT_EQ(ReadWholeFile(Path("target")), fresh);
    EXPECT_EQ(std::filesystem::status(Path("target")).permissions(), std::filesystem::perms(c.Expected));
    EXPECT_EQ(files.Calls(FileOp::Sync), c.Syncs);
    EXPECT_EQ(files.Calls(FileOp::SyncFolder), c.Syncs);
    EXPECT_EQ(Names(), std::set<std::string>{"target"});
  }
  ::umask(mask);
}

// The new file lies beside its target under a hidden name that names the
// target; what a killed process leaves of it is what the clean-up of that
// target removes, and the clean-up of one target leaves another's alone.
TEST_F(WholeFileTest, TheNewFileIsNamedForItsTargetAndOnlyItsOwnLeftoversAreRemoved) {
  std::set<std::string> during;
  platform::WriteFileAtomically(host_, Path("READ.ME"), {}, [&](platform::File& file) {
    during = Names();
    file.Write("x", 1);
  });
  ASSERT_EQ(during.size(), 1u);
  const std::string name = *during.begin();
  const std::string prefix = ".READ.ME.morvak-new-";
  ASSERT_TRUE(name.starts_with(prefix)) << name;
  const std::string unique = name.substr(prefix.size());
  EXPECT_EQ(unique.size(), 6u) << name;

  // Left as a killed replacement of READ.ME and one of OTHER would leave them.
  WriteWholeFile(Path(name), {1});
  WriteWholeFile(Path(".OTHER.morvak-new-" + unique), {2});
  platform::RemoveLeftoversOfSave(host_, Path("READ.ME"));
  EXPECT_EQ(Names(), (std::set<std::string>{"READ.ME", ".OTHER.morvak-new-" + unique}));
}

TEST_F(WholeFileTest, MakeFolderTakesAFolderThatIsThereButNoLinkOrFile) {
  std::filesystem::create_directory(Path("real"));
  std::filesystem::create_directory_symlink(Path("real"), Path("link"));
  WriteWholeFile(Path("file"), {});
  host_.MakeFolder(Path("real"));
  host_.MakeFolder(Path("new"));
  EXPECT_TRUE(std::filesystem::is_directory(Path("new")));
  for (const char* name : {"link", "file"}) {
    SCOPED_TRACE(name);
    try {
      host_.MakeFolder(Path(name));
      ADD_FAILURE() << "taken";
    } catch (const platform::FileError& error) {
      EXPECT_EQ(error.what(), "Cannot create the folder \"" + Path(name) + "\": File exists");
    }
  }
}

TEST_F(WholeFileTest, MakeFoldersMakesWhatIsMissingThroughLinksThatAreThere) {
  std::filesystem::create_directory(Path("real"));
  std::filesystem::create_directory_symlink(Path("real"), Path("link"));
  platform::MakeFolders(host_, Path("link/a/b/c"));
  EXPECT_TRUE(std::filesystem::is_directory(Path("real/a/b/c")));
  platform::MakeFolders(host_, Path("link/a/b/c"));

  // A file in the way: the file made in the folder fails, with the system's words.
  WriteWholeFile(Path("plain"), {});
  platform::MakeFolders(host_, Path("plain"));
  try {
    platform::WriteFileAtomically(host_, Path("plain/x"), {.Replace = false}, Writing({1}));
    ADD_FAILURE() << "written";
  } catch (const platform::FileError& error) {
    EXPECT_TRUE(std::string(error.what()).ends_with(": Not a directory")) << error.what();
  }
  EXPECT_THROW(platform::MakeFolders(host_, Path("plain/x/y")), platform::FileError);
}

TEST(PlainFileNameTest, RefusesSeparatorsNulAndTheFolderNames) {
  struct Case {
    std::string Name;
    std::string Problem;  // empty for a plain name
  } const cases[] = {
      {"HELLO.COM", ""},
      {".TXT", ""},
      {"A B", ""},
      {"A\x01"
       "B",
       ""},
      {"...", ""},
      {"A/B", "the name holds \"/\", which separates folders"},
      {"A\\B", "the name holds \"\\\", which separates folders"},
      {std::string("A\0B", 3), "the name holds a NUL character"},
      {".", "the name stands for a folder, not a file"},
      {"..", "the name stands for a folder, not a file"},
      {"", "the name is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(platform::PlainFileNameProblem(c.Name).value_or(""), c.Problem);
  }
}

}  // namespace
