// Extraction after its confirmation: which bytes of the image land in the
// target file and in which order, what becomes of bytes the image does not
// hold, which listed names are refused, and what a failure part-way leaves
// behind. Directories are read from built images by the real reader, so
// each case runs from the disk's bytes to the host file.
#include "transfer/Extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CpmOracle.h"
#include "FaultyFileSystem.h"
#include "ImageBuilder.h"
#include "RecordingPrompts.h"
#include "ScopedTempFolder.h"
#include "c64reader/DirReader.h"
#include "c64reader/DirTable.h"
#include "c64reader/Geometry.h"
#include "platform/PosixFileSystem.h"

namespace {

using testing_support::Entry;
using testing_support::FaultyFileSystem;
using testing_support::FileOp;
using testing_support::ImageBuilder;
using testing_support::Inform;
using testing_support::Prompt;
using Bytes = std::vector<std::uint8_t>;

// What every data unit of the test images holds: bytes that differ from
// unit to unit and from 0, so that a unit read from the wrong place, in the
// wrong order or not at all shows in the result.
Bytes UnitContent(int unit) { return testing_support::PatternBytes(1024, 500 + static_cast<std::uint32_t>(unit)); }

// A 35-track image with an empty directory whose units 2 to 135 hold
// UnitContent. The units are placed through the flat-image converter of the
// cpmtools oracle (unit u at 8704 + 1024 u of the flat image), not through
// the geometry under test.
ImageBuilder FilledImage() {
  Bytes flat(testing_support::kFlatSize, 0xE5);
  for (int unit = 2; unit <= 135; ++unit) {
    const Bytes content = UnitContent(unit);
    std::copy(content.begin(), content.end(), flat.begin() + 8704 + 1024 * unit);
  }
  ImageBuilder builder;
  builder.Bytes() = testing_support::FlatToD64(flat);
  return builder;
}

// One run of expected bytes in the target file.
struct Piece {
  enum class Kind { Unit, Zeros, ImageBytes };
  Kind kind;
  int value;  // the unit, or the image address
  int count;
  int from = 0;  // first byte within the unit
};
Piece U(int unit, int count = 1024, int from = 0) { return {Piece::Kind::Unit, unit, count, from}; }
Piece Units(int unit) { return U(unit); }
Piece Zeros(int count) { return {Piece::Kind::Zeros, 0, count}; }
Piece At(int address, int count) { return {Piece::Kind::ImageBytes, address, count}; }

Bytes Expected(const std::vector<Piece>& pieces, const Bytes& image) {
  Bytes out;
  for (const Piece& piece : pieces) {
    switch (piece.kind) {
      case Piece::Kind::Unit: {
        const Bytes content = UnitContent(piece.value);
        out.insert(out.end(), content.begin() + piece.from, content.begin() + piece.from + piece.count);
        break;
      }
      case Piece::Kind::Zeros: out.insert(out.end(), static_cast<std::size_t>(piece.count), 0); break;
      case Piece::Kind::ImageBytes:
        out.insert(out.end(), image.begin() + piece.value, image.begin() + piece.value + piece.count);
        break;
    }
  }
  return out;
}

std::vector<std::uint8_t> UnitRange(int first, int last) {
  std::vector<std::uint8_t> units;
  for (int u = first; u <= last; ++u) units.push_back(static_cast<std::uint8_t>(u));
  return units;
}

std::vector<Piece> WholeUnits(int first, int last) {
  std::vector<Piece> pieces;
  for (int u = first; u <= last; ++u) pieces.push_back(Units(u));
  return pieces;
}

std::vector<Piece> Concat(std::vector<Piece> a, const std::vector<Piece>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A scratch folder with the image's folder, the target folder and a folder
// that stands in for the system's temporary folder (TMPDIR points there).
class ExtractTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const auto& folder : {ImageFolder(), TargetFolder()}) std::filesystem::create_directory(folder);
    c64reader::FillTrackOffsets(offsets_);
  }

  std::string ImageFolder() const { return scratch_.File("images"); }
  std::string TargetFolder() const { return scratch_.File("target"); }
  std::string TempFolder() const { return scratch_.File("tmp"); }
  std::string ImagePath() const { return ImageFolder() + "/disk.d64"; }
  std::string TargetPath(const std::string& name) const { return TargetFolder() + "/" + name; }

  // Writes the image and reads its directory with the real reader, which
  // keeps what it saw of the image in listed_.
  void Pick(const ImageBuilder& builder) {
    builder.WriteTo(ImagePath());
    platform::PosixFileSystem files;
    testing_support::RecordingPrompts readerPrompts;
    c64reader::ReadDirectory(
        {ImagePath(), 2, 8}, table_, files, readerPrompts, [] {}, &listed_);
    ASSERT_TRUE(readerPrompts.seen.empty());
  }

  // The slot of the first extent of `name` as the reader filled it.
  int SlotOf(const std::string& diskName) const {
    for (int slot = 0; slot < table_.EntryCount; ++slot) {
      if (table_.DirName[slot] == diskName && table_.DirExtent[slot] == 0) return slot;
    }
    ADD_FAILURE() << "no first extent named " << diskName;
    return -1;
  }

  // Runs the command on the real host, counting open files; the buffer
  // holds leftovers from before, as it would in the program. With `listed`
  // the command checks the image as the window has it do.
  void Extract(int slot, platform::FileSystem& files, const c64reader::ListedImage* listed = nullptr) {
    buffer_.fill(0xCC);
    transfer::ExtractRequest request;
    request.ImagePath = ImagePath();
    request.ReservedTracks = 2;
    request.TargetFolder = TargetFolder();
    request.Listed = listed;
    transfer::ExtractEntry(slot, request, table_, {offsets_, buffer_, files, prompts_});
  }
  void Extract(int slot) { Extract(slot, counted_); }

  static std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  testing_support::ScratchDir scratch_;
  c64reader::TrackOffsetTable offsets_{};
  c64reader::DirTable table_;
  c64reader::ListedImage listed_;
  transfer::TransferBufferType buffer_{};
  platform::PosixFileSystem host_;
  FaultyFileSystem counted_{host_};  // never told to fail
  testing_support::RecordingPrompts prompts_;
  // Last, so that what the members above make at construction stays out of it.
  testing_support::ScopedTempFolder tempFolder_{TempFolder()};
};

