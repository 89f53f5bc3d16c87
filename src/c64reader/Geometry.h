#pragma once
// Where tracks and CP/M allocation units lie in a D64 image. The image
// stores 21, 19, 18 or 17 sectors per track by zone; CP/M sees 17 sectors
// on every track, starts after the reserved tracks, skips track 18 and
// groups four sectors into one 1024-byte unit.

#include <array>
#include <cstdint>

#include "image/Format.h"

namespace c64reader {

// The table covers 40 tracks, the most a D64 image holds.
constexpr int kTrackCount = 40;
constexpr int kUnitSize = image::kC64Cpm.UnitSize;

// Byte offset of tracks 1 to 40, stored from index 0.
using TrackOffsetTable = std::array<std::int32_t, kTrackCount>;

void FillTrackOffsets(TrackOffsetTable& offsets);

// The offset of a 1-based track, or -1 for a track the table does not hold.
std::int64_t TrackOffset(const TrackOffsetTable& offsets, int track);

// One run of a unit's bytes in the image.
struct UnitPiece {
  std::int64_t Offset = -1;  // where the run lies in the image; -1 beyond track 40
  int Size = 0;              // its bytes
  int From = 0;              // the unit's byte it starts with
};

// A unit's one or two pieces, in the unit's order.
struct UnitPieces {
  std::array<UnitPiece, 2> Items{};
  int Count = 0;

  const UnitPiece* begin() const { return Items.data(); }
  const UnitPiece* end() const { return Items.data() + Count; }
};

struct BlockPlace {
  int Track = 0;                         // image track of the unit's first sector
  int Sector = 0;                        // 0 to 16, in CP/M's view of the track
  std::int64_t Address = -1;             // byte offset of that sector; -1 beyond track 40
  int FirstPart = kUnitSize;             // bytes of the unit on that track from there on
  int ContinuationTrack = 0;             // where the rest starts at sector 0, when FirstPart < 1024
  std::int64_t ContinuationOffset = -1;  // -1 beyond track 40

  // Whether the unit runs over into the continuation track.
  bool IsSplit() const { return FirstPart < kUnitSize; }
  // The whole unit from its address, or the first part there and the rest
  // from the start of the continuation track.
  UnitPieces Pieces() const {
    if (!IsSplit()) return {{{{Address, kUnitSize, 0}}}, 1};
    return {{{{Address, FirstPart, 0}, {ContinuationOffset, kUnitSize - FirstPart, FirstPart}}}, 2};
  }
  // Whether every piece has its place inside the track table.
  bool IsInsideTheTable() const {
    for (const UnitPiece& piece : Pieces()) {
      if (piece.Offset < 0) return false;
    }
    return true;
  }
};

// Locates unit `unit` with `reservedTracks` reserved tracks. A piece whose
// track lies outside the 40 tracks of the table gets the offset -1: callers
// treat it as lying past the end of the image.
BlockPlace BlockLocation(int unit, int reservedTracks, const TrackOffsetTable& offsets);

}  // namespace c64reader
