#include "image/C128Disk.h"

#include <algorithm>
#include <string_view>

namespace image {

namespace {

// The CBM DOS header's fixed parts. The allocation map (from byte 0x04, 35
// tracks of 4 bytes: free sectors, their bits) and the second side's free
// sector counts (from byte 0xDD) are all zeros: no sector is free.
constexpr std::size_t kHeaderDosVersion = 0x02;  // 'A'
constexpr std::size_t kHeaderSides = 0x03;       // 0x80 on a double-sided disk
constexpr std::size_t kHeaderName = 0x90;        // 16 bytes, padded with 0xA0
constexpr std::size_t kHeaderId = 0xA2;
constexpr std::size_t kHeaderDosType = 0xA5;
constexpr std::size_t kHeaderPaddedEnd = 0xAB;  // 0x90 to 0xAA: name, ID and DOS type, padded with 0xA0

constexpr std::uint8_t kPadding = 0xA0;
constexpr std::string_view kDiskName = "CP/M PLUS";
constexpr std::string_view kDiskId = "CP";
constexpr std::string_view kDosType = "2A";

std::span<std::uint8_t> SectorOf(std::span<std::uint8_t> image, int track, int sector) {
  return image.subspan(
      static_cast<std::size_t>(ImageTrackStart(image.size(), track)) + static_cast<std::size_t>(sector) * kSectorSize,
      kSectorSize);
}

void Put(std::span<std::uint8_t> sector, std::size_t at, std::string_view text) {
  std::copy(text.begin(), text.end(), sector.begin() + static_cast<std::ptrdiff_t>(at));
}

// A CBM DOS header whose map has no free sector: every count and every bit 0.
void WriteHeader(std::span<std::uint8_t> header, bool doubleSided) {
  std::fill(header.begin(), header.end(), std::uint8_t{0});
  header[0] = kHeaderTrack;  // the CBM directory's first sector, as CBM DOS writes it
  header[1] = 1;
  header[kHeaderDosVersion] = 'A';
  header[kHeaderSides] = doubleSided ? 0x80 : 0x00;
  std::fill(header.begin() + kHeaderName, header.begin() + kHeaderPaddedEnd, kPadding);
  Put(header, kHeaderName, kDiskName);
  Put(header, kHeaderId, kDiskId);
  Put(header, kHeaderDosType, kDosType);
}

}  // namespace

void WriteC128Marks(std::span<std::uint8_t> image, const DiskFormat& format) {
  if (!format.Parameters.Cpm3) return;
  const bool doubleSided = format.Parameters.Tracks > kTracksPerSide;
  const std::span<std::uint8_t> boot = SectorOf(image, 1, 0);
  Put(boot, 0, kC128Mark);
  if (doubleSided) boot[kC128SidesOffset] = kC128DoubleSided;
  WriteHeader(SectorOf(image, kHeaderTrack, 0), doubleSided);
  if (doubleSided) {
    const std::span<std::uint8_t> secondMap = SectorOf(image, kTracksPerSide + kHeaderTrack, 0);
    std::fill(secondMap.begin(), secondMap.end(), std::uint8_t{0});
  }
}

}  // namespace image
