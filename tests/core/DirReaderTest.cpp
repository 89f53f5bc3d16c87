// "Pick D64 file" after its dialog: the directory read into the table, the
// joined extents, the listing lines, the counts and the prompts, on small
// images built in code; and what a failing file operation leaves behind.
#include "c64reader/DirReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "FaultyFileSystem.h"
#include "ImageBuilder.h"
#include "ListingLines.h"
#include "RecordingPrompts.h"
#include "StaleTable.h"
#include "c64reader/DirTable.h"
#include "platform/PosixFileSystem.h"

namespace {

using testing_support::FileOp;
using testing_support::ImageBuilder;
using testing_support::Inform;
using testing_support::Prompt;
using UnitList = std::vector<std::uint8_t>;

// Byte position of the directory behind the 2 reserved tracks that ReaderRun::Read asks for by
// default; the truncated images are cut relative to it.
constexpr auto kDirectoryStart = static_cast<std::size_t>(c64reader::DirectoryOffset(2));
// The reader's reports, compared word for word. The first and the last concern the boot sector,
// the second comes once for every directory sector that is short.
const char* const kSectorError = "Sector 0 read error";
const char* const kDirectoryError = "Directory read error";
const char* const kNotCpm = "Probably not an original C64 CP/M diskette !";

// `count` unit numbers from `first` on.
UnitList UnitRange(int first, int count) {
  // Unit numbers are stored as bytes, so the range must end at 255 or below; the highest one used
  // here is 193.
  UnitList units;
  for (int i = 0; i < count; ++i) units.push_back(static_cast<std::uint8_t>(first + i));
  return units;
}

// A directory entry as ImageBuilder writes it; fields left out are 0 or empty.
struct EntrySpec {
  std::uint8_t User = 0;
  std::string Name{};
  std::string Type{};
  std::uint8_t Extent = 0;
  std::uint8_t Records = 0;
  UnitList Units{};
  // The implicit conversion lets a test hand an EntrySpec with named fields straight to
  // ImageBuilder::SetEntry. User 0 by default means an entry in use, not a deleted one.
  operator testing_support::Entry() const { return {User, Name, Type, Extent, Records, Units}; }
};

// The expected state of one filled slot.
struct Slot {
  std::string Name{};  // disk characters
  std::int16_t Extent = 0;
  std::int16_t Base = 0;
  std::int16_t ExtentCount = 0;
  std::int16_t Records = 0;
  std::int32_t Bytes = 0;
  UnitList Blocks{};  // the rest of the 16 are 0
};

// Checks all the per-slot fields, including the unit places past the end of want.Blocks, which
// must be 0. Leftovers of an earlier image in a reused slot therefore show up as failures.
void ExpectSlot(const c64reader::DirTable& table, int slot, const Slot& want) {
  SCOPED_TRACE("slot " + std::to_string(slot));
  EXPECT_EQ(table.DirName[slot], want.Name);
  EXPECT_EQ(table.DirExtent[slot], want.Extent);
  EXPECT_EQ(table.DirBase[slot], want.Base);
  EXPECT_EQ(table.DirExtentCount[slot], want.ExtentCount);
  EXPECT_EQ(table.DirRecords[slot], want.Records);
  EXPECT_EQ(table.DirBytes[slot], want.Bytes);
  for (int j = 0; j < image::kUnitsPerEntry; ++j) {
    const int expected = j < static_cast<int>(want.Blocks.size()) ? want.Blocks[j] : 0;
    EXPECT_EQ(table.DirBlocks[slot][j], expected) << "unit " << j;
  }
}

// A cleared slot is not all zeros: its base is its own index, as for a file that is joined to
// nothing. Slot 5, for example, must have base 5 and everything else 0 or empty.
void ExpectClearedFrom(const c64reader::DirTable& table, int first) {
  for (int slot = first; slot < c64reader::kDirSlots; ++slot)
    ExpectSlot(table, slot, Slot{.Base = static_cast<std::int16_t>(slot)});
}

// Used where a read must end without touching the table: the slots and the three counts have to
// match the copy taken before the call.
void ExpectSameTable(const c64reader::DirTable& got, const c64reader::DirTable& want) {
  for (int slot = 0; slot < c64reader::kDirSlots; ++slot) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    EXPECT_EQ(got.DirName[slot], want.DirName[slot]);
    EXPECT_EQ(got.DirExtent[slot], want.DirExtent[slot]);
    EXPECT_EQ(got.DirBase[slot], want.DirBase[slot]);
    EXPECT_EQ(got.DirExtentCount[slot], want.DirExtentCount[slot]);
    EXPECT_EQ(got.DirRecords[slot], want.DirRecords[slot]);
    EXPECT_EQ(got.DirBytes[slot], want.DirBytes[slot]);
    EXPECT_EQ(got.DirBlocks[slot], want.DirBlocks[slot]);
  }
  EXPECT_EQ(got.UsedAUs, want.UsedAUs);
  EXPECT_EQ(got.FreeAUs, want.FreeAUs);
  EXPECT_EQ(got.EntryCount, want.EntryCount);
}

