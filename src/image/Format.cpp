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

}  // namespace

bool DiskFormat::AcceptsSize(std::size_t size) const {
  return std::find(ImageSizes.begin(), ImageSizes.end(), size) != ImageSizes.end();
}

const DiskFormat& C64Format() {
  static const DiskFormat format = BuildC64Format();
  return format;
}

}  // namespace image
