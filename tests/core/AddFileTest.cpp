// "Add file" after its dialog: the reports in their order, the one unit it
// writes with "Write to image" ticked, and what it leaves behind when a file
// operation fails.
#include "transfer/AddFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FaultyFileSystem.h"
#include "ImageBuilder.h"
#include "ListedImageOf.h"
#include "RecordingPrompts.h"
#include "ScopedTempFolder.h"
#include "c64reader/DirReader.h"
#include "c64reader/DirTable.h"
#include "c64reader/Geometry.h"
#include "c64reader/ListedImage.h"
#include "platform/PosixFileSystem.h"

namespace {

using testing_support::FaultyFileSystem;
using testing_support::FileOp;
using testing_support::Inform;
using testing_support::Prompt;
using testing_support::Warn;
using Bytes = std::vector<std::uint8_t>;

std::vector<Prompt> Sequence(std::initializer_list<Prompt> prompts) { return prompts; }

// A scratch folder with the source folder, the image and a folder that
// stands in for the system's temporary folder (TMPDIR points there).
class AddFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(SourceFolder());
    c64reader::FillTrackOffsets(offsets_);
    for (std::size_t i = 0; i < imageBuilder_.Bytes().size(); ++i) {
      imageBuilder_.Bytes()[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    }
    imageBuilder_.WriteTo(ImagePath());
  }

  std::string SourceFolder() const { return scratch_.File("src"); }
  std::string TempFolder() const { return scratch_.File("tmp"); }
  std::string ImagePath() const { return scratch_.File("disk.d64"); }
  std::string SourcePath(const std::string& name) const { return SourceFolder() + "/" + name; }

  // A table that lists `names` and holds the units `firstUsed` to `lastUsed`,
  // 16 to a slot, in further slots where the names run out; FreeAUs as the
  // reader would set it.
  static c64reader::DirTable Table(const std::vector<std::string>& names, int firstUsed = 0, int lastUsed = -1) {
    c64reader::DirTable table;
    int slot = 0;
    for (const auto& name : names) table.DirName[slot++] = name;
    int used = 0;
    for (int unit = firstUsed; unit <= lastUsed; ++unit, ++used) {
      const int at = used / 16;
      if (table.DirName[at].empty()) table.DirName[at] = "FILE" + std::to_string(at) + ".DAT";
      table.DirBlocks[at][used % 16] = static_cast<std::int16_t>(unit);
      slot = std::max(slot, at + 1);
    }
    table.EntryCount = slot;
    table.UsedAUs = used;
    table.FreeAUs = c64reader::kDataUnits - used;
    return table;
  }

  // Makes the source; very large ones are made sparse.
  void MakeSource(const std::string& name, std::int64_t size) {
    if (size > (1 << 20)) {
      testing_support::WriteWholeFile(SourcePath(name), {});
      std::filesystem::resize_file(SourcePath(name), static_cast<std::uintmax_t>(size));
    } else {
      testing_support::WriteWholeFile(SourcePath(name),
                                      testing_support::PatternBytes(static_cast<std::size_t>(size), 9));
    }
  }

  transfer::AddFileRequest Request(const std::string& name, bool write) const {
    transfer::AddFileRequest request;
    request.ChosenPath = SourcePath(name);
    request.ImagePath = ImagePath();
    request.PickedImagePath = ImagePath();
    request.ReservedTracks = 2;
    request.WriteToImage = write;
    request.SourceFolder = SourceFolder();
    return request;
  }

  void Run(const transfer::AddFileRequest& request, const c64reader::DirTable& table) {
    transfer::AddFile(request, table, {offsets_, buffer_, files_, prompts_});
  }

  std::vector<std::string> TempFiles() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(TempFolder())) found.push_back(entry.path().string());
    return found;
  }

  c64reader::ListedImage Listed() { return testing_support::ListedImageOf(host_, ImagePath()); }

  Bytes ImageNow() const { return testing_support::ReadWholeFile(ImagePath()); }
  const Bytes& ImageBefore() const { return imageBuilder_.Bytes(); }

  testing_support::ScratchDir scratch_;
  c64reader::TrackOffsetTable offsets_{};
  transfer::TransferBufferType buffer_{};
  platform::PosixFileSystem host_;
  // Counts the open files; told to fail by the failure tests.
  FaultyFileSystem files_{host_};
  testing_support::RecordingPrompts prompts_;
  testing_support::ImageBuilder imageBuilder_;
  // Last, so that what the members above make at construction stays out of it.
  testing_support::ScopedTempFolder tempFolder_{TempFolder()};
};

