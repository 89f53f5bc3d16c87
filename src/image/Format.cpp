#include "image/Format.h"

#include <algorithm>

namespace image {

namespace {

DiskFormat BuildC64Format() {
  DiskFormat format{kC64Cpm, {}, {kD64Size35, kD64Size35WithErrors, kD64Size40, kD64Size40WithErrors}};
  const CpmParameters& p = format.Parameters;
  format.SectorOffset.reserve(static_cast<std::size_t>(p.DataSectors()));
  for (int n = 0; n < p.DataSectors(); ++n) {
    const int cpmTrack = p.ReservedTracks + n / p.SectorsPerTrack;
    const int sector = n % p.SectorsPerTrack;
    format.SectorOffset.push_back(D64TrackStart(C64ImageTrack(cpmTrack)) + std::int64_t{sector} * p.SectorSize);
  }
  return format;
}

// The C128 layouts: each side's tracks 1 to 35 in turn, each in
// C128SectorOrder; the second side's track t is image track 35 + t.
DiskFormat BuildC128Format(const CpmParameters& parameters, std::vector<std::size_t> sizes) {
  DiskFormat format{parameters, {}, std::move(sizes), kC128Mark, 0};
  const int sides = parameters.Tracks / kTracksPerSide;
  const std::size_t size = format.ImageSizes.front();
  for (int side = 0; side < sides; ++side) {
    for (int track = 1; track <= kTracksPerSide; ++track) {
      const std::int64_t start = ImageTrackStart(size, side * kTracksPerSide + track);
      for (const int sector : C128SectorOrder(track)) {
        format.SectorOffset.push_back(start + std::int64_t{sector} * kSectorSize);
      }
    }
  }
  return format;
}

}  // namespace

std::vector<int> C128SectorOrder(int track) {
  constexpr int kStep = 5;
  const int sectors = SectorsOnTrack(track);
  std::vector<int> order;
  for (int n = 0; n < sectors; ++n) {
    const int sector = kStep * n % sectors;
    const bool boot = track == 1 && (sector == 0 || sector == 5);
    const bool header = track == kHeaderTrack && sector == 0;
    if (!boot && !header) order.push_back(sector);
  }
  return order;
}

bool DiskFormat::AcceptsSize(std::size_t size) const {
  return std::find(ImageSizes.begin(), ImageSizes.end(), size) != ImageSizes.end();
}

const DiskFormat& C64Format() {
  static const DiskFormat format = BuildC64Format();
  return format;
}

const DiskFormat& C128Format() {
  static const DiskFormat format =
      BuildC128Format(kC128Cpm, {kD64Size35, kD64Size35WithErrors, kD64Size40, kD64Size40WithErrors});
  return format;
}

const DiskFormat& C128DoubleSidedFormat() {
  static const DiskFormat format = BuildC128Format(kC128DoubleSidedCpm, {kD71Size, kD71SizeWithErrors});
  return format;
}

}  // namespace image
