// Whole host files: what a reader gets, what a writer leaves behind when
// any call fails, folders, and the names that are plain file names.
#include "platform/WholeFile.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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
#include "platform/SignalRemoval.h"

namespace {

using testing_support::FaultyFileSystem;
using testing_support::FileOp;
using testing_support::PatternBytes;
using testing_support::ReadWholeFile;
using testing_support::UnnamedFilesIn;
using testing_support::WriteWholeFile;
using Bytes = std::vector<std::uint8_t>;

class WholeFileTest : public testing::Test {
 protected:
  // The real host as it makes new files where the system has unnamed
  // ones, and as it makes them where it has not.
  struct Host {
    const char* Name;
    platform::PosixFileSystem& Files;
    bool Named;
  };
  std::vector<Host> Hosts() { return {{"unnamed new files", host_, false}, {"named new files", named_, true}}; }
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
  platform::PosixFileSystem named_{platform::PosixFileSystem::NewFiles::Named};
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
  for (const Host& host : Hosts()) {
    SCOPED_TRACE(host.Name);
    std::filesystem::remove_all(Path("new"));
    platform::WriteFileAtomically(host.Files, Path("new"), {.Replace = false}, Writing(fresh));
    EXPECT_EQ(ReadWholeFile(Path("new")), fresh);

    WriteWholeFile(Path("old"), old);
    try {
      platform::WriteFileAtomically(host.Files, Path("old"), {.Replace = false}, Writing(fresh));
      ADD_FAILURE() << "replaced";
    } catch (const platform::FileError& error) {
      EXPECT_EQ(error.ErrorNumber(), EEXIST);
      EXPECT_EQ(error.what(), "Cannot create \"" + Path("old") + "\": File exists");
    }
    EXPECT_EQ(ReadWholeFile(Path("old")), old);
    platform::WriteFileAtomically(host.Files, Path("old"), {.Replace = true}, Writing(fresh));
    EXPECT_EQ(ReadWholeFile(Path("old")), fresh);
    EXPECT_EQ(Names(), (std::set<std::string>{"new", "old"}));
  }
}

// Every call the write makes fails in turn: the error is the system's, the
// old file (if any) is whole, no new file is left, nothing stays open.
TEST_F(WholeFileTest, AFailureAtAnyCallLeavesTheOldFileWholeAndNoNewFile) {
  const Bytes old = PatternBytes(3000, 3);
  const Bytes fresh = PatternBytes(40000, 4);
  const std::string message = std::string(": ") + std::strerror(ENOSPC);
  for (const Host& host : Hosts()) {
    for (const bool existing : {false, true}) {
      for (const bool replace : {false, true}) {
        if (existing && !replace) continue;  // refused anyway
        // As a save of an image asks, so that every call is made.
        const platform::Replacement how = {
            .Replace = replace, .KeepPermissions = true, .KeepAttributes = true, .Durable = true};
        for (const FileOp op :
             {FileOp::PrepareReplace, FileOp::MakeNewFile, FileOp::Write, FileOp::Sync, FileOp::KeepAttributes,
              FileOp::SetPermissions, FileOp::Close, FileOp::Rename, FileOp::RenameNoReplace, FileOp::SyncFolder}) {
          for (int nth = 1; nth <= 2; ++nth) {
            SCOPED_TRACE(testing::Message()
                         << host.Name << ", " << (existing ? "old file, " : "no old file, ") << (replace ? "-f, " : "")
                         << testing_support::FileOpName(op) << " #" << nth);
            std::filesystem::remove_all(Path("target"));
            if (existing) WriteWholeFile(Path("target"), old);
            FaultyFileSystem files(host.Files);
            files.FailAt(op, nth, ENOSPC);
            try {
              platform::WriteFileAtomically(files, Path("target"), how, Writing(fresh));
              EXPECT_FALSE(files.Failed());
              EXPECT_EQ(ReadWholeFile(Path("target")), fresh);
            } catch (const platform::FileError& error) {
              EXPECT_TRUE(files.Failed());
              EXPECT_TRUE(std::string(error.what()).ends_with(message)) << error.what();
              if (op == FileOp::SyncFolder) {
                // After the rename: the new file is in place.
                EXPECT_EQ(ReadWholeFile(Path("target")), fresh);
              } else if (existing) {
                EXPECT_EQ(ReadWholeFile(Path("target")), old);
              } else {
                EXPECT_FALSE(std::filesystem::exists(Path("target")));
              }
            }
            // Each kind of call is made at least once, in its mode; only a
            // file that is replaced has anything to keep.
            const bool keeps = op == FileOp::KeepAttributes || op == FileOp::SetPermissions;
            const bool used = op == FileOp::Rename || op == FileOp::PrepareReplace ? replace
                              : op == FileOp::RenameNoReplace                      ? !replace
                              : keeps                                              ? existing
                                                                                   : true;
            if (nth == 1) {
              EXPECT_EQ(files.Failed(), used);
            }
            EXPECT_EQ(files.OpenFiles(), 0);
            const bool there = existing || !files.Failed() || op == FileOp::SyncFolder;
            EXPECT_EQ(Names(), there ? std::set<std::string>{"target"} : std::set<std::string>{});
          }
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
      {"a save of an image",
       {.Replace = true, .KeepPermissions = true, .KeepAttributes = true, .Durable = true},
       0604,
       0604,
       1},
      {"new", {.KeepPermissions = true, .KeepAttributes = true, .Durable = true}, std::nullopt, 0644, 1},
  };
  const Bytes fresh = PatternBytes(3000, 7);
  const mode_t mask = ::umask(022);
  for (const Host& host : Hosts()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(host.Name) + ", " + c.Writer);
      std::filesystem::remove_all(Path("target"));
      if (c.Old) {
        WriteWholeFile(Path("target"), PatternBytes(10, 8));
        std::filesystem::permissions(Path("target"), std::filesystem::perms(*c.Old));
      }
      FaultyFileSystem files(host.Files);  // never told to fail; counts

      platform::WriteFileAtomically(files, Path("target"), c.How, Writing(fresh));

      EXPECT_EQ(ReadWholeFile(Path("target")), fresh);
      EXPECT_EQ(std::filesystem::status(Path("target")).permissions(), std::filesystem::perms(c.Expected));
      EXPECT_EQ(files.Calls(FileOp::Sync), c.Syncs);
      EXPECT_EQ(files.Calls(FileOp::SyncFolder), c.Syncs);
      EXPECT_EQ(Names(), std::set<std::string>{"target"});
    }
  }
  ::umask(mask);
}

// Where the system has unnamed files, a new file has no name at all until
// it is whole: the folder shows nothing of it while it is written, whether
// it takes a free name or replaces a file.
TEST_F(WholeFileTest, AnUnnamedNewFileIsSeenNowhereUntilItIsWhole) {
  if (!UnnamedFilesIn(scratch_.Path())) GTEST_SKIP() << "the file system of " << scratch_.Path() << " has none";
  WriteWholeFile(Path("old"), {1, 2});
  for (const char* name : {"new", "old"}) {
    SCOPED_TRACE(name);
    const std::set<std::string> before = Names();
    std::set<std::string> during;
    platform::WriteFileAtomically(host_, Path(name), {.Replace = true, .Durable = true}, [&](platform::File& file) {
      file.Write("abc", 3);
      during = Names();
    });
    EXPECT_EQ(during, before);
    EXPECT_EQ(ReadWholeFile(Path(name)), (Bytes{'a', 'b', 'c'}));
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"new", "old"}));
}

