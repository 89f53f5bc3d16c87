// The mount's tree in-process, without FUSE, over a host whose
// calls fail on demand: what the real mounts cannot easily show. A save
// that fails reaches the close that made it, leaves the image as it was
// and is not tried again behind the program's back; damage that another
// program writes while mounted stops the changes with EROFS; an image
// that vanishes shows nothing until it is back; files open for writing
// that are renamed or removed take their bytes along or nowhere.
#include "volume/MountTree.h"

#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "CpmOracle.h"
#include "FaultyFileSystem.h"
#include "ImageBuilder.h"
#include "TextHelpers.h"
#include "cli/MountLog.h"
#include "cpm/Disk.h"
#include "cpm/Files.h"
#include "cpm/Write.h"
#include "image/Layouts.h"
#include "volume/ImageChange.h"
#include "platform/PosixFileSystem.h"
#include "volume/NewNames.h"

namespace {

using testing_support::FaultyFileSystem;
using testing_support::FileOp;
using testing_support::PatternBytes;
using testing_support::ReadWholeFile;
using testing_support::WriteWholeFile;
using Bytes = std::vector<std::uint8_t>;

class MountTreeTest : public testing::Test {
 protected:
  MountTreeTest() : faulty_(host_), context_{faulty_, out_, err_} {
    WriteWholeFile(image_, oracle_.MakeImage({{"keep.txt", PatternBytes(500, 1)}}));
  }

  std::unique_ptr<volume::MountTree> Mounted(bool forceDamaged = false) {
    return std::make_unique<volume::MountTree>(faulty_, image_, volume::MountOptions{false, forceDamaged, 0, 0},
                                               cli::MountLog(context_, image_));
  }
  // Creates `path` in the mount and writes `bytes` into it; its handle.
  std::uint64_t Written(volume::MountTree& mounted, const char* path, const Bytes& bytes) {
    std::uint64_t handle = 0;
    EXPECT_EQ(mounted.Create(path, 0644, O_CREAT | O_WRONLY, handle), 0);
    EXPECT_EQ(mounted.Write(handle, reinterpret_cast<const char*>(bytes.data()), bytes.size(), 0),
              static_cast<int>(bytes.size()));
    return handle;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const cpm::File& file : cpm::Files(cpm::Disk::Load(ReadWholeFile(image_))))
      names.push_back(file.Name.Qualified());
    return names;
  }

  testing_support::CpmOracle oracle_;
  testing_support::ScratchDir scratch_;
  const std::string image_ = scratch_.File("disk.d64");
  platform::PosixFileSystem host_;
  FaultyFileSystem faulty_;
  std::ostringstream out_;
  std::ostringstream err_;
  cli::Context context_;
};

// A file with a sector the drive could not read is shown as the image
// holds it, and the mount says so once for each state of the image it
// reads, not at every call.
TEST_F(MountTreeTest, AFileWithAnUnreadableSectorIsShownAndLoggedOnce) {
  Bytes bytes = oracle_.MakeImage({{"keep.txt", PatternBytes(500, 1)}, {"bad.dat", PatternBytes(3000, 2)}});
  bytes.resize(175531 - 683, 0xE5);
  bytes.insert(bytes.end(), 683, 1);
  const cpm::Disk disk = cpm::Disk::Load(bytes);
  for (const cpm::File& file : cpm::Files(disk)) {
    if (file.Name.Name() != "BAD.DAT") continue;
    const std::int64_t at = disk.Format().UnitByteOffset(file.Units.front(), 0);
    bytes[174848 + static_cast<std::size_t>(at / 256)] = 5;
  }
  WriteWholeFile(image_, bytes);
  const auto mounted = Mounted();
  std::uint64_t handle = 0;
  bool cached = false;
  ASSERT_EQ(mounted->Open("/KEEP.TXT", O_RDONLY, handle, cached), 0);
  mounted->Release(handle);
  ASSERT_EQ(mounted->Open("/BAD.DAT", O_RDONLY, handle, cached), 0);
  std::vector<char> read(4000);
  EXPECT_EQ(mounted->Read(handle, read.data(), read.size(), 0), 3000);
  const Bytes expected = PatternBytes(3000, 2);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), reinterpret_cast<const std::uint8_t*>(read.data())));
  const std::vector<std::string> lines = testing_support::Lines(err_.str());
  ASSERT_EQ(lines.size(), 1u) << err_.str();
  EXPECT_TRUE(lines[0].starts_with("morvak-cli: " + image_ + ": 0:BAD.DAT: shown as the image holds it: the drive "
                                   "could not read track 3, sector "))
      << lines[0];
}

