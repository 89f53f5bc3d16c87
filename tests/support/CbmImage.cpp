/*
 * Builds freshly formatted CBM DOS images in memory and works out where a block lies in them.
 * BlankCbmDisk starts from a zeroed image, fills in error bytes if the shape has them, then lets
 * Format1541 or Format1581 write header, BAM and an empty directory block. The formatters leave
 * many bytes unwritten and rely on those zeros. Sizes and block offsets both rest on the same
 * sectors-per-track rule, so they agree.
 */
#include "CbmImage.h"

#include <algorithm>
#include <stdexcept>

namespace testing_support {

namespace {

constexpr std::size_t kSector = 256;

int ZoneSectors(int track) {
  if (track <= 17) return 21;
  if (track <= 24) return 19;
  if (track <= 30) return 18;
  return 17;
}

// Track 18 starts after 17 tracks of 21 sectors, at 357 * 256 = 91392; track 36 gives the length
// of a whole 35-track side, 174848.
std::size_t ZonedStart(int track) {
  std::size_t offset = 0;
  for (int t = 1; t < track; ++t) offset += static_cast<std::size_t>(ZoneSectors(t)) * kSector;
  return offset;
}

CbmShape Shape(std::string name, std::string drive, int tracks, bool errors, int directory, int free) {
  CbmShape shape{std::move(name), std::move(drive), tracks, errors, 0, directory, free};
  std::size_t bytes = 0;
  // CbmSectorsOn reads just the drive and the track count, so it can be called while Size is still
  // 0.
  for (int t = 1; t <= tracks; ++t) bytes += static_cast<std::size_t>(CbmSectorsOn(shape, t)) * kSector;
  // One error byte per sector: 174848 bytes are 683 sectors, which makes 175531.
  shape.Size = errors ? bytes + bytes / kSector : bytes;
  return shape;
}

void SetFree(std::vector<std::uint8_t>& map, std::size_t bits, int sector, bool free) {
  // A set bit means free, lowest bit first: sector 10 is bit 2 of the second byte.
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << (sector % 8));
  if (free) {
    map[bits + static_cast<std::size_t>(sector / 8)] |= bit;
  } else {
    map[bits + static_cast<std::size_t>(sector / 8)] &= static_cast<std::uint8_t>(~bit);
  }
}

// A BAM entry of `sectors`, of which `used` (from sector 0 on) are used.
void MapTrack(std::vector<std::uint8_t>& image, std::size_t count, std::size_t bits, int sectors, int used) {
  // Track 18 with 19 sectors and 2 used gets the count 17 and the bytes 0xFC 0xFF 0x07; bits past
  // the last sector stay 0.
  image[count] = static_cast<std::uint8_t>(sectors - used);
  for (int s = 0; s < sectors; ++s) SetFree(image, bits, s, s >= used);
}

void Text(std::vector<std::uint8_t>& image, std::size_t at, const std::string& text) {
  std::copy(text.begin(), text.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

void Format1541(const CbmShape& shape, std::vector<std::uint8_t>& image, bool doubleSided) {
  const std::size_t header = CbmBlockOffset(shape, 18, 0);
  image[header] = 18;
  image[header + 1] = 1;
  image[header + 2] = 'A';
  image[header + 3] = doubleSided ? 0x80 : 0x00;
  // Four bytes a track, a count and three of bits, end at 0x8F, just before the name. Tracks 36 to
  // 40 of a longer image get no entry.
  for (int t = 1; t <= 35; ++t) {
    MapTrack(image, header + 4 * static_cast<std::size_t>(t), header + 4 * static_cast<std::size_t>(t) + 1,
             ZoneSectors(t), t == 18 ? 2 : 0);
  }
  // The padding has to come first, since Text overwrites just the characters it is given.
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(header + 0x90), 0x1B, 0xA0);
  Text(image, header + 0x90, "TEST DISK");
  Text(image, header + 0xA2, "TD");
  Text(image, header + 0xA5, "2A");
  if (doubleSided) {
    const std::size_t second = CbmBlockOffset(shape, 53, 0);
    // The second side's entries are split: the counts fill header bytes 0xDD to 0xFF, the bits lie
    // three bytes a track in track 53, sector 0.
    for (int t = 36; t <= 70; ++t) {
      const auto i = static_cast<std::size_t>(t - 36);
      const int sectors = ZoneSectors(t - 35);
      MapTrack(image, header + 0xDD + i, second + 3 * i, sectors, t == 53 ? sectors : 0);
    }
  }
  // With the link track left at 0, this marks the directory's last block.
  image[CbmBlockOffset(shape, 18, 1) + 1] = 0xFF;
}

void Format1581(const CbmShape& shape, std::vector<std::uint8_t>& image) {
  const std::size_t header = CbmBlockOffset(shape, 40, 0);
  image[header] = 40;
  image[header + 1] = 3;
  image[header + 2] = 'D';
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(header + 4), 0x19, 0xA0);
  Text(image, header + 4, "TEST DISK");
  Text(image, header + 0x16, "TD");
  Text(image, header + 0x19, "3D");
  image[header + 0x1B] = 0xA0;
  image[header + 0x1C] = 0xA0;
  for (int map = 0; map < 2; ++map) {
    const std::size_t bam = CbmBlockOffset(shape, 40, 1 + map);
    image[bam] = map == 0 ? 40 : 0;
    image[bam + 1] = map == 0 ? 2 : 0xFF;
    image[bam + 2] = 'D';
    image[bam + 3] = 0xBB;
    Text(image, bam + 4, "TD");
    image[bam + 6] = 0xC0;
    for (int i = 0; i < 40; ++i) {
      const int track = 40 * map + i + 1;
      // Six bytes a track, a count and 40 bits, so 40 entries from 0x10 end exactly with the
      // block.
      const std::size_t entry = bam + 0x10 + 6 * static_cast<std::size_t>(i);
      MapTrack(image, entry, entry + 1, 40, track == 40 ? 4 : 0);
    }
  }
  image[CbmBlockOffset(shape, 40, 3) + 1] = 0xFF;
}

}  // namespace

