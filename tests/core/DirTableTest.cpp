/*
 * Checks that clearing a directory table resets the slots and the two counts but leaves FreeAUs
 * alone, and that the owner of a unit is the lowest slot naming it, or -1 when none does. The
 * clearing test starts from a stale table, so leftovers would show. A cleared slot has its own
 * number in DirBase, not 0.
 */
#include "c64reader/DirTable.h"

#include <gtest/gtest.h>

#include "StaleTable.h"

namespace {

void ExpectCleared(const c64reader::DirTable& table) {
  for (int slot = 0; slot < c64reader::kDirSlots; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_TRUE(table.DirName[slot].empty());
    EXPECT_EQ(table.DirExtent[slot], 0);
    EXPECT_EQ(table.DirBase[slot], slot);
    EXPECT_EQ(table.DirExtentCount[slot], 0);
    EXPECT_EQ(table.DirRecords[slot], 0);
    EXPECT_EQ(table.DirBytes[slot], 0);
    for (const auto unit : table.DirBlocks[slot]) EXPECT_EQ(unit, 0);
  }
}

TEST(DirTable, ClearEmptiesEverySlotAndKeepsFreeAUs) {
  c64reader::DirTable table = testing_support::StaleTable();
  table.UsedAUs = 200;
  table.FreeAUs = -66;

  table.Clear();

  ExpectCleared(table);
  EXPECT_EQ(table.UsedAUs, 0);
  EXPECT_EQ(table.EntryCount, 0);
  EXPECT_EQ(table.FreeAUs, -66);
  // Starts at 1 because a cleared block entry holds 0, so 0 would not stand for a real unit here.
  for (int unit = 1; unit <= 255; ++unit)
    EXPECT_EQ(c64reader::FindBlockOwner(table, static_cast<std::int16_t>(unit)), -1);
}

TEST(DirTable, FindBlockOwnerGivesTheLowestSlot) {
  c64reader::DirTable table;
  table.DirBlocks[5][15] = 40;
  table.DirBlocks[9][0] = 40;  // a damaged directory names unit 40 twice
  table.DirBlocks[9][3] = 41;
  table.DirBlocks[63][15] = 255;  // beyond EntryCount, still searched

  EXPECT_EQ(c64reader::FindBlockOwner(table, 40), 5);
  EXPECT_EQ(c64reader::FindBlockOwner(table, 41), 9);
  EXPECT_EQ(c64reader::FindBlockOwner(table, 255), 63);
  EXPECT_EQ(c64reader::FindBlockOwner(table, 42), -1);
}

}  // namespace
