#pragma once
// CBM DOS disks built in code for the tests, byte by byte from where each
// drive keeps its header, BAM and directory, without the cbm/ layer: a
// freshly formatted disk of every image shape, and the places of its
// blocks, to lay files and damage onto.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// Every image shape of a CBM DOS disk: the drive ("1541", "1571",
// "1581"), its tracks and whether error bytes follow the sectors.
struct CbmShape {
  std::string Name;  // "d64-35", "d64-40-errors", ...
  std::string Drive;
  int Tracks = 0;
  bool ErrorBytes = false;
  std::size_t Size = 0;
  int DirectoryTrack = 0;
  // What the drive reports free on a fresh disk.
  int BlocksFree = 0;
};
const std::vector<CbmShape>& CbmShapes();
const CbmShape& CbmShapeNamed(const std::string& name);

int CbmSectorsOn(const CbmShape& shape, int track);
// The byte offset of a block in an image of the shape.
std::size_t CbmBlockOffset(const CbmShape& shape, int track, int sector);

// A disk as the drive formats it: header named "TEST DISK", ID "TD", every
// block free but the header's, the BAM's and the directory's one empty
// block (a 1571 keeps all of track 53 too); error bytes all 0x01, "no
// error", where the shape has them.
std::vector<std::uint8_t> BlankCbmDisk(const CbmShape& shape);

}  // namespace testing_support
