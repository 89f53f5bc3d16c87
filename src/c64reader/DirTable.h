#pragma once
// The in-memory copy of the CP/M directory of the image picked last: 64
// slots held in parallel arrays, one row of the listing per slot, and the
// counters beside them.

#include <array>
#include <cstdint>
#include <string>

#include "image/DirEntry.h"
#include "image/Format.h"

namespace c64reader {

// One slot per directory entry of the C64 layout.
constexpr int kDirSlots = image::kC64Cpm.DirEntries;
// Units 2 to 135 hold files; 0 and 1 hold the directory.
constexpr std::int32_t kDataUnits = image::kC64Cpm.DataUnits();

struct DirTable {
  // NAME.EXT as shown in the listing, at most 12 disk characters; empty
  // for a slot that holds no entry.
  std::array<std::string, kDirSlots> DirName;
  std::array<std::int16_t, kDirSlots> DirExtent{};
  // Slot of the extent-0 entry this entry belongs to.
  std::array<std::int16_t, kDirSlots> DirBase{};
  // For an extent-0 slot: how many other slots were joined to it.
  std::array<std::int16_t, kDirSlots> DirExtentCount{};
  // Record count of this extent, in 128-byte records.
  std::array<std::int16_t, kDirSlots> DirRecords{};
  // 128 x records; after joining, a first extent holds the whole file's sum
  // and a joined extent holds 0.
  std::array<std::int32_t, kDirSlots> DirBytes{};
  // The entry's allocation unit numbers; 0 means none.
  std::array<std::array<std::int16_t, image::kUnitsPerEntry>, kDirSlots> DirBlocks{};

  std::int32_t UsedAUs = 0;
  std::int32_t FreeAUs = 0;  // 0 until a directory has been read
  std::int32_t EntryCount = 0;

  DirTable() { Clear(); }

  // Puts every slot into the cleared state and sets UsedAUs and EntryCount
  // to 0; FreeAUs stays as it is.
  void Clear();
};

// The lowest slot whose units contain `unit`, or -1. All 64 slots are
// searched; cleared slots hold only zeros, so 0 must not be asked for.
std::int32_t FindBlockOwner(const DirTable& table, std::int16_t unit);

}  // namespace c64reader