// One run of the reader on an image written to a scratch folder.
struct ReaderRun {
  testing_support::ScratchDir scratch;
  platform::PosixFileSystem host;
  testing_support::RecordingPrompts prompts;
  c64reader::DirTable table = testing_support::StaleTable();
  // The callback passed to ReadDirectory counts its calls here and notes how many prompts had been
  // shown by then. That number fixes the order of reports and emptying, and is only meaningful if
  // there was a single call.
  int emptied = 0;
  std::size_t promptsBeforeEmptying = 0;

  // Takes the file system as a parameter so that a test can put a FaultyFileSystem in front of the
  // real one; a FileError passes through to the caller.
  std::vector<std::string> Read(const std::string& path, platform::FileSystem& files, std::int32_t reservedTracks = 2,
                                std::int32_t entriesPerSector = 8) {
    c64reader::DirectoryRequest request;
    request.ImagePath = path;
    request.ReservedTracks = reservedTracks;
    request.EntriesPerSector = entriesPerSector;
    return testing_support::ListingLines(c64reader::ReadDirectory(request, table, files, prompts, [this] {
      ++emptied;
      promptsBeforeEmptying = prompts.seen.size();
    }));
  }
  // The usual way in: writes the image to the run's own scratch folder and reads it back through
  // the real file system.
  std::vector<std::string> Read(const ImageBuilder& image, std::int32_t reservedTracks = 2,
                                std::int32_t entriesPerSector = 8) {
    return Read(image.WriteTo(scratch.File("disk.d64")), host, reservedTracks, entriesPerSector);
  }
};

std::vector<Prompt> Informs(std::vector<std::string> texts) {
  std::vector<Prompt> prompts;
  for (auto& text : texts) prompts.push_back(Inform(std::move(text)));
  return prompts;
}

std::vector<std::string> Repeat(const std::string& text, int count) { return std::vector<std::string>(count, text); }

// The widths are minimums, not limits: a name takes at least 14 columns and a byte count at least
// 6, so a seven-digit count moves the rest of the line one column to the right instead of being
// cut.
std::string FileLine(const std::string& name, int bytes, int records) {
  char line[80];
  std::snprintf(line, sizeof line, "%-14s%6d Bytes %3d Records", name.c_str(), bytes, records);
  return line;
}

// With a one-digit extent the record count lines up with that of FileLine: 1 + 12 + 3 + 10 + 1 =
// 27 columns stand before it, as do 14 + 6 + 7 there. An extent of 10 or more shifts it by one.
std::string ExtentLine(const std::string& name, int extent, int records) {
  char line[80];
  std::snprintf(line, sizeof line, "*%-12s   (Extend %d) %3d Records", name.c_str(), extent, records);
  return line;
}

// One image and everything the reader must make of it. Lines and Slots run in parallel, in
// directory order with unused entries left out, and Informs holds the expected reports in the
// order they appear.
struct ReaderCase {
  const char* Title;
  std::function<void(ImageBuilder&)> Build;
  std::vector<std::string> Lines;  // UTF-8, as the listing shows them
  std::vector<Slot> Slots;         // the filled slots; EntryCount is their number
  std::int32_t UsedAUs = 0;
  std::int32_t FreeAUs = 0;
  std::vector<std::string> Informs;
};