struct ExtractCase {
  const char* title;
  std::vector<Entry> entries;  // directory entries 0, 1, ...
  std::string diskName;        // the listed name of the file to extract
  std::string hostName;        // the name it gets on the host
  std::size_t size;            // the target's length
  std::vector<Piece> expected;
  std::size_t imageSize = testing_support::kD64Size35;  // shorter: cut; longer: pattern bytes added
};

TEST_F(ExtractTest, WritesTheRecordTotalOfTheGatheredUnits) {
  const ExtractCase cases[] = {
      {"one extent: 3 records of one unit", {{0, "READ", "ME", 0, 3, {2}}}, "READ.ME", "READ.ME", 384, {U(2, 384)}},
      {"three extents, taken in extent order whatever the directory order",
       {{0, "BIG", "DAT", 2, 40, UnitRange(34, 38)},
        {0, "OTHER", "COM", 0, 8, {40}},
        {0, "BIG", "DAT", 0, 128, UnitRange(2, 17)},
        {0, "BIG", "DAT", 1, 128, UnitRange(18, 33)}},
       "BIG.DAT",
       "BIG.DAT",
       37888,
       WholeUnits(2, 38)},
      {"100 records in 13 units, then 10 records in 2 units",
       {{0, "F", "BIN", 0, 100, UnitRange(2, 14)}, {0, "F", "BIN", 1, 10, {15, 16}}},
       "F.BIN",
       "F.BIN",
       14080,
       Concat(WholeUnits(2, 14), {U(15, 768)})},
      {"extent 1 missing: extent 2 is never searched for",
       {{0, "GAP", "", 0, 128, UnitRange(2, 17)}, {0, "GAP", "", 2, 8, {20}}},
       "GAP.",
       "GAP.",
       16384,
       WholeUnits(2, 17)},
      {"more records than the units hold: the rest is zeros",
       {{0, "LONG", "TXT", 0, 16, {2}}},
       "LONG.TXT",
       "LONG.TXT",
       2048,
       {U(2), Zeros(1024)}},
      {"no records and no units: an empty file", {{0, "EMPTY", "", 0, 0, {}}}, "EMPTY.", "EMPTY.", 0, {}},
      {"unit numbers of 0 are skipped",
       {{0, "HOLES", "", 0, 16, {0, 5, 0, 0, 7}}},
       "HOLES.",
       "HOLES.",
       2048,
       {U(5), U(7)}},
      {"units starting at sectors 16 and 15 continue on the next track",
       {{0, "SPLIT", "", 0, 16, {4, 8}}},
       "SPLIT.",
       "SPLIT.",
       2048,
       {U(4), U(8)}},
      {"unit 63 starts at sector 14 of track 17 and continues on track 19",
       {{0, "JUMP", "", 0, 16, {63, 64}}},
       "JUMP.",
       "JUMP.",
       2048,
       {U(63), U(64)}},
      {"an image cut inside unit 2: the missing bytes are zeros",
       {{0, "CUT", "", 0, 16, {2, 3}}},
       "CUT.",
       "CUT.",
       2048,
       {U(2, 300), Zeros(724 + 1024)},
       12800 + 300},
      {"an image cut between the two parts of unit 63",
       {{0, "CUT", "", 0, 8, {63}}},
       "CUT.",
       "CUT.",
       1024,
       {U(63, 768), Zeros(256)},
       92000},
      // The image runs on past track 40 with bytes of its own; pieces the
      // track table does not reach must still read as zeros.
      {"unit 157 ends past track 40, units 200 and 255 lie wholly beyond it",
       {{0, "FAR", "", 0, 32, {157, 200, 255, 2}}},
       "FAR.",
       "FAR.",
       4096,
       {At(192256 + 16 * 256, 256), Zeros(768 + 1024 + 1024), U(2)},
       320000},
      {"disk characters from 0x80 on become their code page 1252 letters",
       {{0,
         "\x80\xC4"
         "B",
         "TXT",
         0,
         1,
         {2}}},
       "\x80\xC4"
       "B.TXT",
       "\xE2\x82\xAC\xC3\x84"
       "B.TXT",
       128,
       {U(2, 128)}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::filesystem::remove_all(TargetFolder());
    std::filesystem::create_directory(TargetFolder());
    ImageBuilder builder = FilledImage();
    if (c.imageSize < builder.Bytes().size()) {
      builder.Truncate(c.imageSize);
    } else if (c.imageSize > builder.Bytes().size()) {
      const Bytes more = testing_support::PatternBytes(c.imageSize - builder.Bytes().size(), 77);
      builder.Bytes().insert(builder.Bytes().end(), more.begin(), more.end());
    }
    for (std::size_t i = 0; i < c.entries.size(); ++i) builder.SetEntry(static_cast<int>(i), c.entries[i]);
    Pick(builder);
    const int slot = SlotOf(c.diskName);
    prompts_.seen.clear();

    Extract(slot);

    EXPECT_EQ(FilesIn(TargetFolder()), std::set<std::string>{c.hostName});
    const Bytes written = testing_support::ReadWholeFile(TargetPath(c.hostName));
    const Bytes expected = Expected(c.expected, builder.Bytes());
    ASSERT_EQ(expected.size(), c.size) << "the case's pieces do not add up";
    EXPECT_EQ(written.size(), c.size);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(prompts_.seen, std::vector<Prompt>{Inform("File " + c.hostName + " written.")});
    EXPECT_TRUE(FilesIn(TempFolder()).empty());
    EXPECT_EQ(counted_.OpenFiles(), 0);
    EXPECT_EQ(testing_support::ReadWholeFile(ImagePath()), builder.Bytes());
  }
}

// Slots that hold no file do nothing at all.
TEST_F(ExtractTest, EmptyOrOutOfRangeSlotDoesNothing) {
  ImageBuilder builder = FilledImage();
  builder.SetEntry(0, {0, "A", "", 0, 3, {2}});
  Pick(builder);
  for (const int slot : {1, 63, 64, -1}) {
    SCOPED_TRACE(slot);
    Extract(slot);
    EXPECT_TRUE(FilesIn(TargetFolder()).empty());
    EXPECT_TRUE(FilesIn(TempFolder()).empty());
    EXPECT_TRUE(prompts_.seen.empty());
    EXPECT_EQ(counted_.Calls(FileOp::Open) + counted_.Calls(FileOp::MakeTempFile), 0);
  }
}

// An existing file of the name is replaced, not written over in place: no
// byte of a longer old file survives past the new end.
TEST_F(ExtractTest, ExistingTargetIsReplacedWhole) {
  ImageBuilder builder = FilledImage();
  builder.SetEntry(0, {0, "READ", "ME", 0, 3, {2}});
  Pick(builder);
  testing_support::WriteWholeFile(TargetPath("READ.ME"), Bytes(5000, 0x77));

  Extract(SlotOf("READ.ME"));

  EXPECT_EQ(testing_support::ReadWholeFile(TargetPath("READ.ME")), Expected({U(2, 384)}, builder.Bytes()));
  EXPECT_EQ(FilesIn(TargetFolder()), std::set<std::string>{"READ.ME"});
}

// A new target is an ordinary file of the host: readable as a plainly
// created file would be, not kept private like a temporary file.
TEST_F(ExtractTest, NewTargetHasThePermissionsOfACreatedFile) {
  ImageBuilder builder = FilledImage();
  builder.SetEntry(0, {0, "READ", "ME", 0, 3, {2}});
  Pick(builder);
  const mode_t mask = ::umask(022);

  Extract(SlotOf("READ.ME"));

  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(TargetPath("READ.ME").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// A replaced file keeps the permission bits it had, whatever a new file
// would get.
TEST_F(ExtractTest, ReplacedTargetKeepsItsPermissionBits) {
  ImageBuilder builder = FilledImage();
  builder.SetEntry(0, {0, "READ", "ME", 0, 3, {2}});
  Pick(builder);
  for (const std::uint32_t bits : {0600u, 0640u, 0755u, 0604u}) {
    SCOPED_TRACE(bits);
    testing_support::WriteWholeFile(TargetPath("READ.ME"), Bytes(50, 0x77));
    std::filesystem::permissions(TargetPath("READ.ME"), std::filesystem::perms(bits));

    Extract(SlotOf("READ.ME"));

    EXPECT_EQ(testing_support::ReadWholeFile(TargetPath("READ.ME")), Expected({U(2, 384)}, builder.Bytes()));
    EXPECT_EQ(std::filesystem::status(TargetPath("READ.ME")).permissions(), std::filesystem::perms(bits));
    EXPECT_EQ(FilesIn(TargetFolder()), std::set<std::string>{"READ.ME"});
  }
}

// A file the user may not write is not replaced behind the user's back: the
// command stops with the error a create of it gives, before it reads the
// image or makes any file. The superuser may write any file, so for it the
// host's refusal is played.
TEST_F(ExtractTest, UnwritableTargetIsRefusedLikeAFailedCreate) {
  ImageBuilder builder = FilledImage();
  builder.SetEntry(0, {0, "READ", "ME", 0, 3, {2}});
  Pick(builder);
  const std::string target = TargetPath("READ.ME");
  testing_support::WriteWholeFile(target, Bytes(50, 0x77));
  std::filesystem::permissions(target, std::filesystem::perms(0444));
  FaultyFileSystem files(host_);
  if (::geteuid() == 0) {
    files.FailWhere(
        FileOp::PrepareReplace, [&](const std::string& path, platform::OpenMode) { return path == target; }, EACCES);
  }

  try {
    Extract(SlotOf("READ.ME"), files);
    ADD_FAILURE() << "no FileError";
  } catch (const platform::FileError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot create \"" + target + "\": " + std::strerror(EACCES));
  }

  EXPECT_EQ(testing_support::ReadWholeFile(target), Bytes(50, 0x77));
  EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0444));
  EXPECT_EQ(FilesIn(TargetFolder()), std::set<std::string>{"READ.ME"});
  EXPECT_TRUE(FilesIn(TempFolder()).empty());
  EXPECT_EQ(files.Calls(FileOp::Open) + files.Calls(FileOp::MakeTempFile), 0);
  EXPECT_TRUE(prompts_.seen.empty());
}