const Prompt kNotUsed = Inform("Filename is not used, going on...");
const Prompt kFirstIs2 = Inform("First unallocated block:2");
const Prompt kPlaceOf2 = Inform("D64 Byteadr Block 2 (T:3,S:8):12800");
const Prompt kToDo =
    Inform("ToDo: Writing the rest of file missing ! Writing allocation missing ! Writing directory entry missing !");

struct ReportCase {
  const char* title;
  std::string name;
  std::int64_t size;  // -1: no such source
  std::vector<std::string> listed;
  int firstUsed, lastUsed;
  std::optional<std::int32_t> freeAUs;  // in place of what the units give
  std::string imagePath;                // empty: the picked image
  std::vector<Prompt> expected;
};

// Without the tick: only reports, and neither the image nor the temporary
// folder is touched.
TEST_F(AddFileTest, ReportsWithoutWritingAnything) {
  const std::int64_t twoGB = std::int64_t{1} << 31;
  const ReportCase cases[] = {
      {"name of 12 characters passes",
       "ABCDEFGH.TXT",
       100,
       {},
       0,
       -1,
       {},
       "",
       {kNotUsed, Inform("ABCDEFGH.TXT has 1 alloc units.\r\nRest (in 1024'er steps):924"), kFirstIs2, kPlaceOf2}},
      {"12 characters, one of them two bytes long",
       "\xC3\x84"
       "BCDEFGH.TXT",
       0,
       {},
       0,
       -1,
       {},
       "",
       {kNotUsed,
        Inform("\xC3\x84"
               "BCDEFGH.TXT has 1 alloc units.\r\nRest (in 1024'er steps):1024"),
        kFirstIs2, kPlaceOf2}},
      {"name of 13 characters stops",
       "ABCDEFGHI.TXT",
       -1,
       {},
       0,
       -1,
       {},
       "",
       {Inform("Filename too long (13). Please rename it.")}},
      {"the length is checked before the path field",
       "ABCDEFGHI.TXT",
       -1,
       {},
       0,
       -1,
       {},
       "none",
       {Inform("Filename too long (13). Please rename it.")}},
      {"no image picked", "A.TXT", -1, {}, 0, -1, {}, "none", {Inform("Pick a .D64 file first.")}},
      {"name in use: warned once, the command carries on",
       "FOO.TXT",
       2048,
       {"OTHER.COM", "FOO.TXT", "FOO.TXT"},
       0,
       -1,
       {},
       "",
       {Warn("Filename is already in use."), Inform("FOO.TXT has 3 alloc units.\r\nRest (in 1024'er steps):1024"),
        kFirstIs2, kPlaceOf2}},
      {"case counts",
       "foo.txt",
       10,
       {"FOO.TXT"},
       0,
       -1,
       {},
       "",
       {kNotUsed, Inform("foo.txt has 1 alloc units.\r\nRest (in 1024'er steps):1014"), kFirstIs2, kPlaceOf2}},
      {"listed names are compared as the window shows them",
       "\xC3\x84"
       "BC.TXT",
       1,
       {"\xC4"
        "BC.TXT"},
       0,
       -1,
       {},
       "",
       {Warn("Filename is already in use."),
        Inform("\xC3\x84"
               "BC.TXT has 1 alloc units.\r\nRest (in 1024'er steps):1023"),
        kFirstIs2, kPlaceOf2}},
      {"1024 bytes",
       "K.BIN",
       1024,
       {},
       0,
       -1,
       {},
       "",
       {kNotUsed, Inform("K.BIN has 2 alloc units.\r\nRest (in 1024'er steps):1024"), kFirstIs2, kPlaceOf2}},
      {"1025 bytes",
       "K.BIN",
       1025,
       {},
       0,
       -1,
       {},
       "",
       {kNotUsed, Inform("K.BIN has 2 alloc units.\r\nRest (in 1024'er steps):1023"), kFirstIs2, kPlaceOf2}},
      {"exactly FreeAUs x 1024 bytes fits",
       "F.BIN",
       3072,
       {},
       0,
       -1,
       3,
       "",
       {kNotUsed, Inform("F.BIN has 4 alloc units.\r\nRest (in 1024'er steps):1024"), kFirstIs2, kPlaceOf2}},
      {"one byte more does not",
       "F.BIN",
       3073,
       {},
       0,
       -1,
       3,
       "",
       {kNotUsed, Inform("F.BIN is too big to fit onto the floppy image. Maximum is 3 KB.")}},
      {"negative FreeAUs: even an empty source is too big",
       "E.BIN",
       0,
       {},
       0,
       -1,
       -5,
       "",
       {kNotUsed, Inform("E.BIN is too big to fit onto the floppy image. Maximum is -5 KB.")}},
      {"first free unit 4 runs over into track 4",
       "A.TXT",
       0,
       {},
       2,
       3,
       {},
       "",
       {kNotUsed, Inform("A.TXT has 1 alloc units.\r\nRest (in 1024'er steps):1024"),
        Inform("First unallocated block:4"), Inform("D64 Byteadr Block 4 (T:3,S:16):14848"),
        Inform("D64 Byteadr (Rest) Blocksize 256 (T:4,S:0):16128")}},
      {"free unit 34 lies in one piece",
       "A.TXT",
       0,
       {},
       2,
       33,
       {},
       "",
       {kNotUsed, Inform("A.TXT has 1 alloc units.\r\nRest (in 1024'er steps):1024"),
        Inform("First unallocated block:34"), Inform("D64 Byteadr Block 34 (T:11,S:0):53760")}},
      {"free unit 63 continues on track 19",
       "A.TXT",
       0,
       {},
       2,
       62,
       {},
       "",
       {kNotUsed, Inform("A.TXT has 1 alloc units.\r\nRest (in 1024'er steps):1024"),
        Inform("First unallocated block:63"), Inform("D64 Byteadr Block 63 (T:17,S:14):89600"),
        Inform("D64 Byteadr (Rest) Blocksize 768 (T:19,S:0):96256")}},
      {"units 2 to 134 in use: unit 135 is never chosen",
       "A.TXT",
       0,
       {},
       2,
       134,
       {},
       "",
       {kNotUsed, Inform("A.TXT has 1 alloc units.\r\nRest (in 1024'er steps):1024"),
        Warn("No free block !\r\n(unknown reason - this should not occur)")}},
      // FreeAUs this large only shows that the limit is not taken in 32 bits.
      {"2 GB less one byte is counted in 64 bits",
       "BIG.DAT",
       twoGB - 1,
       {},
       0,
       -1,
       2100000,
       "",
       {kNotUsed, Inform("BIG.DAT has 2097152 alloc units.\r\nRest (in 1024'er steps):1"), kFirstIs2, kPlaceOf2}},
      {"2 GB is too big whatever FreeAUs says",
       "BIG.DAT",
       twoGB,
       {},
       0,
       -1,
       2100000,
       "",
       {kNotUsed, Inform("BIG.DAT is too big to fit onto the floppy image. Maximum is 2100000 KB.")}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::filesystem::remove_all(SourceFolder());
    std::filesystem::create_directory(SourceFolder());
    if (c.size >= 0) MakeSource(c.name, c.size);
    c64reader::DirTable table = Table(c.listed, c.firstUsed, c.lastUsed);
    if (c.freeAUs) table.FreeAUs = *c.freeAUs;
    auto request = Request(c.name, false);
    if (!c.imagePath.empty()) request.ImagePath = c.imagePath;
    prompts_.seen.clear();

    Run(request, table);

    EXPECT_EQ(prompts_.seen, c.expected);
    EXPECT_EQ(ImageNow(), ImageBefore());
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(files_.OpenFiles(), 0);
  }
}

struct Piece {
  std::size_t address, length;
};

struct WriteCase {
  const char* title;
  std::size_t size;
  int firstUsed, lastUsed;
  std::vector<Piece> pieces;  // where the unit's 1024 bytes go, in order; none when nothing is free
  std::vector<Prompt> afterCopy;
};

// With the tick: the padded copy is made, named and kept, and the image
// changes in exactly the chosen unit's 1024 bytes, which hold the copy's first 1024.
TEST_F(AddFileTest, WritesThePaddedCopysFirstUnitIntoTheFreeUnit) {
  const WriteCase cases[] = {
      {"empty source: 1024 padding bytes into unit 2", 0, 0, -1, {{12800, 1024}}, {kFirstIs2, kPlaceOf2, kToDo}},
      {"unit 4: 256 bytes on track 3, 768 on track 4",
       1025,
       2,
       3,
       {{14848, 256}, {16128, 768}},
       {Inform("First unallocated block:4"), Inform("D64 Byteadr Block 4 (T:3,S:16):14848"),
        Inform("D64 Byteadr (Rest) Blocksize 256 (T:4,S:0):16128"), kToDo}},
      {"unit 34 in one piece",
       3000,
       2,
       33,
       {{53760, 1024}},
       {Inform("First unallocated block:34"), Inform("D64 Byteadr Block 34 (T:11,S:0):53760"), kToDo}},
      {"unit 63: the rest skips track 18",
       1024,
       2,
       62,
       {{89600, 768}, {96256, 256}},
       {Inform("First unallocated block:63"), Inform("D64 Byteadr Block 63 (T:17,S:14):89600"),
        Inform("D64 Byteadr (Rest) Blocksize 768 (T:19,S:0):96256"), kToDo}},
      {"no free unit: the copy is made, nothing is written",
       5,
       2,
       134,
       {},
       {Warn("No free block !\r\n(unknown reason - this should not occur)")}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    imageBuilder_.WriteTo(ImagePath());
    for (const auto& old : TempFiles()) std::filesystem::remove(old);
    const Bytes source = testing_support::PatternBytes(c.size, static_cast<std::uint32_t>(c.size) + 3);
    testing_support::WriteWholeFile(SourcePath("NEW.DAT"), source);
    c64reader::DirTable table = Table({"OLD.COM"}, c.firstUsed, c.lastUsed);
    table.FreeAUs = 100;
    prompts_.seen.clear();

    Run(Request("NEW.DAT", true), table);

    const auto temps = TempFiles();
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_EQ(std::filesystem::path(temps[0]).filename().string().rfind("TMP", 0), 0u) << temps[0];
    Bytes padded = source;
    const std::size_t units = c.size / 1024 + 1;
    padded.resize(units * 1024, 0x1A);
    EXPECT_EQ(testing_support::ReadWholeFile(temps[0]), padded);

    std::vector<Prompt> expected = {
        kNotUsed,
        Inform("NEW.DAT has " + std::to_string(units) +
               " alloc units.\r\nRest (in 1024'er steps):" + std::to_string(1024 - c.size % 1024)),
        Inform("Temporary file \"" + temps[0] + "\" generated.")};
    expected.insert(expected.end(), c.afterCopy.begin(), c.afterCopy.end());
    EXPECT_EQ(prompts_.seen, expected);

    Bytes image = ImageBefore();
    std::size_t from = 0;
    for (const Piece& piece : c.pieces) {
      std::copy(padded.begin() + from, padded.begin() + from + piece.length, image.begin() + piece.address);
      from += piece.length;
    }
    EXPECT_EQ(from, c.pieces.empty() ? 0u : 1024u);
    EXPECT_EQ(ImageNow(), image);
    EXPECT_EQ(files_.OpenFiles(), 0);
  }
}

// The unit goes to its address however short the image is; the file grows.
TEST_F(AddFileTest, ShortImageIsLengthenedToTheUnit) {
  imageBuilder_.Truncate(1000);
  imageBuilder_.WriteTo(ImagePath());
  const Bytes source = testing_support::PatternBytes(1500, 4);
  testing_support::WriteWholeFile(SourcePath("NEW.DAT"), source);

  Run(Request("NEW.DAT", true), Table({}, 2, 3));

  const Bytes after = ImageNow();
  ASSERT_EQ(after.size(), 16128u + 768u);
  EXPECT_TRUE(std::equal(ImageBefore().begin(), ImageBefore().end(), after.begin()));
  EXPECT_TRUE(std::equal(source.begin(), source.begin() + 256, after.begin() + 14848));
  EXPECT_TRUE(std::equal(source.begin() + 256, source.begin() + 1024, after.begin() + 16128));
  EXPECT_EQ(std::count(after.begin() + 1000, after.begin() + 14848, 0), 14848 - 1000);
}

// With more reserved tracks than a C64 CP/M disk has, the first free unit
// can lie partly or wholly beyond track 40, where the image has no place for
// it: the command fails before it writes any byte, so the image never holds
// half a unit. The copy has been named by then and stays.
TEST_F(AddFileTest, UnitBeyondTrack40IsRefusedBeforeAnyByteIsWritten) {
  struct Case {
    const char* title;
    std::int32_t reservedTracks;
    const char* reported;  // the place report just before the refusal
  } cases[] = {
      {"first part on track 40, rest on track 41", 36, "D64 Byteadr Block 12 (T:40,S:14):195840"},
      {"first part on track 41", 37, "D64 Byteadr Block 12 (T:41,S:14):-1"},
  };
  imageBuilder_.Bytes().resize(196608, 0xE5);  // 40 tracks: the first part would fit
  testing_support::WriteWholeFile(SourcePath("NEW.DAT"), testing_support::PatternBytes(10, 5));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    imageBuilder_.WriteTo(ImagePath());
    for (const auto& old : TempFiles()) std::filesystem::remove(old);
    auto request = Request("NEW.DAT", true);
    request.ReservedTracks = c.reservedTracks;
    prompts_.seen.clear();

    try {
      Run(request, Table({}, 2, 11));
      ADD_FAILURE() << "no FileError";
    } catch (const platform::FileError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Cannot write unit 12 into \"" + ImagePath() + "\": the unit lies beyond track 40");
    }

    EXPECT_EQ(ImageNow(), ImageBefore());
    EXPECT_EQ(TempFiles().size(), 1u);
    EXPECT_EQ(files_.OpenFiles(), 0);
    ASSERT_FALSE(prompts_.seen.empty());
    EXPECT_EQ(prompts_.seen.back(), Inform(c.reported));
  }
}
// The table holds the directory of the image picked last; with any other
// path in the field the checks are reported but nothing is copied or written.
TEST_F(AddFileTest, TypedImagePathWritesNothing) {
  const std::string other = scratch_.File("other.d64");
  imageBuilder_.WriteTo(other);
  struct Case {
    const char* title;
    std::string imagePath, picked;
  } cases[] = {
      {"typed after a pick", other, ImagePath()},
      {"typed before any pick", ImagePath(), ""},
      {"field emptied before any pick", "", ""},
  };
  testing_support::WriteWholeFile(SourcePath("NEW.DAT"), testing_support::PatternBytes(10, 1));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto request = Request("NEW.DAT", true);
    request.ImagePath = c.imagePath;
    request.PickedImagePath = c.picked;
    prompts_.seen.clear();

    Run(request, Table({}));

    EXPECT_EQ(prompts_.seen, Sequence({kNotUsed, Inform("NEW.DAT has 1 alloc units.\r\nRest (in 1024'er steps):1014"),
                                       Warn(transfer::kNotThePickedImageMessage), kFirstIs2, kPlaceOf2}));
    EXPECT_EQ(ImageNow(), ImageBefore());
    EXPECT_EQ(testing_support::ReadWholeFile(other), ImageBefore());
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(files_.OpenFiles(), 0);
  }
}

