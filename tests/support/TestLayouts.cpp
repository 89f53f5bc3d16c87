/*
 * Holds the table of CP/M disk layouts that the tests run over, and finds directory entries, units
 * and foreign bytes in an image of any of them. The C64 geometry and empty disk are worked out
 * here, while the C128 and 1581 rows take theirs from their own helpers. The lookups rest on
 * AreaPlaces, the image offsets of the CP/M area's 256-byte sectors in CP/M order: directory slots
 * and unit numbers index into that list, so its order matters as much as its contents. The table
 * is built once and then shared by reference.
 */
#include "TestLayouts.h"

#include <algorithm>
#include <stdexcept>

#include "C128Image.h"
#include "CpmOracle.h"
#include "D81Image.h"

namespace testing_support {

namespace {

constexpr std::size_t kSector = 256;

// 1541 zones: tracks 1-17 hold 21 sectors, 18-24 19, 25-30 18, 31-40 17.
std::vector<int> ZonedTracks(int tracks, int sides) {
  // One count per track, the second side's after the first's. 35 tracks give 357 + 133 + 108 + 85
  // = 683 sectors, or 174848 bytes; 40 tracks give 768 sectors, or 196608 bytes.
  std::vector<int> sectors;
  for (int side = 0; side < sides; ++side) {
    for (int t = 1; t <= tracks; ++t) sectors.push_back(t <= 17 ? 21 : t <= 24 ? 19 : t <= 30 ? 18 : 17);
  }
  return sectors;
}

// The C64 layout's CP/M area: D64 tracks 3 to 35 but 18, sectors 0 to 16;
// the boot tracks 1 and 2 lie outside it.
std::vector<std::size_t> C64AreaPlaces() {
  // 32 tracks of 17 sectors make 544 places, which is 136 units of 1024 bytes, the Blocks of the
  // c64 row.
  const std::vector<int> tracks = ZonedTracks(35, 1);
  std::vector<std::size_t> places;
  std::size_t start = 0;
  for (int track = 1; track <= 35; ++track) {
    if (track >= 3 && track != 18) {
      for (std::size_t sector = 0; sector < 17; ++sector) places.push_back(start + sector * kSector);
    }
    // Advances by the track's full sector count, for skipped tracks too, as the image stores them
    // all. Track 3 starts at 42 * 256 = 10752 and track 4 at 16128, though the area uses just 17
    // of track 3's 21 sectors.
    start += static_cast<std::size_t>(tracks[static_cast<std::size_t>(track - 1)]) * kSector;
  }
  return places;
}

// An empty C64 CP/M data disk: the CP/M area 0xE5; on track 18 the CBM
// header of a real C64 CP/M disk, whose map leaves only track 18's
// sectors 2 to 18 free, and an empty CBM directory; every other byte 0.
std::vector<std::uint8_t> C64FreshImage(std::size_t size) {
  // The size must cover at least 35 tracks (174848 bytes), because the area's last sector ends
  // there. In a 40-track image the extra tracks stay 0.
  std::vector<std::uint8_t> image(size, 0);
  for (const std::size_t place : C64AreaPlaces())
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(place), kSector, 0xE5);
  // Track 18, sector 0: the 17 tracks before it hold 357 sectors, and 357 * 256 = 91392.
  const auto header = image.begin() + 91392;
  // The first two bytes link to track 18, sector 1, where the CBM directory starts.
  const std::uint8_t start[] = {18, 1, 'A', 0};
  std::copy(std::begin(start), std::end(start), header);
  // A free count, then one bit per sector from the lowest bit up, 1 for free: 0xFC takes sectors 0
  // and 1, 0x07 frees 16 to 18, and 6 + 8 + 3 gives the 17.
  const std::uint8_t track18[] = {17, 0xFC, 0xFF, 0x07};
  // The map has four bytes per track from byte 4 on, so 17 tracks come before this one.
  std::copy(std::begin(track18), std::end(track18), header + 4 + 4 * 17);
  // The literal is split because a hex escape takes in every hex digit that follows: \xA0 directly
  // before C or 2 would become one longer escape.
  const std::string names =
      "CP/M DISK\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0"
      "CP\xA0"
      "2A\xA0\xA0\xA0\xA0";
  std::copy(names.begin(), names.end(), header + 0x90);
  header[256 + 1] = 0xFF;  // the last sector of the CBM directory
  return image;
}

// Sizes with error information have one more byte per sector: 174848 + 683 = 175531, and 349696 +
// 1366 = 351062. ListingReads holds pairs of offset and length; in the c64 row 2048 bytes are the
// 64 entries of 32 bytes. The CP/M 3 rows pair Contradict, which alters an image so that its marks
// speak against the layout, with the Refusal text that quotes those marks, so the two must change
// together.
std::vector<TestLayout> MakeLayouts() {
  return {
      {.Name = "c64",
       .TestName = "C64",
       .Suffix = ".d64",
       .DiskdefName = "c64cpm",
       .Diskdef = kC64CpmDiskdef,
       .BlockSize = 1024,
       .DirEntries = 64,
       .Blocks = 136,
       .Cpm3 = false,
       .Sizes = {174848, 175531, 196608, 197376},
       .SectorsOnTrack = ZonedTracks(35, 1),
       .AreaPlaces = C64AreaPlaces,
       .ToImage = FlatToD64,
       .FlatInto = FlatIntoD64,
       .ToFlat = D64ToFlat,
       .FreshImage = C64FreshImage,
       .NewImages = {{35, 174848}, {40, 196608}},
       .NewBootMark = false,
       .LargeFile = 40000,
       // Track 3's first eight sectors.
       .ListingReads = {{0, 256}, {10752, 2048}, {91392, 512}}},
      {.Name = "c128",
       .TestName = "C128",
       .Suffix = ".d64",
       .DiskdefName = C128Layout{1}.DiskdefName(),
       .Diskdef = C128Layout{1}.Diskdef(),
       .BlockSize = 1024,
       .DirEntries = 64,
       .Blocks = 170,
       .Cpm3 = true,
       .Sizes = {174848, 175531, 196608, 197376},
       .SectorsOnTrack = ZonedTracks(35, 1),
       .AreaPlaces = [] { return C128SectorPlaces({1}); },
       .ToImage = [](const std::vector<std::uint8_t>& flat) { return FlatToC128({1}, flat); },
       .FlatInto = [](const std::vector<std::uint8_t>& flat,
                      std::vector<std::uint8_t> image) { return FlatIntoC128({1}, flat, std::move(image)); },
       .ToFlat = [](const std::vector<std::uint8_t>& image) { return C128ToFlat({1}, image); },
       .FreshImage = [](std::size_t size) { return C128FreshImage({1}, size); },
       .Contradict = [](std::vector<std::uint8_t>& image) { image[255] = 0xFF; },
       .Refusal = "a D64 image holds one side, but its track 1, sector 0 marks a double-sided C128 CP/M disk "
                  "(\"CBM\", byte 255 0xFF); --format c128 reads it as a single-sided one, --format c64 as a C64 "
                  "CP/M disk",
       .NewImages = {{35, 174848}, {40, 196608}},
       .NewBootMark = true,
       .LargeFile = 70001,
       // The directory's sectors lie scattered over track 1's sectors 3 to 20.
       .ListingReads = {{0, 256}, {3 * 256, 18 * 256}}},
      {.Name = "c128-ds",
       .TestName = "C128DoubleSided",
       .Suffix = ".d71",
       .DiskdefName = C128Layout{2}.DiskdefName(),
       .Diskdef = C128Layout{2}.Diskdef(),
       .BlockSize = 2048,
       .DirEntries = 128,
       .Blocks = 170,
       .Cpm3 = true,
       .Sizes = {349696, 351062},
       .SectorsOnTrack = ZonedTracks(35, 2),
       .AreaPlaces = [] { return C128SectorPlaces({2}); },
       .ToImage = [](const std::vector<std::uint8_t>& flat) { return FlatToC128({2}, flat); },
       .FlatInto = [](const std::vector<std::uint8_t>& flat,
                      std::vector<std::uint8_t> image) { return FlatIntoC128({2}, flat, std::move(image)); },
       .ToFlat = [](const std::vector<std::uint8_t>& image) { return C128ToFlat({2}, image); },
       .FreshImage = [](std::size_t size) { return C128FreshImage({2}, size); },
       .Contradict = [](std::vector<std::uint8_t>& image) { image[255] = 0x00; },
       .Refusal = "a D71 image, but its track 1, sector 0 marks a single-sided C128 CP/M disk (byte 255 is 0x00, "
                  "not 0xFF); --format c128-ds reads it as a double-sided one anyway",
       .NewImages = {{70, 349696}},
       .NewBootMark = true,
       .LargeFile = 70001,
       // Track 1's sectors 1 to 20.
       .ListingReads = {{0, 256}, {256, 20 * 256}}},
      {.Name = "c128-1581",
       .TestName = "C128On1581",
       .Suffix = ".d81",
       .DiskdefName = kD81DiskdefName,
       .Diskdef = D81Diskdef(),
       .BlockSize = 2048,
       .DirEntries = 128,
       .Blocks = 397,
       .Cpm3 = true,
       .Sizes = {kD81Size, kD81SizeWithErrors},
       .SectorsOnTrack = std::vector<int>(80, 40),
       .AreaPlaces = D81SectorPlaces,
       .ToImage = FlatToD81,
       .FlatInto = FlatIntoD81,
       .ToFlat = D81ToFlat,
       .FreshImage = D81FreshImage,
       // The header of a disk of CBM DOS files.
       .Contradict =
           [](std::vector<std::uint8_t>& image) {
             // Padded to the full 16 bytes of the name field, so nothing of the former name
             // remains behind it.
             const std::string name = "GAMES\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0";
             std::copy(name.begin(), name.end(), image.begin() + kD81SystemStart + 4);
           },
       .Refusal = "a D81 image, but the CBM DOS header on its track 40, sector 0 names the disk \"GAMES\", not "
                  "\"CP/M PLUS\" as that of a C128 CP/M disk does; --format c128-1581 reads it as one anyway",
       .NewImages = {{80, kD81Size}},
       .NewBootMark = false,
       .LargeFile = 600000,
       // The directory at the image's start; the header on track 40, sector
       // 0 and the auto-boot flag, byte 7 of sector 1, in one read.
       .ListingReads = {{0, 256}, {0, 4096}, {kD81SystemStart, 256 + 8}}},
  };
}

}  // namespace