// A symbolic link of the file's name is replaced by the new file; the file
// it points to is neither written nor looked at.
TEST_F(ExtractTest, SymbolicLinkOfTheNameIsReplacedNotFollowed) {
  ImageBuilder builder = FilledImage();
  builder.SetEntry(0, {0, "READ", "ME", 0, 3, {2}});
  Pick(builder);
  const std::string elsewhere = ImageFolder() + "/elsewhere.txt";
  testing_support::WriteWholeFile(elsewhere, Bytes(50, 0x77));
  std::filesystem::permissions(elsewhere, std::filesystem::perms(0400));
  std::filesystem::create_symlink(elsewhere, TargetPath("READ.ME"));

  Extract(SlotOf("READ.ME"));

  EXPECT_FALSE(std::filesystem::is_symlink(TargetPath("READ.ME")));
  EXPECT_TRUE(std::filesystem::is_regular_file(TargetPath("READ.ME")));
  EXPECT_EQ(testing_support::ReadWholeFile(TargetPath("READ.ME")), Expected({U(2, 384)}, builder.Bytes()));
  EXPECT_EQ(testing_support::ReadWholeFile(elsewhere), Bytes(50, 0x77));
  EXPECT_EQ(std::filesystem::status(elsewhere).permissions(), std::filesystem::perms(0400));
}

