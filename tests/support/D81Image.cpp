/*
 * Converts between the flat CP/M image that cpmtools works on and the sector order of a D81, and
 * builds the part of track 40 that CP/M skips. Both directions walk the list from D81SectorPlaces,
 * whose nth entry is the image offset of the nth 256 bytes behind the flat image's dummy track.
 * D81SystemHalf fills the gap that this list leaves out, for fresh and converted images alike.
 */
#include "D81Image.h"

#include <algorithm>
#include <stdexcept>

#include "C128Image.h"

namespace testing_support {

namespace {

constexpr std::size_t kSector = 256;

// 5120 + 819200 - 5120 = 819200: the dummy track is as large as the gap, so this equals 160 tracks
// of 5 * 1024 bytes in D81Diskdef.
std::size_t FlatSize() { return kD81DummyBytes + kD81Size - (kD81SystemEnd - kD81SystemStart); }

}  // namespace

std::string D81Diskdef() {
  return std::string("diskdef ") + kD81DiskdefName +
         "\n  seclen 1024\n  tracks 160\n  sectrk 5\n  blocksize 2048\n  maxdir 128\n  skew 0\n  boottrk 1\n"
         "  os 3\nend\n";
}

// 3180 offsets: entry 1559 is 399104 and entry 1560 jumps over the gap to 404480.
std::vector<std::size_t> D81SectorPlaces() {
  std::vector<std::size_t> places;
  for (std::size_t at = 0; at < kD81Size; at += kSector) {
    if (at < kD81SystemStart || at >= kD81SystemEnd) places.push_back(at);
  }
  return places;
}

std::vector<std::uint8_t> D81SystemHalf(bool autoBoot, bool emptyDirectory, std::uint8_t (*rest)(std::size_t)) {
  std::vector<std::uint8_t> half(kD81SystemEnd - kD81SystemStart);
  // `rest` gets offsets in the image, not in the half. Its bytes survive in sectors 4 to 19, and
  // in sector 3 unless `emptyDirectory` is set.
  for (std::size_t i = 0; i < half.size(); ++i) half[i] = rest(kD81SystemStart + i);
  const auto sector = [&half](int n) { return half.begin() + n * static_cast<std::ptrdiff_t>(kSector); };
  // The header: 28 03 44 00, the name padded with A0 to 16 bytes, A0 A0,
  // the ID "80", A0, the DOS type "3D", A0 A0, zeros to the end.
  std::fill(sector(0), sector(1), 0x00);
  const std::uint8_t start[] = {0x28, 0x03, 0x44, 0x00};
  std::copy(std::begin(start), std::end(start), sector(0));
  const std::string name = "CP/M PLUS";
  std::fill(sector(0) + 4, sector(0) + 4 + 16, 0xA0);
  std::copy(name.begin(), name.end(), sector(0) + 4);
  const std::uint8_t tail[] = {0xA0, 0xA0, '8', '0', 0xA0, '3', 'D', 0xA0, 0xA0};
  std::copy(std::begin(tail), std::end(tail), sector(0) + 20);
  // The map: two sectors of eight bytes, then 40 track entries all zero.
  const std::uint8_t flag = autoBoot ? 0x80 : 0x00;
  const std::uint8_t first[] = {0x28, 0x02, 0x44, 0xBB, 0x38, 0x30, 0x40, flag};
  const std::uint8_t second[] = {0x00, 0xFF, 0x44, 0xBB, 0x38, 0x30, 0x40, flag};
  std::fill(sector(1), sector(3), 0x00);
  std::copy(std::begin(first), std::end(first), sector(1));
  std::copy(std::begin(second), std::end(second), sector(2));
  if (emptyDirectory) {
    std::fill(sector(3), sector(4), 0x00);
    sector(3)[1] = 0xFF;
  }
  return half;
}

// `size` must be at least kD81Size, where the last fill starts; with kD81SizeWithErrors the 3200
// bytes behind it become 0.
std::vector<std::uint8_t> D81FreshImage(std::size_t size) {
  std::vector<std::uint8_t> image(size, 0xE5);
  const std::vector<std::uint8_t> half = D81SystemHalf(false, true, [](std::size_t) -> std::uint8_t { return 0; });
  std::copy(half.begin(), half.end(), image.begin() + static_cast<std::ptrdiff_t>(kD81SystemStart));
  std::fill(image.begin() + static_cast<std::ptrdiff_t>(kD81Size), image.end(), 0);
  return image;
}

std::vector<std::uint8_t> FlatToD81(const std::vector<std::uint8_t>& flat) {
  std::vector<std::uint8_t> image(kD81Size);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = OutsideByte(i);
  const std::vector<std::uint8_t> half = D81SystemHalf(true, false, OutsideByte);
  std::copy(half.begin(), half.end(), image.begin() + static_cast<std::ptrdiff_t>(kD81SystemStart));
  return FlatIntoD81(flat, std::move(image));
}

std::vector<std::uint8_t> FlatIntoD81(const std::vector<std::uint8_t>& flat, std::vector<std::uint8_t> image) {
  // A longer image is accepted, and its bytes from kD81Size on stay as they were.
  if (image.size() < kD81Size) throw std::invalid_argument("image shorter than a D81 image");
  const std::vector<std::size_t> places = D81SectorPlaces();
  for (std::size_t n = 0; n < places.size(); ++n) {
    for (std::size_t i = 0; i < kSector; ++i) {
      // Sector 0 comes from flat offset 5120; from entry 1560 on, flat and image offsets are equal
      // (5120 + 1560 * 256 = 404480).
      const std::size_t from = kD81DummyBytes + n * kSector + i;
      image[places[n] + i] = from < flat.size() ? flat[from] : 0xE5;
    }
  }
  return image;
}

std::vector<std::uint8_t> D81ToFlat(const std::vector<std::uint8_t>& image) {
  std::vector<std::uint8_t> flat(FlatSize(), 0xE5);
  const std::vector<std::size_t> places = D81SectorPlaces();
  for (std::size_t n = 0; n < places.size(); ++n) {
    // A short image ends the copy early, leaving the 0xE5 of the initial fill.
    for (std::size_t i = 0; i < kSector && places[n] + i < image.size(); ++i) {
      flat[kD81DummyBytes + n * kSector + i] = image[places[n] + i];
    }
  }
  return flat;
}

}  // namespace testing_support