// Tracks count from 1 and run on over the second side: for c128-ds, track 36 is the first of side
// two and starts at 174848.
std::size_t TestLayout::TrackStart(int track) const {
  std::size_t start = 0;
  for (int t = 1; t < track; ++t)
    start += static_cast<std::size_t>(SectorsOnTrack[static_cast<std::size_t>(t - 1)]) * kSector;
  return start;
}

const std::vector<TestLayout>& TestLayouts() {
  // Built on the first call and kept until the program ends, so references handed out here and by
  // TestLayoutNamed stay valid.
  static const std::vector<TestLayout> layouts = MakeLayouts();
  return layouts;
}

const TestLayout& TestLayoutNamed(std::string_view name) {
  for (const TestLayout& layout : TestLayouts()) {
    if (layout.Name == name) return layout;
  }
  throw std::invalid_argument("no test layout " + std::string(name));
}

std::string AllDiskdefs() {
  std::string text;
  // Nothing is put between the definitions, so each has to bring its own line end.
  for (const TestLayout& layout : TestLayouts()) text += layout.Diskdef;
  return text;
}

std::vector<bool> CpmArea(const TestLayout& layout, std::size_t size) {
  std::vector<bool> inside(size, false);
  for (const std::size_t place : layout.AreaPlaces()) {
    // A sector cut off by the end of the image counts as outside as a whole: for c64, a size of
    // 11008 marks the first sector, a size of 11007 marks none.
    if (place + kSector <= size) std::fill_n(inside.begin() + static_cast<std::ptrdiff_t>(place), kSector, true);
  }
  return inside;
}

