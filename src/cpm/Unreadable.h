#pragma once
// The sectors of a disk's CP/M area that its image's error bytes mark as
// not read by the drive (image/ErrorBytes.h): what lies there is not what
// the disk held, so a file that holds one is not given out as though it
// were whole, and a directory that holds one cannot be trusted.

#include <cstdint>
#include <string>
#include <vector>

#include "cpm/Disk.h"

namespace cpm {

struct UnreadableSector {
  int Unit = 0;     // the unit that holds it
  int Track = 0;    // as the drive numbers them: from 1
  int Sector = 0;   // from 0
  std::uint8_t Code = 0;
};

// Every 256-byte sector of the image within the CP/M area (the
// directory's units and the data units) whose error byte says the drive
// could not read it, unit by unit, each unit's sectors in CP/M's order.
// None on an image without error bytes.
std::vector<UnreadableSector> UnreadableSectors(const Disk& disk);
// Those of `units`, in their order, each unit once.
std::vector<UnreadableSector> UnreadableSectorsOf(const Disk& disk, const std::vector<int>& units);

// "track 3, sector 4 (unit 12: 23 data checksum), ...": the sectors as a
// message lists them.
std::string UnreadableText(const std::vector<UnreadableSector>& sectors);

}  // namespace cpm
