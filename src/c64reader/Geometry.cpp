/*
 * Turns a CP/M allocation unit number into byte offsets in the image. FillTrackOffsets has to run
 * first, since TrackOffset and BlockLocation only look up the track starts it stored.
 */
#include "c64reader/Geometry.h"

namespace c64reader {

namespace {

constexpr int kCpmSectorsPerTrack = image::kC64Cpm.SectorsPerTrack;
constexpr int kDirectoryTrack = image::kC64Cpm.SkippedTrack;

}  // namespace

void FillTrackOffsets(TrackOffsetTable& offsets) {
  std::int32_t offset = 0;
  for (int track = 1; track <= kTrackCount; ++track) {
    offsets[track - 1] = offset;
    offset += image::SectorsOnTrack(track) * image::kSectorSize;
  }
}

std::int64_t TrackOffset(const TrackOffsetTable& offsets, int track) {
  if (track < 1 || track > kTrackCount) return -1;
  return offsets[track - 1];
}

// With 2 reserved tracks, unit 4 starts at logical sector 16, which is track 3, sector 16: 256
// bytes lie there and the other 768 at the start of track 4.
BlockPlace BlockLocation(int unit, int reservedTracks, const TrackOffsetTable& offsets) {
  BlockPlace place;
  const std::int64_t logical = std::int64_t{4} * unit;
  std::int64_t track = std::int64_t{reservedTracks} + 1 + logical / kCpmSectorsPerTrack;
  place.Sector = static_cast<int>(logical % kCpmSectorsPerTrack);
  // Steps over the skipped track: a computed 18 becomes 19, and the tracks after it move up by one
  // as well.
  if (track >= kDirectoryTrack) ++track;
  // Far outside the table the exact number no longer matters.
  if (track < -1000 || track > 1000) track = kTrackCount + 1;
  place.Track = static_cast<int>(track);

  const std::int64_t trackOffset = TrackOffset(offsets, place.Track);
  place.Address = trackOffset < 0 ? -1 : trackOffset + image::kSectorSize * place.Sector;

  switch (place.Sector) {
    case 14: place.FirstPart = 768; break;
    case 15: place.FirstPart = 512; break;
    case 16: place.FirstPart = 256; break;
    default: place.FirstPart = kUnitSize; break;
  }
  if (place.FirstPart < kUnitSize) {
    place.ContinuationTrack = place.Track + 1;
    if (place.ContinuationTrack == kDirectoryTrack) place.ContinuationTrack = kDirectoryTrack + 1;
    place.ContinuationOffset = TrackOffset(offsets, place.ContinuationTrack);
  }
  return place;
}

}  // namespace c64reader