TEST_F(AddFileTest, MissingSourceIsAFileError) {
  EXPECT_THROW(Run(Request("GONE.TXT", true), Table({})), platform::FileError);
  EXPECT_EQ(prompts_.seen, Sequence({kNotUsed}));
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(ImageNow(), ImageBefore());
}

// The copy's name has been shown by the time the image is opened: it stays.
TEST_F(AddFileTest, UnopenableImageIsAFileErrorAndNeverCreated) {
  const std::string missing = scratch_.File("missing.d64");
  const std::string folder = scratch_.File("folder.d64");
  std::filesystem::create_directory(folder);
  testing_support::WriteWholeFile(SourcePath("NEW.DAT"), testing_support::PatternBytes(10, 1));
  struct Case {
    const char* title;
    std::string image;
    bool markedReadOnly;
  } cases[] = {
      {"no such image", missing, false},
      {"a folder", folder, false},
      {"marked read-only", ImagePath(), true},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    for (const auto& old : TempFiles()) std::filesystem::remove(old);
    files_.Heal();
    if (c.markedReadOnly) {
      // The marking itself cannot stop the superuser, so the host's refusal is played.
      files_.FailWhere(
          FileOp::Open,
          [&](const std::string& path, platform::OpenMode mode) {
            return path == c.image && mode != platform::OpenMode::ReadOnly;
          },
          EACCES);
    }
    auto request = Request("NEW.DAT", true);
    request.ImagePath = request.PickedImagePath = c.image;
    prompts_.seen.clear();

    EXPECT_THROW(Run(request, Table({})), platform::FileError);

    ASSERT_EQ(TempFiles().size(), 1u);
    ASSERT_FALSE(prompts_.seen.empty());
    EXPECT_EQ(prompts_.seen.back(), kPlaceOf2);
    EXPECT_EQ(files_.OpenFiles(), 0);
    EXPECT_EQ(ImageNow(), ImageBefore());
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// The same with the real marking, where the tests do not run as the superuser.
TEST_F(AddFileTest, ImageMarkedReadOnlyOnTheHostIsAFileError) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser opens read-only files for writing";
  ::chmod(ImagePath().c_str(), 0444);
  testing_support::WriteWholeFile(SourcePath("NEW.DAT"), testing_support::PatternBytes(10, 1));
  EXPECT_THROW(Run(Request("NEW.DAT", true), Table({})), platform::FileError);
  EXPECT_EQ(ImageNow(), ImageBefore());
  ::chmod(ImagePath().c_str(), 0644);
}

// A failure part-way closes every file; the copy is removed unless its name
// has been shown, and the image is written only by a command that gets there.
TEST_F(AddFileTest, FailuresCloseFilesAndRemoveAnUnreportedCopy) {
  const auto anything = [](const std::string&, platform::OpenMode) { return true; };
  const auto isTemp = [this](const std::string& path, platform::OpenMode) { return path.rfind(TempFolder(), 0) == 0; };
  const auto isSource = [this](const std::string& path, platform::OpenMode) { return path == SourcePath("NEW.DAT"); };
  const auto isImage = [this](const std::string& path, platform::OpenMode) { return path == ImagePath(); };
  struct Case {
    const char* title;
    FileOp op;
    FaultyFileSystem::Picker picks;
    int errnum;
    bool copyShown;
  } cases[] = {
      {"no temporary name", FileOp::MakeTempFile, anything, ENOSPC, false},
      {"copy cannot be created", FileOp::Open, isTemp, EACCES, false},
      {"source read fails", FileOp::Read, isSource, EIO, false},
      {"copy write fails", FileOp::Write, isTemp, ENOSPC, false},
      {"copy close fails", FileOp::Close, isTemp, EIO, false},
      {"source close fails", FileOp::Close, isSource, EIO, false},
      {"image write fails", FileOp::Write, isImage, EIO, true},
      {"image close fails", FileOp::Close, isImage, EIO, true},
  };
  testing_support::WriteWholeFile(SourcePath("NEW.DAT"), testing_support::PatternBytes(3000, 2));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    imageBuilder_.WriteTo(ImagePath());
    for (const auto& old : TempFiles()) std::filesystem::remove(old);
    files_.FailWhere(c.op, c.picks, c.errnum);
    prompts_.seen.clear();

    EXPECT_THROW(Run(Request("NEW.DAT", true), Table({})), platform::FileError);

    EXPECT_EQ(files_.OpenFiles(), 0);
    EXPECT_EQ(TempFiles().size(), c.copyShown ? 1u : 0u);
    ASSERT_GE(prompts_.seen.size(), 2u);
    if (c.copyShown) {
      EXPECT_EQ(prompts_.seen[2].text.rfind("Temporary file \"", 0), 0u);
    } else {
      EXPECT_EQ(prompts_.seen.size(), 2u);  // nothing after the units and the rest
      EXPECT_EQ(ImageNow(), ImageBefore());
    }
  }
}