std::vector<ReaderCase> ReaderCases() {
  std::vector<ReaderCase> cases;

  cases.push_back({"a fresh diskette", [](ImageBuilder&) {}, {}, {}, 0, 134, {}});

  cases.push_back({
      "names, user areas and deleted entries",
      [](ImageBuilder& image) {
        image.SetEntry(0, EntrySpec{.Name = "ABCD", .Type = "TXT", .Records = 8, .Units = {2}});
        image.SetEntry(1, EntrySpec{.Name = "AB", .Type = "C", .Records = 1, .Units = {3}});
        // User 0xE5 marks a deleted entry. It gets no slot, so the entry after it moves up to slot
        // 2, and its units 40 and 41 are not counted as used.
        image.SetEntry(2, EntrySpec{.User = 0xE5, .Name = "GONE", .Type = "TXT", .Records = 8, .Units = {40, 41}});
        // A blank name and type still make a listed entry, shown as a lone dot.
        image.SetEntry(3, EntrySpec{.Name = "", .Type = "", .Records = 0});
        // The byte count comes from the record count alone: 255 x 128 = 32640, although the 16
        // units listed hold just 16384 bytes.
        image.SetEntry(4, EntrySpec{.Name = "ABCDEFGH", .Type = "TXT", .Records = 255, .Units = UnitRange(4, 16)});
        image.SetEntry(20, EntrySpec{.User = 31, .Name = "U31", .Type = "X", .Records = 2, .Units = {20}});
        // Spaces are dropped wherever they stand, so this becomes "AB.Z". Zeros among the units do
        // not end the list: 21 and 22 both count, which brings the total to 1 + 1 + 0 + 16 + 1 + 2
        // = 21.
        image.SetEntry(63, EntrySpec{.User = 3, .Name = "A B", .Type = " Z", .Records = 3, .Units = {0, 21, 0, 22}});
      },
      {
          "ABCD.TXT        1024 Bytes   8 Records",
          "AB.C             128 Bytes   1 Records",
          ".                  0 Bytes   0 Records",
          "ABCDEFGH.TXT   32640 Bytes 255 Records",
          "U31.X            256 Bytes   2 Records",
          "AB.Z             384 Bytes   3 Records",
      },
      {
          {.Name = "ABCD.TXT", .Base = 0, .Records = 8, .Bytes = 1024, .Blocks = {2}},
          {.Name = "AB.C", .Base = 1, .Records = 1, .Bytes = 128, .Blocks = {3}},
          {.Name = ".", .Base = 2},
          {.Name = "ABCDEFGH.TXT", .Base = 3, .Records = 255, .Bytes = 32640, .Blocks = UnitRange(4, 16)},
          {.Name = "U31.X", .Base = 4, .Records = 2, .Bytes = 256, .Blocks = {20}},
          {.Name = "AB.Z", .Base = 5, .Records = 3, .Bytes = 384, .Blocks = {0, 21, 0, 22}},
      },
      21,
      113,
      {},
  });

  // Names are 8-bit disk characters: the listing pads them by disk
  // characters and shows bytes from 0x80 on through code page 1252.
  cases.push_back({
      "control characters and bytes from 0x80 on",
      [](ImageBuilder& image) {
        // The explicit length 4 is needed because the name starts with a zero byte, which would
        // end a plain C string. The literal is split because the B would otherwise be read as
        // another hex digit of \x1F.
        image.SetEntry(0, EntrySpec{.Name = std::string("\0A\x1F"
                                                        "B",
                                                        4),
                                    .Type = "\xD4\xD8T",
                                    .Records = 2,
                                    .Units = {2}});
        // Code page 1252 assigns nothing to 0x81 and 0x8D, and these come out as U+0081 and
        // U+008D. The name has 7 disk characters but more UTF-8 bytes; padding to 14 must count
        // the former, giving 7 spaces before the six-column byte count.
        image.SetEntry(1, EntrySpec{.Name = "\x80\x81\x9F\x8D", .Type = "\xA0\xFF", .Records = 1, .Units = {3}});
        // Control characters up to 0x1F each turn into a question mark.
        image.SetEntry(
            2,
            EntrySpec{.Name = "\x01\x02\x03\x04\x05\x06\x07\x08", .Type = "\x1D\x1E\x1F", .Records = 1, .Units = {4}});
        // 0x7F lies above the range that is replaced and passes through unchanged.
        image.SetEntry(3, EntrySpec{.Name = "A\x7F", .Type = "~", .Records = 1, .Units = {5}});
      },
      {
          "?A?B.\xC3\x94\xC3\x98T         256 Bytes   2 Records",
          "\xE2\x82\xAC\xC2\x81\xC5\xB8\xC2\x8D.\xC2\xA0\xC3\xBF"
          "          128 Bytes   1 Records",
          "????????.???     128 Bytes   1 Records",
          "A\x7F.~             128 Bytes   1 Records",
      },
      {
          {.Name = "?A?B.\xD4\xD8T", .Base = 0, .Records = 2, .Bytes = 256, .Blocks = {2}},
          {.Name = "\x80\x81\x9F\x8D.\xA0\xFF", .Base = 1, .Records = 1, .Bytes = 128, .Blocks = {3}},
          {.Name = "????????.???", .Base = 2, .Records = 1, .Bytes = 128, .Blocks = {4}},
          {.Name = "A\x7F.~", .Base = 3, .Records = 1, .Bytes = 128, .Blocks = {5}},
      },
      4,
      130,
      {},
  });

  cases.push_back({
      "a file of three extents",
      [](ImageBuilder& image) {
        image.SetEntry(0,
                       EntrySpec{.Name = "BIG", .Type = "DAT", .Extent = 0, .Records = 128, .Units = UnitRange(2, 16)});
        image.SetEntry(
            1, EntrySpec{.Name = "BIG", .Type = "DAT", .Extent = 1, .Records = 128, .Units = UnitRange(18, 16)});
        // The first extent carries the bytes of all three: (128 + 128 + 40) x 128 = 37888, while
        // the other two end with 0 bytes and base 0.
        image.SetEntry(2,
                       EntrySpec{.Name = "BIG", .Type = "DAT", .Extent = 2, .Records = 40, .Units = UnitRange(34, 5)});
        image.SetEntry(3, EntrySpec{.Name = "SMALL", .Type = "COM", .Records = 3, .Units = {39}});
      },
      {
          "BIG.DAT        37888 Bytes 128 Records",
          "*BIG.DAT        (Extend 1) 128 Records",
          "*BIG.DAT        (Extend 2)  40 Records",
          "SMALL.COM        384 Bytes   3 Records",
      },
      {
          {.Name = "BIG.DAT", .Base = 0, .ExtentCount = 2, .Records = 128, .Bytes = 37888, .Blocks = UnitRange(2, 16)},
          {.Name = "BIG.DAT", .Extent = 1, .Base = 0, .Records = 128, .Bytes = 0, .Blocks = UnitRange(18, 16)},
          {.Name = "BIG.DAT", .Extent = 2, .Base = 0, .Records = 40, .Bytes = 0, .Blocks = UnitRange(34, 5)},
          {.Name = "SMALL.COM", .Base = 3, .Records = 3, .Bytes = 384, .Blocks = {39}},
      },
      38,
      96,
      {},
  });

  cases.push_back({
      "extents before their first extent, and one whose first extent is missing",
      [](ImageBuilder& image) {
        // The last extent comes first here, and its base must become 2, a slot filled only later.
        // Joining entry by entry while reading could not find it, so it has to wait until the
        // entries are in the table.
        image.SetEntry(0,
                       EntrySpec{.Name = "BIG", .Type = "DAT", .Extent = 2, .Records = 40, .Units = UnitRange(34, 5)});
        image.SetEntry(9, EntrySpec{.Name = "OTHER", .Type = "X", .Records = 1, .Units = {50}});
        image.SetEntry(17,
                       EntrySpec{.Name = "BIG", .Type = "DAT", .Extent = 0, .Records = 128, .Units = UnitRange(2, 16)});
        // Without a first extent to join, the entry keeps its own slot 3 as base and its own 20 x
        // 128 = 2560 bytes, yet it is listed with a star because its extent number is not 0.
        image.SetEntry(18, EntrySpec{.Name = "LOST", .Type = "DAT", .Extent = 1, .Records = 20, .Units = {60, 61, 62}});
        image.SetEntry(
            40, EntrySpec{.Name = "BIG", .Type = "DAT", .Extent = 1, .Records = 128, .Units = UnitRange(18, 16)});
      },
      {
          "*BIG.DAT        (Extend 2)  40 Records",
          "OTHER.X          128 Bytes   1 Records",
          "BIG.DAT        37888 Bytes 128 Records",
          "*LOST.DAT       (Extend 1)  20 Records",
          "*BIG.DAT        (Extend 1) 128 Records",
      },
      {
          {.Name = "BIG.DAT", .Extent = 2, .Base = 2, .Records = 40, .Bytes = 0, .Blocks = UnitRange(34, 5)},
          {.Name = "OTHER.X", .Base = 1, .Records = 1, .Bytes = 128, .Blocks = {50}},
          {.Name = "BIG.DAT", .Base = 2, .ExtentCount = 2, .Records = 128, .Bytes = 37888, .Blocks = UnitRange(2, 16)},
          {.Name = "LOST.DAT", .Extent = 1, .Base = 3, .Records = 20, .Bytes = 2560, .Blocks = {60, 61, 62}},
          {.Name = "BIG.DAT", .Extent = 1, .Base = 2, .Records = 128, .Bytes = 0, .Blocks = UnitRange(18, 16)},
      },
      41,
      93,
      {},
  });

  // Joining compares display names: spaces and the kind of control
  // character are gone from them, the user number plays no part, case counts.
  cases.push_back({
      "extents joined by display name",
      [](ImageBuilder& image) {
        image.SetEntry(0, EntrySpec{.User = 0, .Name = "A B", .Type = "X", .Extent = 0, .Records = 10, .Units = {2}});
        // User 3 and different spaces, but the same display name "AB.X": it joins slot 0, which
        // then has (10 + 20) x 128 = 3840 bytes.
        image.SetEntry(1,
                       EntrySpec{.User = 3, .Name = "AB", .Type = " X", .Extent = 1, .Records = 20, .Units = {3, 4}});
        image.SetEntry(2, EntrySpec{.Name = "\x01Q", .Type = "", .Extent = 0, .Records = 4, .Units = {5}});
        // 0x01 and 0x1E both show as a question mark, so these two different disk names become one
        // file.
        image.SetEntry(3, EntrySpec{.Name = "\x1EQ", .Type = "", .Extent = 1, .Records = 6, .Units = {6}});
        // Lower case does not match "AB.X", so this extent stays alone with 7 x 128 = 896 bytes
        // and base 4.
        image.SetEntry(4, EntrySpec{.Name = "ab", .Type = "x", .Extent = 1, .Records = 7, .Units = {7}});
      },
      {
          "AB.X            3840 Bytes  10 Records",
          "*AB.X           (Extend 1)  20 Records",
          "?Q.             1280 Bytes   4 Records",
          "*?Q.            (Extend 1)   6 Records",
          "*ab.x           (Extend 1)   7 Records",
      },
      {
          {.Name = "AB.X", .Base = 0, .ExtentCount = 1, .Records = 10, .Bytes = 3840, .Blocks = {2}},
          {.Name = "AB.X", .Extent = 1, .Base = 0, .Records = 20, .Bytes = 0, .Blocks = {3, 4}},
          {.Name = "?Q.", .Base = 2, .ExtentCount = 1, .Records = 4, .Bytes = 1280, .Blocks = {5}},
          {.Name = "?Q.", .Extent = 1, .Base = 2, .Records = 6, .Bytes = 0, .Blocks = {6}},
          {.Name = "ab.x", .Extent = 1, .Base = 4, .Records = 7, .Bytes = 896, .Blocks = {7}},
      },
      6,
      128,
      {},
  });

  // Every first extent of the name is matched: the bytes go to the first,
  // the base ends at the last, and each of them counts the extent.
  cases.push_back({
      "two first extents with one name",
      [](ImageBuilder& image) {
        image.SetEntry(0, EntrySpec{.Name = "DUP", .Type = "X", .Extent = 0, .Records = 10, .Units = {2}});
        image.SetEntry(1, EntrySpec{.Name = "DUP", .Type = "X", .Extent = 0, .Records = 20, .Units = {3}});
        // Slot 0 gets this extent's bytes, (10 + 30) x 128 = 5120. By the time slot 1 is matched
        // there are 0 bytes left to add, so it stays at 20 x 128 = 2560 but still counts the
        // extent and becomes its base.
        image.SetEntry(2, EntrySpec{.Name = "DUP", .Type = "X", .Extent = 1, .Records = 30, .Units = {4}});
      },
      {
          "DUP.X           5120 Bytes  10 Records",
          "DUP.X           2560 Bytes  20 Records",
          "*DUP.X          (Extend 1)  30 Records",
      },
      {
          {.Name = "DUP.X", .Base = 0, .ExtentCount = 1, .Records = 10, .Bytes = 5120, .Blocks = {2}},
          {.Name = "DUP.X", .Base = 1, .ExtentCount = 1, .Records = 20, .Bytes = 2560, .Blocks = {3}},
          {.Name = "DUP.X", .Extent = 1, .Base = 1, .Records = 30, .Bytes = 0, .Blocks = {4}},
      },
      3,
      131,
      {},
  });

  {
    // 64 entries of 3 units each claim 192 units: more than the disk has.
    ReaderCase full{"a full directory claiming more than 134 units", {}, {}, {}, 192, -58, {}};
    full.Build = [](ImageBuilder& image) {
      for (int i = 0; i < 64; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "F%02d", i);
        image.SetEntry(i, EntrySpec{.Name = name, .Records = 3, .Units = UnitRange(2 + 3 * i, 3)});
      }
    };
    for (int i = 0; i < 64; ++i) {
      char name[8];
      // The entries have no type, so the display name ends in the dot.
      std::snprintf(name, sizeof name, "F%02d.", i);
      full.Lines.push_back(FileLine(name, 384, 3));
      full.Slots.push_back({.Name = name,
                            .Base = static_cast<std::int16_t>(i),
                            .Records = 3,
                            .Bytes = 384,
                            .Blocks = UnitRange(2 + 3 * i, 3)});
    }
    cases.push_back(full);
  }

  {
    // 31 entries of 255 records: 1011840 bytes, seven digits, not cut.
    ReaderCase huge{"a byte count of more than six digits", {}, {}, {}, 0, 134, {}};
    huge.Build = [](ImageBuilder& image) {
      for (int e = 0; e <= 30; ++e) {
        image.SetEntry(
            e, EntrySpec{.Name = "HUGE", .Type = "DAT", .Extent = static_cast<std::uint8_t>(e), .Records = 255});
      }
    };
    huge.Lines.push_back("HUGE.DAT      1011840 Bytes 255 Records");
    huge.Slots.push_back({.Name = "HUGE.DAT", .Base = 0, .ExtentCount = 30, .Records = 255, .Bytes = 1011840});
    // Extents 1 to 30 keep their 255 records, but their bytes have moved to slot 0, so Bytes is
    // left at 0.
    for (int e = 1; e <= 30; ++e) {
      huge.Lines.push_back(ExtentLine("HUGE.DAT", e, 255));
      huge.Slots.push_back({.Name = "HUGE.DAT", .Extent = static_cast<std::int16_t>(e), .Base = 0, .Records = 255});
    }
    cases.push_back(huge);
  }

  // Nine reports in all: one for the boot sector, then one for each of the 8 directory sectors, as
  // a short read does not stop the reader. A boot sector that came short is not also reported for
  // its boot mark.
  std::vector<std::string> shortImage = Repeat(kDirectoryError, 8);
  shortImage.insert(shortImage.begin(), kSectorError);
  const struct {
    const char* Title;
    std::size_t Size;
  } shortSizes[] = {{"an empty image", 0}, {"an image of 13 bytes", 13}, {"an image of 255 bytes", 255}};
  for (const auto& shortSize : shortSizes) {
    // The lambda runs long after this loop, so it captures a copy of the size instead of a
    // reference to the local array.
    const std::size_t size = shortSize.Size;
    cases.push_back(
        {shortSize.Title, [size](ImageBuilder& image) { image.Truncate(size); }, {}, {}, 0, 134, shortImage});
  }

  // The image ends 100 bytes into the fourth directory sector: that one and
  // the four after it come short, the first three are read.
  cases.push_back({
      "an image that ends inside the directory",
      [](ImageBuilder& image) {
        image.SetEntry(0, EntrySpec{.Name = "KEEP", .Type = "ME", .Records = 5, .Units = {2}});
        // With 8 entries to a sector, entry 23 is the last one in the third sector and so the last
        // that can be read.
        image.SetEntry(23, EntrySpec{.Name = "ONE", .Type = "X", .Records = 1, .Units = {3}});
        // Entry 24 lies in the first 32 of the 100 bytes that are left of the fourth sector. It is
        // complete in the image but must not be listed: a sector that comes short is dropped as a
        // whole.
        image.SetEntry(24, EntrySpec{.Name = "CUT", .Type = "X", .Records = 1, .Units = {4}});
        image.SetEntry(63, EntrySpec{.Name = "LAST", .Type = "X", .Records = 1, .Units = {5}});
        image.Truncate(kDirectoryStart + 3 * 256 + 100);
      },
      {"KEEP.ME          640 Bytes   5 Records", "ONE.X            128 Bytes   1 Records"},
      {
          {.Name = "KEEP.ME", .Base = 0, .Records = 5, .Bytes = 640, .Blocks = {2}},
          {.Name = "ONE.X", .Base = 1, .Records = 1, .Bytes = 128, .Blocks = {3}},
      },
      2,
      132,
      Repeat(kDirectoryError, 5),
  });

  cases.push_back({
      "an image that ends with the directory",
      [](ImageBuilder& image) {
        image.SetEntry(63, EntrySpec{.Name = "LAST", .Type = "X", .Records = 1, .Units = {5}});
        // 8 sectors of 256 bytes are 2048, so the image stops right behind entry 63. No report may
        // come, which shows that listing needs nothing from the data area.
        image.Truncate(kDirectoryStart + 2048);
      },
      {"LAST.X           128 Bytes   1 Records"},
      {{.Name = "LAST.X", .Base = 0, .Records = 1, .Bytes = 128, .Blocks = {5}}},
      1,
      133,
      {},
  });

  cases.push_back({
      "a wrong boot mark",
      [](ImageBuilder& image) {
        // A wrong mark is reported but does not end the read: the entry is listed and counted as
        // usual.
        image.ClearBootMark();
        image.SetEntry(5, EntrySpec{.Name = "ONE", .Type = "X", .Records = 1, .Units = {9}});
      },
      {"ONE.X            128 Bytes   1 Records"},
      {{.Name = "ONE.X", .Base = 0, .Records = 1, .Bytes = 128, .Blocks = {9}}},
      1,
      133,
      {kNotCpm},
  });

  return cases;
}