const std::vector<CbmShape>& CbmShapes() {
  // The free counts leave out the whole directory track, though the BAM shows free sectors on it:
  // 683 - 19 = 664. The 1571 loses track 53 as well: 1366 - 38 = 1328.
  static const std::vector<CbmShape> shapes = {
      Shape("d64-35", "1541", 35, false, 18, 664), Shape("d64-35-errors", "1541", 35, true, 18, 664),
      Shape("d64-40", "1541", 40, false, 18, 664), Shape("d64-40-errors", "1541", 40, true, 18, 664),
      Shape("d71", "1571", 70, false, 18, 1328),   Shape("d71-errors", "1571", 70, true, 18, 1328),
      Shape("d81", "1581", 80, false, 40, 3160),   Shape("d81-errors", "1581", 80, true, 40, 3160),
  };
  return shapes;
}

const CbmShape& CbmShapeNamed(const std::string& name) {
  for (const CbmShape& shape : CbmShapes()) {
    if (shape.Name == name) return shape;
  }
  throw std::invalid_argument("no CBM shape " + name);
}

int CbmSectorsOn(const CbmShape& shape, int track) {
  if (track < 1 || track > shape.Tracks) return 0;
  if (shape.Drive == "1581") return 40;
  return ZoneSectors(track > 35 && shape.Drive == "1571" ? track - 35 : track);
}

std::size_t CbmBlockOffset(const CbmShape& shape, int track, int sector) {
  // This refuses bad tracks too, as they have 0 sectors.
  if (sector < 0 || sector >= CbmSectorsOn(shape, track)) throw std::out_of_range("no such block");
  if (shape.Drive == "1581")
    return (static_cast<std::size_t>(track - 1) * 40 + static_cast<std::size_t>(sector)) * kSector;
  // Track 53 of a 1571 is track 18 of the second side: 174848 + 91392 = 266240.
  const std::size_t side = shape.Drive == "1571" && track > 35 ? ZonedStart(36) : 0;
  const int onSide = track > 35 && shape.Drive == "1571" ? track - 35 : track;
  return side + ZonedStart(onSide) + static_cast<std::size_t>(sector) * kSector;
}

std::vector<std::uint8_t> BlankCbmDisk(const CbmShape& shape) {
  std::vector<std::uint8_t> image(shape.Size, 0);
  if (shape.ErrorBytes) {
    // Each sector accounts for 257 bytes here, so 175531 gives 683.
    const std::size_t sectors = shape.Size / (kSector + 1);
    std::fill(image.end() - static_cast<std::ptrdiff_t>(sectors), image.end(), std::uint8_t{0x01});
  }
  if (shape.Drive == "1581") {
    Format1581(shape, image);
  } else {
    Format1541(shape, image, shape.Drive == "1571");
  }
  return image;
}

}  // namespace testing_support
