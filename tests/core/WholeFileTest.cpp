// Whole host files: what a reader gets, what a writer leaves behind when
// any call fails, folders, and the names that are plain file names.
#include "platform/WholeFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "FaultyFileSystem.h"
#include "ImageBuilder.h"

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
  }
}

TEST_F(WholeFileTest, WritesANewFileAndReplacesAnOldOneOnlyWhenAskedTo) {
  const Bytes old = PatternBytes(100, 1);
  const Bytes fresh = PatternBytes(5000, 2);
  platform::WriteFileAtomically(host_, Path("new"), false, Writing(fresh));
  EXPECT_EQ(ReadWholeFile(Path("new")), fresh);

  WriteWholeFile(Path("old"), old);
  try {
    platform::WriteFileAtomically(host_, Path("old"), false, Writing(fresh));
    ADD_FAILURE() << "replaced";
  } catch (const platform::FileError& error) {
    EXPECT_EQ(error.ErrorNumber(), EEXIST);
    EXPECT_EQ(error.what(), "Cannot create \"" + Path("old") + "\": File exists");
  }
  EXPECT_EQ(ReadWholeFile(Path("old")), old);
  platform::WriteFileAtomically(host_, Path("old"), true, Writing(fresh));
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
            platform::WriteFileAtomically(files, Path("target"), replace, Writing(fresh));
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
    platform::WriteFileAtomically(host_, Path("plain/x"), false, Writing({1}));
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