TEST_F(MountTreeTest, ASaveThatFailsReachesTheCloseAndIsNotTriedAgain) {
  struct Case {
    FileOp Op;
    int Errnum;
  } const cases[] = {
      {FileOp::OpenForChange, EACCES}, {FileOp::Write, ENOSPC}, {FileOp::Sync, EIO}, {FileOp::Rename, EIO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing_support::FileOpName(c.Op));
    const Bytes before = ReadWholeFile(image_);
    const auto mounted = Mounted();
    const std::uint64_t handle = Written(*mounted, "/NEW.BIN", PatternBytes(3000, 2));
    faulty_.FailAt(c.Op, 1, c.Errnum);
    EXPECT_EQ(mounted->Flush(handle), -c.Errnum);
    faulty_.Heal();
    EXPECT_NE(err_.str().find(std::strerror(c.Errnum)), std::string::npos) << err_.str();
    // The program was told: its further writes and closes fail the same
    // way, and the last release saves nothing.
    EXPECT_EQ(mounted->Write(handle, "x", 1, 0), -c.Errnum);
    EXPECT_EQ(mounted->Flush(handle), -c.Errnum);
    const int changes = faulty_.Calls(FileOp::OpenForChange);
    mounted->Release(handle);
    EXPECT_EQ(faulty_.Calls(FileOp::OpenForChange), changes);
    EXPECT_EQ(ReadWholeFile(image_), before);
    EXPECT_EQ(faulty_.OpenFiles(), 0);
    err_.str("");
  }
}

// The kernel is told that a handle open only for reading needs no flush
// at its close, so such a handle must have nothing to save: not while
// another handle writes the same file, nor while that file's save fails.
// Its close reports nothing and touches no image; the writer's change
// still comes with the writer's own close.
TEST_F(MountTreeTest, AHandleOpenForReadingHasNothingToFlush) {
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "the writer's save fails" : "the writer's save succeeds");
    WriteWholeFile(image_, oracle_.MakeImage({{"keep.txt", PatternBytes(500, 1)}}));
    const Bytes before = ReadWholeFile(image_);
    const auto mounted = Mounted();
    std::uint64_t writer = 0;
    bool cached = false;
    ASSERT_EQ(mounted->Open("/KEEP.TXT", O_WRONLY, writer, cached), 0);
    ASSERT_EQ(mounted->Write(writer, "changed", 7, 0), 7);
    std::uint64_t reader = 0;
    ASSERT_EQ(mounted->Open("/KEEP.TXT", O_RDONLY, reader, cached), 0);
    if (failing) faulty_.FailAt(FileOp::OpenForChange, 1, EIO);
    const int changes = faulty_.Calls(FileOp::OpenForChange);
    EXPECT_EQ(mounted->Flush(reader), 0);
    mounted->Release(reader);
    EXPECT_EQ(faulty_.Calls(FileOp::OpenForChange), changes);
    EXPECT_EQ(ReadWholeFile(image_), before);
    EXPECT_EQ(mounted->Flush(writer), failing ? -EIO : 0);
    mounted->Release(writer);
    faulty_.Heal();
    if (failing) {
      EXPECT_EQ(ReadWholeFile(image_), before);
    } else {
      EXPECT_NE(ReadWholeFile(image_), before);
    }
    err_.str("");
  }
}


// Another program leaves the directory damaged while it is mounted: the
// mount's changes stop with EROFS and check's lines, unless it was
// mounted with --force-damaged.
TEST_F(MountTreeTest, DamageWrittenByAnotherProgramStopsTheChangesWithEROFS) {
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "--force-damaged" : "as mounted");
    WriteWholeFile(image_,
                   oracle_.MakeImage({{"keep.txt", PatternBytes(5000, 1)}, {"two.txt", PatternBytes(3000, 2)}}));
    const auto mounted = Mounted(force);
    struct stat attributes {};
    ASSERT_EQ(mounted->GetAttributes("/KEEP.TXT", std::nullopt, attributes), 0);
    cpm::Disk damaged = cpm::Disk::Load(ReadWholeFile(image_));
    const std::vector<cpm::File> files = cpm::Files(damaged);
    damaged.EditEntry(files[1].Slots.front()).SetUnit(0, static_cast<std::uint8_t>(files[0].Units.front()));
    const auto bytes = damaged.Bytes();
    WriteWholeFile(image_, Bytes(bytes.begin(), bytes.end()));

    const std::uint64_t handle = Written(*mounted, "/NEW.BIN", PatternBytes(100, 3));
    EXPECT_EQ(mounted->Flush(handle), force ? 0 : -EROFS);
    mounted->Release(handle);
    EXPECT_EQ(mounted->Unlink("/TWO.TXT"), force ? 0 : -EROFS);
    if (force) {
      EXPECT_EQ(Names(), (std::vector<std::string>{"0:KEEP.TXT", "0:NEW.BIN"}));
    } else {
      EXPECT_EQ(ReadWholeFile(image_), Bytes(bytes.begin(), bytes.end()));
      EXPECT_NE(err_.str().find("check finds the damage above"), std::string::npos) << err_.str();
    }
    err_.str("");
  }
}

