#pragma once
// Disk images and helpers shared by the benchmarks: a full disk (a full
// directory of 64 entries using all 134 units), single files of a chosen
// size, a host folder to extract into, and prompts that answer nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "ImageBuilder.h"
#include "c64reader/DirTable.h"
#include "c64reader/Geometry.h"
#include "platform/Prompts.h"

namespace bench {

// Prompts for runs without a user: every inform and warning goes nowhere.
class SilentPrompts : public platform::Prompts {
 public:
  void Inform(const std::string&) override {}
  bool Confirm(const std::string&) override { return true; }
  void Warn(const std::string&) override {}
};

// 64 entries in the directory and every one of the 134 data units in use:
// a file of two full extents, 40 files of two units and 22 of one unit,
// most of them ending in a part-filled last unit.
testing_support::ImageBuilder FullDiskImage();

// One file of `units` units (1 to 134), every extent full but the last.
testing_support::ImageBuilder SingleFileImage(int units);

// Where the bytes of one file lie in the image, read as the extraction
// reads them: piece by piece, unit by unit, extent by extent.
struct Piece {
  std::int64_t Address = -1;
  int Length = 0;
};

struct FilePlan {
  std::int32_t Slot = 0;  // the first extent's slot in the table
  std::string Name;       // its host file name
  std::vector<Piece> Pieces;
  std::int64_t Bytes = 0;  // records x 128: the size of the extracted file
};

// The files of the directory the table holds, in slot order.
std::vector<FilePlan> PlanFiles(const c64reader::DirTable& table, const c64reader::TrackOffsetTable& offsets);

// Reads the directory of `imagePath` into `table`; throws when the image
// does not read cleanly.
void LoadDirectory(const std::string& imagePath, c64reader::DirTable& table);

}  // namespace bench