// Where it has none, the new file lies beside its target under a hidden
// name that names the target; what a killed process leaves of it is what
// the clean-up of that target removes, and the clean-up of one target
// leaves another's alone.
TEST_F(WholeFileTest, ANamedNewFileIsNamedForItsTargetAndOnlyItsOwnLeftoversAreRemoved) {
  std::set<std::string> during;
  platform::WriteFileAtomically(named_, Path("READ.ME"), {}, [&](platform::File& file) {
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

// A signal that ends the process while a new file is written, in a child
// that installs the handlers as morvak-cli does: a named new file is
// removed, an unnamed one has no name to remove, an old file is whole, and
// the process ends by the signal itself. A signal the process was started
// with ignored stays ignored, and the write goes on to its end.
TEST_F(WholeFileTest, ASignalDuringTheWriteLeavesNothingOfTheNewFileAndEndsTheProcess) {
  struct Case {
    int Signal;
    bool Replace;  // an old file is there, and is replaced
    bool Ignored;  // from the start of the process
  } const cases[] = {
      {SIGINT, false, false}, {SIGINT, true, false}, {SIGTERM, true, false},
      {SIGHUP, false, false}, {SIGHUP, true, true},
  };
  const Bytes old = PatternBytes(2000, 14);
  const Bytes fresh = PatternBytes(50000, 15);
  for (const Host& host : Hosts()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << host.Name << ", " << strsignal(c.Signal) << (c.Replace ? ", replacing" : "")
                                      << (c.Ignored ? ", ignored" : ""));
      std::filesystem::remove_all(Path("target"));
      if (c.Replace) WriteWholeFile(Path("target"), old);
      const std::set<std::string> before = Names();
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // As a program started with the signal ignored, or not.
        ::signal(c.Signal, c.Ignored ? SIG_IGN : SIG_DFL);
        platform::RemoveNewFilesOnSignals();
        const auto write = [&](platform::File& file) {
          file.Write(fresh.data(), fresh.size() / 2);
          // A named new file has its name by now.
          if (Names().size() != before.size() + (host.Named ? 1 : 0)) ::_exit(3);
          ::raise(c.Signal);
          file.Write(fresh.data() + fresh.size() / 2, fresh.size() - fresh.size() / 2);
        };
        try {
          platform::WriteFileAtomically(host.Files, Path("target"), {.Replace = c.Replace}, write);
        } catch (const platform::FileError&) {
          ::_exit(2);
        }
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      if (c.Ignored) {
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(ReadWholeFile(Path("target")), fresh);
        EXPECT_EQ(Names(), std::set<std::string>{"target"});
        continue;
      }
      ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), c.Signal);
      EXPECT_EQ(Names(), before);
      if (c.Replace) {
        EXPECT_EQ(ReadWholeFile(Path("target")), old);
      }
    }
  }
}