// The image removed while mounted: the mount point stays, its folder
// cannot be read (said once), and the files show again once it is back.
TEST_F(MountTreeTest, AVanishedImageShowsNothingUntilItIsBack) {
  const auto mounted = Mounted();
  std::uint64_t folder = 0;
  ASSERT_EQ(mounted->OpenFolder("/", folder), 0);
  const Bytes bytes = ReadWholeFile(image_);
  ASSERT_EQ(std::remove(image_.c_str()), 0);
  struct stat attributes {};
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ(mounted->GetAttributes("/", std::nullopt, attributes), 0);
    EXPECT_EQ(mounted->GetAttributes("/KEEP.TXT", std::nullopt, attributes), -EIO);
    EXPECT_EQ(mounted->ReadFolder(folder, [](const std::string&, const struct stat&) {}), -EIO);
  }
  EXPECT_EQ(testing_support::Lines(err_.str()).size(), 1u) << err_.str();
  EXPECT_NE(err_.str().find("No such file or directory"), std::string::npos) << err_.str();
  WriteWholeFile(image_, bytes);
  EXPECT_EQ(mounted->GetAttributes("/keep.txt", std::nullopt, attributes), 0);
  EXPECT_EQ(attributes.st_size, 500);
}

// A new file open for writing that is renamed is saved under its new
// name; one that is removed, or written far past any disk's end, is not
// saved at all.
TEST_F(MountTreeTest, FilesOpenForWritingTakeTheirBytesAlongOrNowhere) {
  const auto mounted = Mounted();
  const std::uint64_t renamed = Written(*mounted, "/A.BIN", PatternBytes(2000, 4));
  EXPECT_EQ(mounted->Rename("/A.BIN", "/b.bin", 0), 0);
  EXPECT_EQ(mounted->Flush(renamed), 0);
  const std::uint64_t removed = Written(*mounted, "/C.BIN", PatternBytes(2000, 5));
  EXPECT_EQ(mounted->Unlink("/C.BIN"), 0);
  EXPECT_EQ(mounted->Flush(removed), 0);
  const std::uint64_t far = Written(*mounted, "/D.BIN", PatternBytes(10, 6));
  // Past the largest file CP/M records.
  EXPECT_EQ(mounted->Write(far, "x", 1, off_t{1} << 40), -EFBIG);
  EXPECT_EQ(mounted->Flush(far), -EFBIG);
  for (const std::uint64_t handle : {renamed, removed, far}) mounted->Release(handle);
  EXPECT_EQ(Names(), (std::vector<std::string>{"0:B.BIN", "0:KEEP.TXT"}));
  EXPECT_EQ(oracle_.ReadFile(ReadWholeFile(image_), "b.bin"), PatternBytes(2000, 4));
}

// What a mount can know at its start of an image no change could ever be
// saved to: one whose folder takes no new file (a user who may not write
// there), one of several hard links; and nothing of one that saves.
TEST_F(MountTreeTest, AnImageNoChangeSavesToIsKnownBeforeTheMount) {
  EXPECT_EQ(volume::WhyNoChangeSaves(faulty_, image_), std::nullopt);
  faulty_.FailAt(FileOp::MakeNewFile, 1, EACCES);
  const std::optional<volume::Failure> folder = volume::WhyNoChangeSaves(faulty_, image_);
  faulty_.Heal();
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->ErrorNumber, EACCES);
  EXPECT_NE(folder->Text.find("Permission denied"), std::string::npos) << folder->Text;
  const std::string link = image_ + ".link";
  ASSERT_EQ(::link(image_.c_str(), link.c_str()), 0) << std::strerror(errno);
  const std::optional<volume::Failure> linked = volume::WhyNoChangeSaves(faulty_, image_);
  ::unlink(link.c_str());
  ASSERT_TRUE(linked.has_value());
  EXPECT_NE(linked->Text.find("2 hard links"), std::string::npos) << linked->Text;
  EXPECT_EQ(faulty_.OpenFiles(), 0);
}

}  // namespace