// With the folder left at its default the file lands in the current
// working directory, which the open dialogs set.
TEST_F(ExtractTest, DefaultTargetFolderIsTheWorkingDirectory) {
  ImageBuilder builder = FilledImage();
  builder.SetEntry(0, {0, "HERE", "TXT", 0, 2, {3}});
  Pick(builder);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(TargetFolder());

  transfer::ExtractRequest request;
  request.ImagePath = ImagePath();
  EXPECT_NO_THROW(transfer::ExtractEntry(SlotOf("HERE.TXT"), request, table_, {offsets_, buffer_, host_, prompts_}));

  std::filesystem::current_path(before);
  EXPECT_EQ(FilesIn(TargetFolder()), std::set<std::string>{"HERE.TXT"});
  EXPECT_EQ(testing_support::ReadWholeFile(TargetPath("HERE.TXT")), Expected({U(3, 256)}, builder.Bytes()));
}

// A listed name is only ever a file in the target folder. Names the host
// would read as a path or a folder are refused before anything is made,
// even where the path would lead somewhere that exists.
TEST_F(ExtractTest, NamesThatAreNoBareFileNameAreRefused) {
  struct Case {
    const char* title;
    Entry entry;
    std::string listed;
    std::string message;
  } cases[] = {
      {"a folder separator",
       {0, "SUB/X", "TXT", 0, 1, {2}},
       "SUB/X.TXT",
       "Cannot create \"SUB/X.TXT\": the name holds \"/\" and is no bare file name"},
      {"a backslash",
       {0, "SUB\\X", "TXT", 0, 1, {2}},
       "SUB\\X.TXT",
       "Cannot create \"SUB\\X.TXT\": the name holds \"\\\" and is no bare file name"},
      {"a separator in the type",
       {0, "X", "/..", 0, 1, {2}},
       "X./..",
       "Cannot create \"X./..\": the name holds \"/\" and is no bare file name"},
      {"name and type all spaces: \".\"",
       {0, "", "", 0, 1, {2}},
       ".",
       "Cannot create \".\": the name stands for a folder, not a file"},
      {"name \".\" and no type: \"..\"",
       {0, ".", "", 0, 1, {2}},
       "..",
       "Cannot create \"..\": the name stands for a folder, not a file"},
  };
  std::filesystem::create_directory(TargetFolder() + "/SUB");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ImageBuilder builder = FilledImage();
    builder.SetEntry(0, c.entry);
    Pick(builder);
    prompts_.seen.clear();

    try {
      Extract(SlotOf(c.listed));
      ADD_FAILURE() << "no FileError";
    } catch (const platform::FileError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }

    EXPECT_EQ(FilesIn(TargetFolder()), std::set<std::string>{"SUB"});
    EXPECT_TRUE(FilesIn(TargetFolder() + "/SUB").empty());
    EXPECT_EQ(FilesIn(ImageFolder()), std::set<std::string>{"disk.d64"});
    EXPECT_TRUE(FilesIn(TempFolder()).empty());
    EXPECT_TRUE(prompts_.seen.empty());
    EXPECT_EQ(counted_.OpenFiles(), 0);
  }
}

