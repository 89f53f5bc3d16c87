// Arbitrary bytes of arbitrary length as a D64 image: the directory is read
// from it and every listed file is extracted into a fresh folder. Whatever
// the bytes, nothing may crash or touch memory it does not own; the table
// keeps its invariants; every file that is written is exactly its record
// total x 128 bytes long; nothing is written but into the target folder and
// the folder for temporary files, where nothing stays; every file opened is
// closed again, and the image is never changed. Each extraction is given
// what the read saw of the image, as the window gives it, and so checks
// the image, which has stayed the listed one, before it reads a unit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FuzzHost.h"
#include "RecordingPrompts.h"
#include "c64reader/DirReader.h"
#include "c64reader/DirTable.h"
#include "c64reader/DiskText.h"
#include "c64reader/Geometry.h"
#include "c64reader/ListedImage.h"
#include "platform/HostFile.h"
#include "transfer/Extract.h"
#include "transfer/TransferBuffer.h"

namespace {

using fuzzing::Describe;
using testing_support::Prompt;
using testing_support::RecordingPrompts;

constexpr int kReservedTracks = 2;
constexpr auto kDirectoryStart = static_cast<std::size_t>(c64reader::DirectoryOffset(kReservedTracks));

// The 32-byte entries in use, in directory order, of the sectors the image
// holds whole: what the reader must have put into the slots.
std::vector<const std::uint8_t*> EntriesInUse(const std::uint8_t* data, std::size_t size) {
  std::vector<const std::uint8_t*> entries;
  for (int s = 0; s < c64reader::kDirSectors; ++s) {
    const std::size_t start = kDirectoryStart + std::size_t{256} * s;
    if (size < start + 256) break;
    for (int d = 0; d < 8; ++d) {
      const std::uint8_t* entry = data + start + 32 * d;
      if (!image::DirEntryView(entry).IsFree()) entries.push_back(entry);
    }
  }
  return entries;
}

std::vector<Prompt> ExpectedReaderPrompts(const std::uint8_t* data, std::size_t size) {
  std::vector<Prompt> prompts;
  if (size < 256) {
    prompts.push_back(testing_support::Inform("Sector 0 read error"));
  } else if (data[10] != '2' || data[11] != '0' || data[12] != '6' || data[13] != '3') {
    prompts.push_back(testing_support::Inform("Probably not an original C64 CP/M diskette !"));
  }
  for (int s = 0; s < c64reader::kDirSectors; ++s) {
    if (size < kDirectoryStart + std::size_t{256} * (s + 1)) {
      prompts.push_back(testing_support::Inform("Directory read error"));
    }
  }
  return prompts;
}

void CheckSlotAgainstEntry(const c64reader::DirTable& table, int slot, const std::uint8_t* entry) {
  const std::string& name = table.DirName[slot];
  const std::string where = "slot " + std::to_string(slot) + " \"" + name + "\"";
  FUZZ_CHECK(!name.empty() && name.size() <= 12 && name.find('.') != std::string::npos, where);
  const image::DirEntryView view(entry);
  FUZZ_CHECK(table.DirExtent[slot] == view.Ex(), where);
  FUZZ_CHECK(table.DirRecords[slot] == view.Records(), where);
  for (int j = 0; j < image::kUnitsPerEntry; ++j) FUZZ_CHECK(table.DirBlocks[slot][j] == view.Unit(j), where);
}

void CheckClearedSlot(const c64reader::DirTable& table, int slot) {
  const std::string where = "slot " + std::to_string(slot) + " from EntryCount " + std::to_string(table.EntryCount);
  FUZZ_CHECK(table.DirName[slot].empty(), where);
  FUZZ_CHECK(table.DirExtent[slot] == 0 && table.DirBase[slot] == slot && table.DirExtentCount[slot] == 0, where);
  FUZZ_CHECK(table.DirRecords[slot] == 0 && table.DirBytes[slot] == 0, where);
  for (const std::int16_t unit : table.DirBlocks[slot]) FUZZ_CHECK(unit == 0, where);
}

// The invariants of a table after a directory read, and its agreement
// with the raw entries it was read from.
void CheckTable(const c64reader::DirTable& table, const std::vector<const std::uint8_t*>& entries,
                const std::string& listing) {
  FUZZ_CHECK(table.EntryCount >= 0 && table.EntryCount <= c64reader::kDirSlots, std::to_string(table.EntryCount));
  FUZZ_CHECK(table.EntryCount == static_cast<std::int32_t>(entries.size()),
             std::to_string(table.EntryCount) + " slots for " + std::to_string(entries.size()) + " entries");
  // Every line ends in CR LF, and a name holds no line break of its own.
  std::size_t lineEnds = 0;
  for (std::size_t at = 0; (at = listing.find("\r\n", at)) != std::string::npos; at += 2) ++lineEnds;
  FUZZ_CHECK(lineEnds == static_cast<std::size_t>(table.EntryCount), std::to_string(lineEnds) + " line ends");
  FUZZ_CHECK(listing.empty() || listing.ends_with("\r\n"), "the last line has no CR LF");

  std::int32_t usedUnits = 0;
  std::int64_t bytes = 0;
  std::int64_t records = 0;
  for (int slot = 0; slot < table.EntryCount; ++slot) {
    CheckSlotAgainstEntry(table, slot, entries[static_cast<std::size_t>(slot)]);
    for (const std::int16_t unit : table.DirBlocks[slot]) usedUnits += unit != 0 ? 1 : 0;
    bytes += table.DirBytes[slot];
    records += table.DirRecords[slot];

    const int base = table.DirBase[slot];
    const std::string where = "slot " + std::to_string(slot) + " \"" + table.DirName[slot] + "\" extent " +
                              std::to_string(table.DirExtent[slot]) + " base " + std::to_string(base);
    if (table.DirExtent[slot] == 0) {
      FUZZ_CHECK(base == slot, where);
      int joined = 0;
      for (int other = 0; other < table.EntryCount; ++other) {
        joined += table.DirExtent[other] > 0 && table.DirName[other] == table.DirName[slot] ? 1 : 0;
      }
      FUZZ_CHECK(table.DirExtentCount[slot] == joined, where + " count " + std::to_string(table.DirExtentCount[slot]));
    } else if (base != slot) {
      // A joined extent names a filled first extent of the same name.
      FUZZ_CHECK(base >= 0 && base < table.EntryCount, where);
      FUZZ_CHECK(table.DirExtent[base] == 0 && table.DirName[base] == table.DirName[slot], where);
      FUZZ_CHECK(table.DirBytes[slot] == 0, where);
    } else {
      FUZZ_CHECK(table.DirBytes[slot] == 128 * table.DirRecords[slot], where);
    }
  }
  // Joining moves bytes between slots; it neither makes nor loses any.
  FUZZ_CHECK(bytes == 128 * records, std::to_string(bytes) + " bytes for " + std::to_string(records) + " records");
  FUZZ_CHECK(table.UsedAUs == usedUnits, std::to_string(table.UsedAUs) + " for " + std::to_string(usedUnits));
  FUZZ_CHECK(table.FreeAUs == c64reader::kDataUnits - usedUnits, std::to_string(table.FreeAUs));
  for (int slot = table.EntryCount; slot < c64reader::kDirSlots; ++slot) CheckClearedSlot(table, slot);
}

// The records of every slot that belongs to the file of `slot`.
std::int64_t RecordTotal(const c64reader::DirTable& table, int slot) {
  std::int64_t records = 0;
  for (int j = 0; j < c64reader::kDirSlots; ++j) {
    if (table.DirBase[j] == slot && table.DirExtent[j] >= 0 && table.DirExtent[j] <= table.DirExtentCount[slot]) {
      records += table.DirRecords[j];
    }
  }
  return records;
}

// Names the host would read as something other than a file in the target
// folder; extraction refuses them before it writes anything.
bool IsRefusedName(const std::string& name) {
  return name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "." || name == "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzing::RunFolder& run = fuzzing::RunFolder::Fresh();
  const std::string imagePath = run.File("image.d64");
  const std::string target = run.File("out");
  fuzzing::WriteWholeFile(imagePath, data, size);
  std::filesystem::create_directory(target);

  fuzzing::GuardedFileSystem files({target, run.Tmp()}, {});
  RecordingPrompts prompts;
  c64reader::DirTable table;
  bool emptied = false;
  const c64reader::DirectoryRequest request{imagePath, kReservedTracks, 8};
  c64reader::ListedImage listed;
  const std::string listing = c64reader::ReadDirectory(
      request, table, files, prompts, [&emptied] { emptied = true; }, &listed);
  FUZZ_CHECK(emptied, "the listing was never emptied");
  FUZZ_CHECK(files.OpenFiles() == 0, std::to_string(files.OpenFiles()) + " files left open by the reader");
  FUZZ_CHECK(prompts.seen == ExpectedReaderPrompts(data, size), std::to_string(prompts.seen.size()) + " prompts");
  CheckTable(table, EntriesInUse(data, size), listing);

  // Held on the heap at its exact size, so that a read past its end is seen.
  const auto offsets = std::make_unique<c64reader::TrackOffsetTable>();
  c64reader::FillTrackOffsets(*offsets);
  const auto buffer = std::make_unique<transfer::TransferBufferType>();
  const transfer::ExtractRequest extract{imagePath, kReservedTracks, target, &listed};

  std::map<std::string, std::int64_t> written;  // host name -> length of the last file of that name
  for (int slot = 0; slot < table.EntryCount; ++slot) {
    if (table.DirExtent[slot] != 0) continue;
    const std::string& name = table.DirName[slot];
    const std::string hostName = c64reader::DiskTextToUtf8(name);
    prompts.seen.clear();
    try {
      transfer::ExtractEntry(slot, extract, table, {*offsets, *buffer, files, prompts});
      FUZZ_CHECK(!IsRefusedName(name), "\"" + name + "\" was written");
      FUZZ_CHECK(
          prompts.seen.size() == 1 && prompts.seen[0] == testing_support::Inform("File " + hostName + " written."),
          std::to_string(prompts.seen.size()) + " prompts");
      const std::int64_t length = 128 * RecordTotal(table, slot);
      const std::int64_t actual = static_cast<std::int64_t>(std::filesystem::file_size(target + "/" + hostName));
      FUZZ_CHECK(actual == length,
                 "\"" + hostName + "\" has " + std::to_string(actual) + " bytes, not " + std::to_string(length));
      written[hostName] = length;
    } catch (const platform::FileError& error) {
      FUZZ_CHECK(IsRefusedName(name), "slot " + std::to_string(slot) + ": " + error.what());
      FUZZ_CHECK(prompts.seen.empty(), "a refused name was reported as written");
    }
    FUZZ_CHECK(files.OpenFiles() == 0, std::to_string(files.OpenFiles()) + " files left open extracting " + name);
    FUZZ_CHECK(fuzzing::FolderEntries(run.Tmp()).empty(),
               "temporary files left: " + Describe(fuzzing::FolderEntries(run.Tmp())));
  }

  std::vector<std::string> expected;
  for (const auto& [name, length] : written) {
    expected.push_back(name);
    const auto actual = static_cast<std::int64_t>(std::filesystem::file_size(target + "/" + name));
    FUZZ_CHECK(actual == length, "\"" + name + "\" has " + std::to_string(actual) + " bytes at the end");
  }
  const std::vector<std::string> inTarget = fuzzing::FolderEntries(target);
  FUZZ_CHECK(inTarget == expected, Describe(inTarget) + " written, " + Describe(expected) + " expected");
  const std::vector<std::string> inRoot = fuzzing::FolderEntries(run.Root());
  FUZZ_CHECK(inRoot == (std::vector<std::string>{"image.d64", "out/", "tmp/"}), Describe(inRoot));
  const std::vector<std::uint8_t> after = fuzzing::ReadWholeFile(imagePath);
  FUZZ_CHECK(after.size() == size && std::equal(after.begin(), after.end(), data), "the image was changed");
  return 0;
}