namespace {

// What the mount logs of a change it could not make says what a user of
// the folder can do about it, and nothing of the command line: no
// command, no option.
TEST_F(MountTreeTest, TheLogSaysWhatAMountUserCanDoAndNothingOfTheCommandLine) {
  const Bytes sound = oracle_.MakeImage({{"keep.txt", PatternBytes(5000, 1)}, {"two.txt", PatternBytes(3000, 2)}});
  const auto readOnly = [&] {
    cpm::Disk disk = cpm::Disk::Load(sound);
    cpm::SetAttributes(disk, cpm::Files(disk)[0], {{image::Attribute::ReadOnly, true}});
    return Bytes(disk.Bytes().begin(), disk.Bytes().end());
  };
  const auto damaged = [&] {
    cpm::Disk disk = cpm::Disk::Load(sound);
    const std::vector<cpm::File> files = cpm::Files(disk);
    disk.EditEntry(files[1].Slots.front()).SetUnit(0, static_cast<std::uint8_t>(files[0].Units.front()));
    return Bytes(disk.Bytes().begin(), disk.Bytes().end());
  };
  struct Case {
    const char* Label;
    Bytes Image;
    const image::DiskFormat* Forced;
    bool NewFile;  // a new file saved, else KEEP.TXT removed
    int Error;
    const char* Said;
  } const cases[] = {
      {"a read-only file", readOnly(), nullptr, false, -EACCES, "0:KEEP.TXT is read-only (chmod u+w clears it first)"},
      {"damage", damaged(), nullptr, false, -EROFS, "the mount changes nothing until it is mended"},
      {"damage, a new file", damaged(), nullptr, true, -EROFS, "the mount changes nothing until it is mended"},
      {"a layout the marks contradict", sound, image::FindFormat("c128"), true, -EROFS,
       "the image's own marks say it is a c64 disk, not the c128 disk it is mounted as"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    ASSERT_NE(c.Image, Bytes());
    WriteWholeFile(image_, c.Image);
    volume::MountTree mounted(faulty_, image_, {false, false, 0, 0, c.Forced}, cli::MountLog(context_, image_));
    if (c.NewFile) {
      const std::uint64_t handle = Written(mounted, "/NEW.BIN", PatternBytes(100, 3));
      EXPECT_EQ(mounted.Flush(handle), c.Error);
      mounted.Release(handle);
    } else {
      EXPECT_EQ(mounted.Unlink("/KEEP.TXT"), c.Error);
    }
    EXPECT_EQ(ReadWholeFile(image_), c.Image);
    const std::string log = err_.str();
    EXPECT_NE(log.find(c.Said), std::string::npos) << log;
    for (const char* commandLine : {"--", "attr ", "morvak-cli attr", "-f "}) {
      EXPECT_EQ(log.find(commandLine), std::string::npos) << commandLine << " in " << log;
    }
    err_.str("");
  }
}

// A file made through the mount takes a name only where put would give
// it one, by the same rule; a name refused leaves nothing behind, and a
// name taken is shown by its folder as by its status.
TEST_F(MountTreeTest, ANewNameIsTakenOnlyWherePutGivesIt) {
  struct Case {
    const char* Name;
    int Error;
  } const cases[] = {
      {"new.txt", 0},
      {"A\\B.TXT", -EINVAL},
      {"A*.TXT", -EINVAL},
      {"TOOLONGNAME.TXT", -ENAMETOOLONG},
      {"NAME.LONG", -ENAMETOOLONG},
      {"READ.ME", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(volume::NewNameProblem(c.Name).has_value(), c.Error != 0);
    const std::string path = std::string("/") + c.Name;
    const auto mounted = Mounted();
    std::uint64_t handle = 0;
    EXPECT_EQ(mounted->Create(path.c_str(), 0644, O_CREAT | O_WRONLY, handle), c.Error);
    if (c.Error == 0) {
      EXPECT_EQ(mounted->Write(handle, "abc", 3, 0), 3);
      mounted->Release(handle);
    }
    EXPECT_EQ(mounted->Rename("/KEEP.TXT", path.c_str(), RENAME_NOREPLACE), c.Error == 0 ? -EEXIST : c.Error);

    struct stat attributes {};
    const int status = mounted->GetAttributes(path.c_str(), std::nullopt, attributes);
    std::uint64_t folder = 0;
    ASSERT_EQ(mounted->OpenFolder("/", folder), 0);
    std::vector<std::string> listed;
    ASSERT_EQ(mounted->ReadFolder(folder, [&](const std::string& name, const struct stat&) { listed.push_back(name); }),
              0);
    const bool inFolder = std::any_of(listed.begin(), listed.end(),
                                      [&](const std::string& name) { return strcasecmp(name.c_str(), c.Name) == 0; });
    EXPECT_EQ(status == 0, inFolder);
    EXPECT_EQ(status, c.Error == 0 ? 0 : -ENOENT);
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"0:KEEP.TXT", "0:NEW.TXT", "0:READ.ME"}));
}

}  // namespace