// The path is opened anew by the command: an image gone since it was
// picked is the host's error, and nothing is left behind.
TEST_F(ExtractTest, ImageGoneSincePickingIsTheHostsError) {
  ImageBuilder builder = FilledImage();
  builder.SetEntry(0, {0, "READ", "ME", 0, 3, {2}});
  Pick(builder);
  std::filesystem::remove(ImagePath());
  testing_support::WriteWholeFile(TargetPath("READ.ME"), Bytes(10, 0x77));

  try {
    Extract(SlotOf("READ.ME"));
    ADD_FAILURE() << "no FileError";
  } catch (const platform::FileError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot open \"" + ImagePath() + "\": " + std::strerror(ENOENT));
  }
  EXPECT_EQ(testing_support::ReadWholeFile(TargetPath("READ.ME")), Bytes(10, 0x77));
  EXPECT_EQ(FilesIn(TargetFolder()), std::set<std::string>{"READ.ME"});
  EXPECT_TRUE(FilesIn(TempFolder()).empty());
  EXPECT_TRUE(prompts_.seen.empty());
  EXPECT_EQ(counted_.OpenFiles(), 0);
}

// A folder of the file's name cannot be replaced by a file; it stays, and
// the new content is removed.
TEST_F(ExtractTest, FolderOfTheTargetsNameStays) {
  ImageBuilder builder = FilledImage();
  builder.SetEntry(0, {0, "READ", "ME", 0, 3, {2}});
  Pick(builder);
  std::filesystem::create_directory(TargetPath("READ.ME"));
  testing_support::WriteWholeFile(TargetPath("READ.ME") + "/inside", Bytes(3, 1));

  EXPECT_THROW(Extract(SlotOf("READ.ME")), platform::FileError);

  EXPECT_TRUE(std::filesystem::is_directory(TargetPath("READ.ME")));
  EXPECT_EQ(FilesIn(TargetPath("READ.ME")), std::set<std::string>{"inside"});
  EXPECT_EQ(FilesIn(TargetFolder()), std::set<std::string>{"READ.ME"});
  EXPECT_TRUE(FilesIn(TempFolder()).empty());
  EXPECT_EQ(counted_.OpenFiles(), 0);
}

