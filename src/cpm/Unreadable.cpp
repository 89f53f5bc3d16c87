/*
 * Collects the sectors whose error byte is not one of a successful read, and words them for a
 * message. Both searches return early when the image has no error bytes, and otherwise leave each
 * unit to AddUnit, which appends to the caller's list.
 */
#include "cpm/Unreadable.h"

#include <algorithm>

#include "image/ErrorBytes.h"
#include "text/Text.h"

namespace cpm {

namespace {

void AddUnit(const Disk& disk, int unit, std::vector<UnreadableSector>& found) {
  const image::CpmParameters& p = disk.Parameters();
  for (int offset = 0; offset < p.UnitSize; offset += image::kSectorSize) {
    // The offset counts in CP/M's order within the unit; the error code and the track and sector
    // are both looked up from the image position it maps to.
    const std::int64_t at = disk.Format().UnitByteOffset(unit, offset);
    const std::uint8_t code = disk.ErrorCodeAt(at);
    if (image::IsReadCode(code)) continue;
    const auto [track, sector] = disk.TrackAndSectorOf(at);
    found.push_back({unit, track, sector, code});
  }
}

}  // namespace

std::vector<UnreadableSector> UnreadableSectors(const Disk& disk) {
  std::vector<UnreadableSector> found;
  if (!disk.HasErrorBytes()) return found;
  for (int unit = 0; unit < disk.Parameters().UnitCount; ++unit) AddUnit(disk, unit, found);
  return found;
}

std::vector<UnreadableSector> UnreadableSectorsOf(const Disk& disk, const std::vector<int>& units) {
  std::vector<UnreadableSector> found;
  if (!disk.HasErrorBytes()) return found;
  std::vector<int> seen;
  for (const int unit : units) {
    // A damaged entry can name a unit the disk does not have, so such numbers are passed over
    // before any lookup.
    if (unit < 0 || unit >= disk.Parameters().UnitCount) continue;
    // Keeps the order of first mention: units 5, 3, 5 report the sectors of 5, then those of 3.
    if (std::find(seen.begin(), seen.end(), unit) != seen.end()) continue;
    seen.push_back(unit);
    AddUnit(disk, unit, found);
  }
  return found;
}

std::string UnreadableText(const std::vector<UnreadableSector>& sectors) {
  std::vector<std::string> parts;
  for (const UnreadableSector& s : sectors) {
    parts.push_back("track " + std::to_string(s.Track) + ", sector " + std::to_string(s.Sector) + " (unit " +
                    std::to_string(s.Unit) + ": " + image::DriveErrorText(s.Code) + ")");
  }
  return text::ListedWithAnd(parts);
}

}  // namespace cpm
