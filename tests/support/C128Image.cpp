/*
 * Moves data between the flat image cpmtools works on and a C128 disk image by way of one list of
 * byte offsets, in which entry n tells where logical sector n lies. FlatToC128 fills an image with
 * a pattern and passes it to FlatIntoC128, which overwrites the listed sectors; C128ToFlat copies
 * the same sectors back. C128FreshImage builds an empty disk from that list without a flat image.
 */
#include "C128Image.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace testing_support {

namespace {

constexpr std::size_t kSector = 256;
constexpr std::size_t kSideBytes = 174848;

// 1541 zones: tracks 1-17 hold 21 sectors, 18-24 19, 25-30 18, 31-35 17.
int ZoneSectors(int track) {
  // Pairs of a zone's last track and its sector count, in rising order, since the first zone that
  // reaches the track wins.
  static const int zones[][2] = {{17, 21}, {24, 19}, {30, 18}, {35, 17}};
  for (const auto& zone : zones) {
    if (track <= zone[0]) return zone[1];
  }
  throw std::out_of_range("track " + std::to_string(track));
}

// Sums the tracks before this one: track 18 starts at 17 * 21 * 256 = 91392.
std::size_t SideTrackStart(int track) {
  std::size_t offset = 0;
  for (int t = 1; t < track; ++t) offset += static_cast<std::size_t>(ZoneSectors(t)) * kSector;
  return offset;
}

}  // namespace

std::string C128Layout::Diskdef() const {
  // The dummy tracks, then the CP/M area as tracks of four sectors.
  const std::size_t tracks = kC128DummyTracks + Sectors() / 4;
  return "diskdef " + DiskdefName() + "\n  seclen 256\n  tracks " + std::to_string(tracks) +
         "\n  sectrk 4\n  blocksize " + std::to_string(BlockSize()) + "\n  maxdir " + std::to_string(DirEntries()) +
         "\n  skew 0\n  boottrk " + std::to_string(kC128DummyTracks) + "\n  os 3\nend\n";
}

std::vector<std::size_t> C128SectorPlaces(const C128Layout& layout) {
  std::vector<std::size_t> places;
  for (int side = 0; side < layout.Sides; ++side) {
    for (int track = 1; track <= 35; ++track) {
      const int count = ZoneSectors(track);
      for (int n = 0; n < count; ++n) {
        // 5 shares no factor with 21, 19, 18 or 17, so n = 0 to count - 1 meets each sector once:
        // 0, 5, 10, 15, 20, 4 and so on for 21 sectors.
        const int sector = (5 * n) % count;
        // The 35 tracks hold 683 sectors; these three exceptions leave the 680 that Sectors()
        // counts for a side.
        if (track == 1 && (sector == 0 || sector == 5)) continue;
        if (track == 18 && sector == 0) continue;
        places.push_back(side * kSideBytes + SideTrackStart(track) + static_cast<std::size_t>(sector) * kSector);
      }
    }
  }
  if (places.size() != layout.Sectors()) throw std::logic_error("C128 sector count");
  return places;
}

// Within one 256-byte sector no value repeats, as 7 is odd; the term offset / 256 makes
// neighbouring sectors differ.
std::uint8_t OutsideByte(std::size_t offset) { return static_cast<std::uint8_t>((offset * 7 + offset / 256) ^ 0x5A); }

std::vector<std::uint8_t> FlatToC128(const C128Layout& layout, const std::vector<std::uint8_t>& flat) {
  std::vector<std::uint8_t> image(layout.ImageSize());
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = OutsideByte(i);
  const std::string mark = "CBM";
  std::copy(mark.begin(), mark.end(), image.begin());
  image[255] = layout.Sides == 2 ? 0xFF : 0x00;
  return FlatIntoC128(layout, flat, std::move(image));
}

std::vector<std::uint8_t> FlatIntoC128(const C128Layout& layout, const std::vector<std::uint8_t>& flat,
                                       std::vector<std::uint8_t> image) {
  if (image.size() < layout.ImageSize()) throw std::invalid_argument("image shorter than its layout");
  const std::vector<std::size_t> places = C128SectorPlaces(layout);
  for (std::size_t n = 0; n < places.size(); ++n) {
    for (std::size_t i = 0; i < kSector; ++i) {
      // Skips the dummy tracks: flat byte 2048 is the first of logical sector 0, which lies on
      // track 1, sector 10, at image offset 2560.
      const std::size_t from = kC128DummyBytes + n * kSector + i;
      image[places[n] + i] = from < flat.size() ? flat[from] : 0xE5;
    }
  }
  return image;
}

std::vector<std::uint8_t> C128ToFlat(const C128Layout& layout, const std::vector<std::uint8_t>& image) {
  const std::vector<std::size_t> places = C128SectorPlaces(layout);
  std::vector<std::uint8_t> flat(kC128DummyBytes + places.size() * kSector, 0xE5);
  for (std::size_t n = 0; n < places.size(); ++n) {
    // An image that ends early leaves 0xE5 in the rest of the flat image.
    for (std::size_t i = 0; i < kSector && places[n] + i < image.size(); ++i) {
      flat[kC128DummyBytes + n * kSector + i] = image[places[n] + i];
    }
  }
  return flat;
}

// The size must be at least layout.ImageSize(), because the fills below don't check the end; bytes
// beyond the layout stay 0.
std::vector<std::uint8_t> C128FreshImage(const C128Layout& layout, std::size_t size) {
  std::vector<std::uint8_t> image(size, 0);
  for (const std::size_t place : C128SectorPlaces(layout))
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(place), kSector, 0xE5);
  std::copy_n("CBM", 3, image.begin());
  if (layout.Sides == 2) image[255] = 0xFF;
  const auto header = image.begin() + static_cast<std::ptrdiff_t>(SideTrackStart(18));
  const std::uint8_t start[] = {18, 1, 'A', static_cast<std::uint8_t>(layout.Sides == 2 ? 0x80 : 0x00)};
  std::copy(std::begin(start), std::end(start), header);
  // Name, ID and DOS type from byte 0x90 on, padded with 0xA0.
  const std::string names =
      "CP/M PLUS\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0"
      "CP\xA0"
      "2A\xA0\xA0\xA0\xA0";
  // The 27 bytes fill 0x90 to 0xAA. The literal is split because \xA0 would otherwise take a
  // following C or 2A as further hex digits.
  std::copy(names.begin(), names.end(), header + 0x90);
  return image;
}

}  // namespace testing_support