// With the image as it was listed given, the write takes the image lock and
// goes through the file it locked. The image then differs from the listed
// one only in the unit written, outside its directory, and is still the
// listed one: a second write is made as the first was.
TEST_F(AddFileTest, AListedImageIsWrittenUnderItsLockAndStaysListed) {
  c64reader::ListedImage listed = Listed();
  const Bytes first = testing_support::PatternBytes(1500, 11);
  const Bytes second = testing_support::PatternBytes(1500, 12);

  for (const Bytes* source : {&first, &second}) {
    const int round = source == &first ? 1 : 2;
    SCOPED_TRACE(round);
    testing_support::WriteWholeFile(SourcePath("NEW.DAT"), *source);
    auto request = Request("NEW.DAT", true);
    request.Listed = &listed;
    prompts_.seen.clear();

    Run(request, Table({}));

    EXPECT_EQ(files_.Calls(FileOp::OpenForChange), round);
    ASSERT_FALSE(prompts_.seen.empty());
    EXPECT_EQ(prompts_.seen.back(), kToDo);
    Bytes image = ImageBefore();
    std::copy(source->begin(), source->begin() + 1024, image.begin() + 12800);
    EXPECT_EQ(ImageNow(), image);
    EXPECT_EQ(listed.File, host_.Open(ImagePath(), platform::OpenMode::ReadOnly)->Identity());
    EXPECT_EQ(files_.OpenFiles(), 0);
  }
}