// Every file operation of the command fails in turn, the first call of its
// kind, then the second, and so on until the command gets through. Each
// failure ends the command with the host's text; an existing file of the
// name keeps its old content, no new file of the name appears, and neither
// folder keeps a temporary or partly written file.
TEST_F(ExtractTest, FailurePartWayLeavesTheOldTargetAndNoLeftovers) {
  ImageBuilder builder = FilledImage();
  // Two extents, a unit in two pieces, and more records than units, so that
  // the gathering and the copy each take many calls of every kind.
  builder.SetEntry(0, {0, "DATA", "BIN", 1, 10, {63}});
  builder.SetEntry(1, {0, "DATA", "BIN", 0, 16, {2, 4}});
  Pick(builder);
  const Bytes content = Expected({U(2), U(4), U(63), Zeros(256)}, builder.Bytes());
  const Bytes old(3000, 0x77);
  const std::string message = std::string(": ") + std::strerror(EIO);

  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "an old file of the name exists" : "no file of the name yet");
    for (const FileOp op : testing_support::kAllFileOps) {
      SCOPED_TRACE(testing_support::FileOpName(op));
      int failures = 0;
      for (int nth = 1;; ++nth) {
        ASSERT_LT(nth, 1000) << "the command never got through";
        std::filesystem::remove_all(TargetFolder());
        std::filesystem::create_directory(TargetFolder());
        if (existing) testing_support::WriteWholeFile(TargetPath("DATA.BIN"), old);
        FaultyFileSystem files(host_);
        files.FailAt(op, nth);
        prompts_.seen.clear();

        bool threw = false;
        try {
          Extract(SlotOf("DATA.BIN"), files);
        } catch (const platform::FileError& error) {
          threw = true;
          const std::string text = error.what();
          EXPECT_TRUE(text.size() > message.size() &&
                      text.compare(text.size() - message.size(), message.size(), message) == 0)
              << "call " << nth << ": " << text;
        }
        EXPECT_EQ(threw, files.Failed()) << "call " << nth;
        EXPECT_TRUE(FilesIn(TempFolder()).empty()) << "call " << nth;
        EXPECT_EQ(files.OpenFiles(), 0) << "call " << nth;
        if (!threw) {
          EXPECT_EQ(testing_support::ReadWholeFile(TargetPath("DATA.BIN")), content);
          EXPECT_EQ(prompts_.seen, std::vector<Prompt>{Inform("File DATA.BIN written.")});
          break;
        }
        ++failures;
        EXPECT_TRUE(prompts_.seen.empty()) << "call " << nth;
        if (existing) {
          EXPECT_EQ(FilesIn(TargetFolder()), std::set<std::string>{"DATA.BIN"}) << "call " << nth;
          EXPECT_EQ(testing_support::ReadWholeFile(TargetPath("DATA.BIN")), old) << "call " << nth;
        } else {
          EXPECT_TRUE(FilesIn(TargetFolder()).empty()) << "call " << nth;
        }
        if (testing::Test::HasFailure()) return;
      }
      // Every kind of call the command cannot do without was made to fail;
      // only a file that is replaced has permissions to keep.
      if (op != FileOp::Size && (existing || op != FileOp::SetPermissions)) {
        EXPECT_GT(failures, 0);
      }
    }
  }
}

