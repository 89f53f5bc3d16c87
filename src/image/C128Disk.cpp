#include "image/C128Disk.h"

#include <algorithm>
#include <string>

#include "text/Text.h"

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
constexpr std::string_view kDiskId = "CP";
constexpr std::string_view kDosType = "2A";

// What track 1, sector 0 says of a C128 CP/M disk of a 1541 or 1571:
// nothing (no "CBM"), one side or two.
enum class C128Mark { None, SingleSided, DoubleSided };

C128Mark ReadC128Mark(std::span<const std::uint8_t> firstSector) {
  if (firstSector.size() <= kC128SidesOffset ||
      !std::equal(kC128Mark.begin(), kC128Mark.end(), firstSector.begin(),
                  [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; })) {
    return C128Mark::None;
  }
  return firstSector[kC128SidesOffset] == kC128DoubleSided ? C128Mark::DoubleSided : C128Mark::SingleSided;
}

std::span<std::uint8_t> SectorAt(std::span<std::uint8_t> image, std::int64_t offset) {
  return image.subspan(static_cast<std::size_t>(offset), kSectorSize);
}

// Sector `sector` of track `track` of a side of a 1541 or 1571 disk whose
// first track starts at `side`.
std::span<std::uint8_t> SideSector(std::span<std::uint8_t> image, std::int64_t side, int track, int sector) {
  return SectorAt(image, side + D64TrackStart(track) + std::int64_t{sector} * kSectorSize);
}

void Put(std::span<std::uint8_t> sector, std::size_t at, std::string_view text) {
  std::copy(text.begin(), text.end(), sector.begin() + static_cast<std::ptrdiff_t>(at));
}

void PutBytes(std::span<std::uint8_t> sector, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), sector.begin() + static_cast<std::ptrdiff_t>(at));
}

// A CBM DOS header of a 1541 or 1571 whose map has no free sector: every
// count and every bit 0.
void WriteHeader(std::span<std::uint8_t> header, bool doubleSided) {
  std::fill(header.begin(), header.end(), std::uint8_t{0});
  header[0] = kHeaderTrack;  // the CBM directory's first sector, as CBM DOS writes it
  header[1] = 1;
  header[kHeaderDosVersion] = 'A';
  header[kHeaderSides] = doubleSided ? 0x80 : 0x00;
  std::fill(header.begin() + kHeaderName, header.begin() + kHeaderPaddedEnd, kPadding);
  Put(header, kHeaderName, kCpmDiskName);
  Put(header, kHeaderId, kDiskId);
  Put(header, kHeaderDosType, kDosType);
}

void WriteMarks(std::span<std::uint8_t> image, bool doubleSided) {
  const std::span<std::uint8_t> boot = SideSector(image, 0, 1, 0);
  Put(boot, 0, kC128Mark);
  if (doubleSided) boot[kC128SidesOffset] = kC128DoubleSided;
  WriteHeader(SideSector(image, 0, kHeaderTrack, 0), doubleSided);
  if (doubleSided) {
    const std::span<std::uint8_t> secondMap = SideSector(image, D64TrackStart(kTracksPerSide + 1), kHeaderTrack, 0);
    std::fill(secondMap.begin(), secondMap.end(), std::uint8_t{0});
  }
}

// The disk name of a 1581's header as a message shows it: up to its
// padding, characters that are not printable as "?".
std::string HeaderName(std::span<const std::uint8_t> header) {
  std::string name;
  for (std::size_t i = kD81HeaderName; i < kD81HeaderName + 16; ++i) {
    const std::uint8_t c = header[i];
    if (c == kPadding || c == 0) break;
    name += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  return name;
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

Sighting TellC64(std::span<const std::uint8_t> firstSector) {
  return {ReadC128Mark(firstSector) == C128Mark::None, {}};
}

Sighting TellC128(std::span<const std::uint8_t> firstSector) {
  switch (ReadC128Mark(firstSector)) {
    case C128Mark::None: return {};
    case C128Mark::SingleSided: return {true, {}};
    case C128Mark::DoubleSided: break;
  }
  return {
      false,
      "a D64 image holds one side, but its track 1, sector 0 marks a double-sided C128 CP/M disk (\"CBM\", byte 255 "
      "0xFF); --format c128 reads it as a single-sided one, --format c64 as a C64 CP/M disk"};
}

Sighting TellC128DoubleSided(std::span<const std::uint8_t> firstSector) {
  switch (ReadC128Mark(firstSector)) {
    case C128Mark::DoubleSided: return {true, {}};
    case C128Mark::None:
      return {false,
              "a D71 image, but its track 1, sector 0 does not begin with \"CBM\", the mark of a C128 CP/M disk; "
              "--format c128-ds reads it as one anyway"};
    case C128Mark::SingleSided: break;
  }
  return {false, "a D71 image, but its track 1, sector 0 marks a single-sided C128 CP/M disk (byte 255 is " +
                     text::Hex(firstSector[kC128SidesOffset]) +
                     ", not 0xFF); --format c128-ds reads it as a double-sided one anyway"};
}

Sighting TellC128On1581(std::span<const std::uint8_t> header) {
  if (header.size() < kD81Header.Size) return {};
  if (header[kD81HeaderDosVersion] != kD81DosVersion) {
    return {false, "a D81 image, but its track 40, sector 0 holds no CBM DOS header (byte 2 is " +
                       text::Hex(header[kD81HeaderDosVersion]) + ", not " + text::Hex(kD81DosVersion) +
                       "); --format c128-1581 reads it as a C128 CP/M disk anyway"};
  }
  const std::string name = HeaderName(header);
  if (name == kCpmDiskName) return {true, {}};
  const std::string found = name.empty() ? "names no disk" : "names the disk \"" + name + "\"";
  return {false, "a D81 image, but the CBM DOS header on its track 40, sector 0 " + found + ", not \"" +
                     std::string(kCpmDiskName) +
                     "\" as that of a C128 CP/M disk does; --format c128-1581 reads it as one anyway"};
}

void WriteC128Marks(std::span<std::uint8_t> image) { WriteMarks(image, false); }

void WriteC128DoubleSidedMarks(std::span<std::uint8_t> image) { WriteMarks(image, true); }

void WriteC128On1581Marks(std::span<std::uint8_t> image) {
  const std::span<std::uint8_t> header = SectorAt(image, kD81HeaderOffset);
  // The CBM directory starts on track 40, sector 3; disk ID "80", DOS "3D".
  PutBytes(header, 0, {kD81SystemTrack, 3, kD81DosVersion, 0x00});
  std::fill(header.begin() + kD81HeaderName, header.begin() + 0x1D, kPadding);
  Put(header, kD81HeaderName, kCpmDiskName);
  Put(header, 0x16, "80");
  Put(header, 0x19, "3D");
  // The two sectors of the allocation map, linked, every track without a
  // free sector; byte 7, the auto-boot flag, stays 0.
  PutBytes(SectorAt(image, kD81HeaderOffset + kSectorSize), 0,
           {kD81SystemTrack, 2, kD81DosVersion, 0xBB, '8', '0', 0x40});
  PutBytes(SectorAt(image, kD81HeaderOffset + 2 * kSectorSize), 0, {0x00, 0xFF, kD81DosVersion, 0xBB, '8', '0', 0x40});
  // An empty CBM directory: the last of its sectors.
  PutBytes(SectorAt(image, kD81HeaderOffset + 3 * kSectorSize), 0, {0x00, 0xFF});
}

}  // namespace image