// Runs each case on a new image and a new table, then checks the listing, the reports and their
// order, the filled slots, the cleared rest and the two unit counts.
TEST(DirReader, ReadsAndListsTheDirectory) {
  for (const ReaderCase& c : ReaderCases()) {
    SCOPED_TRACE(c.Title);
    ImageBuilder image;
    c.Build(image);
    ReaderRun run;

    const std::vector<std::string> lines = run.Read(image);

    EXPECT_EQ(lines, c.Lines);
    EXPECT_EQ(run.prompts.seen, Informs(c.Informs));
    // The old listing goes once, after the boot sector's report and before
    // any report about the directory.
    EXPECT_EQ(run.emptied, 1);
    // The boot sector gives at most one report, and it comes first. If the first report is about
    // the directory, as for the image cut inside it, nothing may have been shown before the
    // listing was emptied.
    const bool bootReport = !c.Informs.empty() && c.Informs.front() != kDirectoryError;
    EXPECT_EQ(run.promptsBeforeEmptying, bootReport ? 1u : 0u);

    ASSERT_EQ(run.table.EntryCount, static_cast<std::int32_t>(c.Slots.size()));
    for (std::size_t s = 0; s < c.Slots.size(); ++s) ExpectSlot(run.table, static_cast<int>(s), c.Slots[s]);
    // Slots past the last entry must have been reset too, not just left out of EntryCount.
    ExpectClearedFrom(run.table, run.table.EntryCount);
    EXPECT_EQ(run.table.UsedAUs, c.UsedAUs);
    EXPECT_EQ(run.table.FreeAUs, c.FreeAUs);
  }
}

