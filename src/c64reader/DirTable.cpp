/*
 * Resets the directory table to empty slots and finds the slot that owns an allocation unit by a
 * plain search in slot order.
 */
#include "c64reader/DirTable.h"

namespace c64reader {

void DirTable::Clear() {
  for (int slot = 0; slot < kDirSlots; ++slot) {
    DirName[slot].clear();
    DirExtent[slot] = 0;
    // A cleared slot is its own base, so it points at no other slot.
    DirBase[slot] = static_cast<std::int16_t>(slot);
    DirExtentCount[slot] = 0;
    DirRecords[slot] = 0;
    DirBytes[slot] = 0;
    DirBlocks[slot].fill(0);
  }
  UsedAUs = 0;
  EntryCount = 0;
}

std::int32_t FindBlockOwner(const DirTable& table, std::int16_t unit) {
  for (int slot = 0; slot < kDirSlots; ++slot) {
    for (const std::int16_t owned : table.DirBlocks[slot]) {
      if (owned == unit) return slot;
    }
  }
  return -1;
}

}  // namespace c64reader
