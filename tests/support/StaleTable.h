#pragma once
// A directory table as a previous image may have left it: every slot and
// counter different from the cleared state, so that a slot that a command
// forgets to clear shows in the test.

#include <cstdint>

#include "c64reader/DirTable.h"

namespace testing_support {

inline c64reader::DirTable StaleTable() {
  c64reader::DirTable table;
  for (int slot = 0; slot < c64reader::kDirSlots; ++slot) {
    table.DirName[slot] = "OLD.IMG";
    table.DirExtent[slot] = 3;
    table.DirBase[slot] = 7;
    table.DirExtentCount[slot] = 2;
    table.DirRecords[slot] = 9;
    table.DirBytes[slot] = 1152;
    table.DirBlocks[slot].fill(static_cast<std::int16_t>(slot + 2));
  }
  table.UsedAUs = 30;
  table.FreeAUs = 104;
  table.EntryCount = 64;
  return table;
}

}  // namespace testing_support