// An image that changed since it was listed is warned of before the padded
// copy is made, and nothing follows: no copy, no unit reported, no lock
// taken, no byte written. Without the tick nothing is checked, and the
// reports are those of the listing.
TEST_F(AddFileTest, AListedImageThatChangedIsWarnedOfBeforeTheCopy) {
  testing_support::WriteWholeFile(SourcePath("NEW.DAT"), testing_support::PatternBytes(1500, 13));
  c64reader::ListedImage listed = Listed();
  std::filesystem::last_write_time(ImagePath(),
                                   std::filesystem::last_write_time(ImagePath()) + std::chrono::seconds(1));
  const Prompt units = Inform("NEW.DAT has 2 alloc units.\r\nRest (in 1024'er steps):548");

  for (const bool write : {true, false}) {
    SCOPED_TRACE(write ? "ticked" : "not ticked");
    auto request = Request("NEW.DAT", write);
    request.Listed = &listed;
    prompts_.seen.clear();

    Run(request, Table({}));

    EXPECT_EQ(prompts_.seen,
              write ? Sequence({kNotUsed, units, Warn(transfer::ImageChangedBeforeWriteMessage(ImagePath()))})
                    : Sequence({kNotUsed, units, kFirstIs2, kPlaceOf2}));
    EXPECT_EQ(ImageNow(), ImageBefore());
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(files_.Calls(FileOp::OpenForChange), 0);
    EXPECT_EQ(files_.OpenFiles(), 0);
  }
}