// The directory lies at ReservedTracks x 21 sectors, and only the first
// EntriesPerSector entries of each of its sectors are looked at.
TEST(DirReader, DirectoryPlaceAndEntriesPerSectorComeFromTheRequest) {
  ImageBuilder image;
  image.SetEntry(0, EntrySpec{.Name = "TWO", .Type = "X", .Records = 1, .Units = {2}});
  EntrySpec three{.Name = "THREE", .Type = "X", .Records = 2, .Units = {3}};
  ImageBuilder other;
  other.SetEntry(0, three);
  // SetEntry writes at the usual directory place, so the entry is built in a second image and its
  // 32 bytes are copied to where a directory behind 3 reserved tracks starts. TWO stays at the old
  // place and must not be listed.
  std::copy_n(other.Bytes().begin() + kDirectoryStart, 32, image.Bytes().begin() + c64reader::DirectoryOffset(3));

  ReaderRun atThree;
  EXPECT_EQ(atThree.Read(image, 3), std::vector<std::string>{"THREE.X          256 Bytes   2 Records"});

  ImageBuilder four;
  four.SetEntry(3, EntrySpec{.Name = "D3", .Records = 1});
  // With 4 entries looked at per sector, entry 3 is the last one seen in the first sector and
  // entry 4 is passed over. Entry 8 opens the second sector and is seen; entry 63 is the eighth of
  // its sector and is not.
  four.SetEntry(4, EntrySpec{.Name = "D4", .Records = 1});
  four.SetEntry(8, EntrySpec{.Name = "D8", .Records = 1});
  four.SetEntry(63, EntrySpec{.Name = "D63", .Records = 1});
  ReaderRun fourPerSector;
  EXPECT_EQ(fourPerSector.Read(four, 2, 4),
            (std::vector<std::string>{FileLine("D3.", 128, 1), FileLine("D8.", 128, 1)}));
  EXPECT_EQ(fourPerSector.table.EntryCount, 2);
}