// An image of several names is refused before anything is made: a new
// file in its place would take one name and leave the others with the old
// image. Other writers replace such a file, as a create would.
TEST_F(WholeFileTest, ASaveRefusesAFileOfSeveralHardLinksBeforeMakingAnything) {
  const Bytes old = PatternBytes(500, 9);
  WriteWholeFile(Path("disk.d64"), old);
  std::filesystem::create_hard_link(Path("disk.d64"), Path("other.d64"));
  FaultyFileSystem files(host_);  // counts
  try {
    platform::SaveFile(files, Path("disk.d64"), PatternBytes(600, 10), true);
    ADD_FAILURE() << "saved";
  } catch (const platform::FileError& error) {
    EXPECT_EQ(error.what(), "Cannot replace \"" + Path("disk.d64") +
                                "\": it has 2 hard links, which a new file in its place would split (the other "
                                "names would keep the old file)");
  }
  EXPECT_EQ(files.Calls(FileOp::MakeNewFile), 0);
  EXPECT_EQ(ReadWholeFile(Path("disk.d64")), old);
  EXPECT_EQ(ReadWholeFile(Path("other.d64")), old);
  EXPECT_EQ(std::filesystem::hard_link_count(Path("disk.d64")), 2u);

  platform::WriteFileAtomically(host_, Path("other.d64"), {.Replace = true, .KeepPermissions = true},
                                Writing(PatternBytes(700, 11)));
  EXPECT_EQ(ReadWholeFile(Path("disk.d64")), old);
  EXPECT_EQ(ReadWholeFile(Path("other.d64")), PatternBytes(700, 11));
}

// A user other than the superuser cannot give a file away: its save of
// another's image keeps its own user as the owner, and the image's group
// where it belongs to that group; the save is not refused for it. Seen in
// a child that runs as "nobody" in the group "users" as well.
TEST_F(WholeFileTest, AnotherUsersSaveKeepsTheGroupWhereItBelongsToIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to become another user";
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNogroup = 65534;
  constexpr gid_t kUsers = 100;
  std::filesystem::permissions(scratch_.Path(), std::filesystem::perms(0777));
  struct Case {
    const char* Name;
    gid_t ImageGroup;
    gid_t Expected;  // the group of the saved image
  } const cases[] = {
      {"a group it belongs to", kUsers, kUsers},
      {"a group it does not belong to", 0, kNogroup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Path("disk.d64");
    WriteWholeFile(path, PatternBytes(300, 12));
    ASSERT_EQ(::chown(path.c_str(), 0, c.ImageGroup), 0);
    std::filesystem::permissions(path, std::filesystem::perms(0666));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const gid_t groups[] = {kUsers};
      if (::setgroups(1, groups) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
      try {
        platform::PosixFileSystem host;
        platform::SaveFile(host, path, PatternBytes(400, 13), true);
      } catch (const platform::FileError&) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat saved {};
    ASSERT_EQ(::stat(path.c_str(), &saved), 0);
    EXPECT_EQ(saved.st_uid, kNobody);
    EXPECT_EQ(saved.st_gid, c.Expected);
    EXPECT_EQ(saved.st_mode & 0777, 0666u);
    EXPECT_EQ(ReadWholeFile(path), PatternBytes(400, 13));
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