// A lock that cannot be taken, or a locked image whose state cannot be had,
// ends the command with the host's error; the copy, named by then, stays,
// and no byte of the image is written.
TEST_F(AddFileTest, AFailingLockOrCheckUnderItWritesNothing) {
  const struct Case {
    const char* title;
    FileOp op;
    int nth;
  } cases[] = {
      {"the lock", FileOp::OpenForChange, 1},
      {"the locked image's state", FileOp::Identity, 2},  // the first is the check before the copy
  };
  testing_support::WriteWholeFile(SourcePath("NEW.DAT"), testing_support::PatternBytes(1500, 14));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    for (const auto& old : TempFiles()) std::filesystem::remove(old);
    c64reader::ListedImage listed = Listed();
    FaultyFileSystem files(host_);
    files.FailAt(c.op, c.nth);
    auto request = Request("NEW.DAT", true);
    request.Listed = &listed;
    prompts_.seen.clear();

    EXPECT_THROW(transfer::AddFile(request, Table({}), {offsets_, buffer_, files, prompts_}), platform::FileError);

    EXPECT_TRUE(files.Failed());
    ASSERT_FALSE(prompts_.seen.empty());
    EXPECT_EQ(prompts_.seen.back(), kPlaceOf2);
    EXPECT_EQ(TempFiles().size(), 1u);
    EXPECT_EQ(ImageNow(), ImageBefore());
    EXPECT_EQ(files.OpenFiles(), 0);
  }
}

}  // namespace
