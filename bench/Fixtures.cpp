/*
 * Builds disk images in memory and works out from a directory read back where each file's bytes
 * lie. Both image builders go through one helper, which writes a file's units and its directory
 * entries together and hands back the next free entry. The planning works on a table that must
 * already be filled, as LoadDirectory does, and on track offsets the caller has filled in.
 */
#include "Fixtures.h"

#include <algorithm>
#include <stdexcept>

#include "c64reader/DirReader.h"
#include "c64reader/DiskText.h"
#include "platform/PosixFileSystem.h"

namespace bench {

namespace {

constexpr int kRecordsPerUnit = c64reader::kUnitSize / 128;
constexpr int kFirstDataUnit = 2;

// Puts a file of `units` units starting at `firstUnit` into the directory
// from entry `index` on, 16 units an extent; returns the next free entry.
int PutFile(testing_support::ImageBuilder& builder, int index, const std::string& name, int firstUnit, int units,
            int lastUnitRecords) {
  // A file of 32 units gives extents 0 and 1 of 16 units each; one of 134 gives nine, the last
  // with 6.
  for (int extent = 0; extent * image::kUnitsPerEntry < units; ++extent) {
    testing_support::Entry entry;
    entry.Name = name;
    entry.Type = "DAT";
    entry.Extent = static_cast<std::uint8_t>(extent);
    const int first = extent * image::kUnitsPerEntry;
    const int count = std::min(image::kUnitsPerEntry, units - first);
    for (int u = 0; u < count; ++u) {
      const int unit = firstUnit + first + u;
      entry.Units.push_back(static_cast<std::uint8_t>(unit));
      builder.SetUnit(unit, testing_support::PatternBytes(c64reader::kUnitSize, static_cast<std::uint32_t>(unit)));
    }
    const bool last = first + count == units;
    // Units before an extent's last count as full. With 8 records a unit, a two-unit file with 4
    // records in its last unit gets 8 + 4 = 12.
    entry.Records =
        static_cast<std::uint8_t>((count - 1) * kRecordsPerUnit + (last ? lastUnitRecords : kRecordsPerUnit));
    builder.SetEntry(index++, entry);
  }
  return index;
}

}  // namespace

testing_support::ImageBuilder FullDiskImage() {
  testing_support::ImageBuilder builder;
  int unit = kFirstDataUnit;
  int index = PutFile(builder, 0, "BIG", unit, 32, kRecordsPerUnit);
  unit += 32;
  for (int i = 0; i < 40; ++i, unit += 2)
    index = PutFile(builder, index, "TWO" + std::to_string(i), unit, 2, 1 + i % 8);
  for (int i = 0; i < 22; ++i, unit += 1)
    index = PutFile(builder, index, "ONE" + std::to_string(i), unit, 1, 1 + i % 8);
  // Entries come to 2 + 40 + 22 = 64 and units to 32 + 80 + 22 = 134, so changing one group of
  // files means adjusting another.
  if (index != c64reader::kDirSlots || unit != kFirstDataUnit + c64reader::kDataUnits) {
    throw std::logic_error("the full disk does not fill the directory and the units exactly");
  }
  return builder;
}

testing_support::ImageBuilder SingleFileImage(int units) {
  if (units < 1 || units > c64reader::kDataUnits) throw std::invalid_argument("no file of that many units fits");
  testing_support::ImageBuilder builder;
  PutFile(builder, 0, "FILE", kFirstDataUnit, units, kRecordsPerUnit);
  return builder;
}

std::vector<FilePlan> PlanFiles(const c64reader::DirTable& table, const c64reader::TrackOffsetTable& offsets) {
  std::vector<FilePlan> plans;
  for (int slot = 0; slot < table.EntryCount; ++slot) {
    if (table.DirName[slot].empty() || table.DirExtent[slot] != 0) continue;
    FilePlan plan;
    plan.Slot = slot;
    plan.Name = c64reader::DiskTextToUtf8(table.DirName[slot]);
    std::int64_t records = 0;
    // The bound is inclusive: DirExtentCount serves here as the number of the last extent.
    // Scanning every slot for each number keeps the pieces in file order, even where the entries
    // lie out of order.
    for (int e = 0; e <= table.DirExtentCount[slot]; ++e) {
      for (int j = 0; j < c64reader::kDirSlots; ++j) {
        if (table.DirExtent[j] != e || table.DirBase[j] != slot) continue;
        records += table.DirRecords[j];
        for (const std::int16_t unit : table.DirBlocks[j]) {
          if (unit == 0) continue;
          for (const c64reader::UnitPiece& piece : c64reader::BlockLocation(unit, 2, offsets).Pieces()) {
            plan.Pieces.push_back({piece.Offset, piece.Size});
          }
        }
      }
    }
    // This can be less than the pieces add up to, since they cover whole units and a last unit may
    // be part-filled.
    plan.Bytes = records * 128;
    plans.push_back(std::move(plan));
  }
  return plans;
}

void LoadDirectory(const std::string& imagePath, c64reader::DirTable& table) {
  platform::PosixFileSystem files;
  SilentPrompts prompts;
  const std::string listing = c64reader::ReadDirectory({imagePath, 2, 8}, table, files, prompts, [] {});
  // The prompts drop every message, so an empty listing is the sign of failure acted on here.
  if (listing.empty()) throw std::runtime_error("no directory in " + imagePath);
}

}  // namespace bench