TEST(DirReader, MissingImageEndsBeforeTheListingIsEmptied) {
  ReaderRun run;
  const c64reader::DirTable before = run.table;
  const std::string path = run.scratch.File("none.d64");
  try {
    run.Read(path, run.host);
    // FAIL records the failure and returns; it does not throw, so the handler below cannot swallow
    // it.
    FAIL() << "no FileError";
  } catch (const platform::FileError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot open \"" + path + "\": No such file or directory");
  }
  // Opening comes before any change, so a wrong path costs the user neither the old listing nor
  // the table behind it.
  EXPECT_EQ(run.emptied, 0);
  EXPECT_TRUE(run.prompts.seen.empty());
  ExpectSameTable(run.table, before);
}

// A failing operation (not a read that comes short) ends the read where it
// stands: the entries read so far stay in their slots unjoined, but the
// table counts no entries and FreeAUs still shows the previous image.
TEST(DirReader, FailingFileOperationLeavesWhatWasReadSoFar) {
  // One file per directory sector; sector 0 also holds a second extent.
  ImageBuilder image;
  image.SetEntry(0, EntrySpec{.Name = "S0", .Type = "DAT", .Records = 128, .Units = UnitRange(2, 16)});
  image.SetEntry(1, EntrySpec{.Name = "S0", .Type = "DAT", .Extent = 1, .Records = 10, .Units = {18, 19}});
  for (int s = 1; s < 8; ++s) {
    // Entry 8 * s + 7 is the last of sector s. Since unused entries take no slot, S1 lands in slot
    // 2, S2 in slot 3 and so on.
    image.SetEntry(8 * s + 7, EntrySpec{.Name = "S" + std::to_string(s),
                                        .Type = "DAT",
                                        .Records = static_cast<std::uint8_t>(s),
                                        .Units = {static_cast<std::uint8_t>(20 + s)}});
  }
  // Slots as they stand before joining: the second extent of S0 has its own index 1 as base and
  // its own 1280 bytes, and the first has 16384 bytes and an extent count of 0. Joined, the first
  // would show 138 x 128 = 17664.
  auto expectedSlots = [](int sectorsRead) {
    std::vector<Slot> slots;
    if (sectorsRead == 0) return slots;
    slots.push_back({.Name = "S0.DAT", .Base = 0, .Records = 128, .Bytes = 16384, .Blocks = UnitRange(2, 16)});
    slots.push_back({.Name = "S0.DAT", .Extent = 1, .Base = 1, .Records = 10, .Bytes = 1280, .Blocks = {18, 19}});
    for (int s = 1; s < sectorsRead; ++s) {
      slots.push_back({.Name = "S" + std::to_string(s) + ".DAT",
                       .Base = static_cast<std::int16_t>(s + 1),
                       .Records = static_cast<std::int16_t>(s),
                       .Bytes = 128 * s,
                       .Blocks = {static_cast<std::uint8_t>(20 + s)}});
    }
    return slots;
  };

  // The first read fetches the boot sector, then comes the seek to the directory, then one read
  // per sector. A failure at read n, from 2 on, thus leaves n - 2 directory sectors in the table:
  // read 6 leaves 4.
  struct FailureCase {
    FileOp Op;
    int Nth;
    const char* Operation;
    int SectorsRead;  // -1: the first read failed, nothing may change
  };
  const FailureCase cases[] = {
      {FileOp::Read, 1, "read", -1},  {FileOp::Seek, 1, "seek in", 0}, {FileOp::Read, 2, "read", 0},
      {FileOp::Read, 3, "read", 1},   {FileOp::Read, 6, "read", 4},    {FileOp::Read, 9, "read", 7},
      {FileOp::Close, 1, "close", 8},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(std::string(testing_support::FileOpName(c.Op)) + " " + std::to_string(c.Nth));
    ReaderRun run;
    const c64reader::DirTable before = run.table;
    const std::string path = image.WriteTo(run.scratch.File("disk.d64"));
    testing_support::FaultyFileSystem faulty(run.host);
    // EIO is what puts "Input/output error" at the end of the expected message.
    faulty.FailAt(c.Op, c.Nth, EIO);

    try {
      run.Read(path, faulty);
      FAIL() << "no FileError";
    } catch (const platform::FileError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Cannot " + std::string(c.Operation) + " \"" + path + "\": Input/output error");
    }
    // Makes sure the planned fault was reached and the error did not come from somewhere else.
    EXPECT_TRUE(faulty.Failed());
    // A failing operation is told by the exception alone; the sector reports are for reads that
    // come short.
    EXPECT_TRUE(run.prompts.seen.empty());

    if (c.SectorsRead < 0) {
      // The boot sector is read before the listing is emptied and the table cleared, so a failure
      // there leaves both as they were.
      EXPECT_EQ(run.emptied, 0);
      ExpectSameTable(run.table, before);
      continue;
    }
    EXPECT_EQ(run.emptied, 1);
    // The slots are filled, yet the count stays 0, so code that goes by EntryCount sees an empty
    // directory.
    EXPECT_EQ(run.table.EntryCount, 0);
    EXPECT_EQ(run.table.FreeAUs, before.FreeAUs);
    const std::vector<Slot> slots = expectedSlots(c.SectorsRead);
    std::int32_t used = 0;
    for (std::size_t s = 0; s < slots.size(); ++s) {
      ExpectSlot(run.table, static_cast<int>(s), slots[s]);
      // The expected blocks contain no zeros, so their number is the units used. UsedAUs grows
      // while entries are read: after one sector it is 16 + 2 = 18, after four 21.
      used += static_cast<std::int32_t>(slots[s].Blocks.size());
    }
    // The whole table is cleared before the first directory sector is read, so even a failed seek
    // leaves no slot of the previous image.
    ExpectClearedFrom(run.table, static_cast<int>(slots.size()));
    EXPECT_EQ(run.table.UsedAUs, used);
  }
}

}  // namespace