// With the image as it was listed given, the image is checked before
// anything is made: one that changed since is only warned of, and an old
// file of the name, the target folder and the temporary folder stay as they
// were. A failing call of the check ends the command as a failing read of
// the image does, also before anything is made.
TEST_F(ExtractTest, AListedImageThatChangedOrCannotBeCheckedMakesNothing) {
  ImageBuilder builder = FilledImage();
  builder.SetEntry(0, {0, "READ", "ME", 0, 3, {2}});
  const struct Case {
    const char* title;
    std::optional<FileOp> failing;  // the first call of it fails; none: the image is changed
  } cases[] = {
      {"changed since the listing", std::nullopt},    {"the image cannot be opened", FileOp::Open},
      {"its state cannot be had", FileOp::Identity},  {"its directory cannot be found", FileOp::Seek},
      {"its directory cannot be read", FileOp::Read},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Pick(builder);
    testing_support::WriteWholeFile(TargetPath("READ.ME"), Bytes(50, 0x77));
    FaultyFileSystem files(host_);
    if (c.failing) {
      files.FailAt(*c.failing, 1);
    } else {
      std::filesystem::last_write_time(ImagePath(),
                                       std::filesystem::last_write_time(ImagePath()) + std::chrono::seconds(1));
    }
    prompts_.seen.clear();

    if (c.failing) {
      EXPECT_THROW(Extract(SlotOf("READ.ME"), files, &listed_), platform::FileError);
      EXPECT_TRUE(prompts_.seen.empty());
    } else {
      Extract(SlotOf("READ.ME"), files, &listed_);
      EXPECT_EQ(prompts_.seen,
                std::vector{testing_support::Warn(transfer::ImageChangedSinceListedMessage(ImagePath()))});
    }

    EXPECT_EQ(testing_support::ReadWholeFile(TargetPath("READ.ME")), Bytes(50, 0x77));
    EXPECT_EQ(FilesIn(TargetFolder()), std::set<std::string>{"READ.ME"});
    EXPECT_TRUE(FilesIn(TempFolder()).empty());
    EXPECT_EQ(files.Calls(FileOp::PrepareReplace) + files.Calls(FileOp::MakeTempFile), 0);
    EXPECT_EQ(files.OpenFiles(), 0);
    EXPECT_EQ(testing_support::ReadWholeFile(ImagePath()), builder.Bytes());
  }
}

// Every unit is read through the handle that was checked: another image
// put at the path once the check has begun is not read from, however many
// extents the file has.
TEST_F(ExtractTest, AListedImageIsReadThroughTheHandleThatWasChecked) {
  ImageBuilder builder = FilledImage();
  builder.SetEntry(0, {0, "DATA", "BIN", 1, 10, {63}});
  builder.SetEntry(1, {0, "DATA", "BIN", 0, 16, {2, 4}});
  Pick(builder);
  ImageBuilder other = builder;
  for (const int unit : {2, 4, 63}) other.FillUnit(unit, 0x99);
  const std::string otherPath = other.WriteTo(ImageFolder() + "/other.d64");
  FaultyFileSystem files(host_);
  // Never failing, the picker stands in for another program that puts a
  // new image at the path just after the check has taken the image's state.
  bool replaced = false;
  files.FailWhere(FileOp::Seek, [&](const std::string& path, platform::OpenMode) {
    if (path == ImagePath() && !replaced) {
      std::filesystem::rename(otherPath, ImagePath());
      replaced = true;
    }
    return false;
  });

  Extract(SlotOf("DATA.BIN"), files, &listed_);

  EXPECT_TRUE(replaced);
  EXPECT_EQ(prompts_.seen, std::vector<Prompt>{Inform("File DATA.BIN written.")});
  EXPECT_EQ(testing_support::ReadWholeFile(TargetPath("DATA.BIN")),
            Expected({U(2), U(4), U(63), Zeros(256)}, builder.Bytes()));
  EXPECT_EQ(files.OpenFiles(), 0);
}

}  // namespace