// Keeps the bytes in image order but not their positions. Equal results for two images of the same
// size mean that nothing outside the CP/M area differs; a whole 35-track c64 image gives 174848 -
// 139264 = 35584 bytes.
std::vector<std::uint8_t> OutsideBytes(const TestLayout& layout, const std::vector<std::uint8_t>& image) {
  const std::vector<bool> inside = CpmArea(layout, image.size());
  std::vector<std::uint8_t> outside;
  for (std::size_t i = 0; i < image.size(); ++i) {
    if (!inside[i]) outside.push_back(image[i]);
  }
  return outside;
}

std::uint8_t* EntryBytes(const TestLayout& layout, std::vector<std::uint8_t>& image, int slot) {
  if (slot < 0 || slot >= layout.DirEntries) throw std::out_of_range("slot " + std::to_string(slot));
  // The directory fills the area's first sectors, eight 32-byte entries in each. Slot 10 of c64 is
  // in the second sector, at 11008, plus 2 * 32, so at 11072. The pointer goes into the caller's
  // vector and is lost if that reallocates.
  const std::size_t place = layout.AreaPlaces()[static_cast<std::size_t>(slot) / 8];
  return image.data() + place + static_cast<std::size_t>(slot % 8) * 32;
}

std::vector<std::uint8_t> UnitBytes(const TestLayout& layout, const std::vector<std::uint8_t>& image, int unit) {
  const std::vector<std::size_t> places = layout.AreaPlaces();
  const auto pieces = static_cast<std::size_t>(layout.BlockSize) / kSector;
  std::vector<std::uint8_t> bytes;
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    // Looked up sector by sector, since a unit need not be contiguous: unit 4 of c64 takes places
    // 16 to 19, which are track 3's sector 16 at 14848 and then track 4's first three from 16128
    // on.
    const std::size_t at = places[static_cast<std::size_t>(unit) * pieces + piece];
    bytes.insert(bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at),
                 image.begin() + static_cast<std::ptrdiff_t>(at + kSector));
  }
  return bytes;
}

}  // namespace testing_support
