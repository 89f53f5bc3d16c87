/*
 * Keeps a CBM DOS image as one run of bytes and turns track and sector into offsets in it, so the
 * header, the blocks and the block availability map are read and changed in place. The image's
 * size alone picks the drive and shape in Load. After that the special cases of the 1571 and 1581
 * are told by which static Drive record drive_ points to, compared by address and not by content.
 * PlaceOf alone knows where a track's free count and bits lie; IsFree, FreeCount and SetFree go
 * through it.
 */
#include "cbm/Disk.h"

#include "image/C128Disk.h"
#include "image/Layouts.h"

namespace cbm {

namespace {

// Where the drives keep the header's fields and the BAM, as image/ knows
// them from the C128's disks, which carry the same header.
constexpr int kSectorSize = image::kSectorSize;
constexpr int kTracksPerSide = image::kTracksPerSide;
constexpr std::size_t k1541MapStart = image::kHeaderMap;

// The 1571's second side: its map on track 53, sector 0, its free counts
// in the first side's header.
constexpr int k1571SecondMapTrack = image::kHeaderTrack + kTracksPerSide;
constexpr std::size_t k1571SidesByte = image::kHeaderSides;
constexpr std::uint8_t k1571DoubleSided = 0x80;
constexpr std::size_t k1571SecondCounts = image::kHeaderSecondSideCounts;

// The 1581's header: the disk's ID and DOS type after its name.
constexpr std::size_t k1581HeaderId = 0x16;
constexpr std::size_t k1581HeaderDosType = 0x19;

// The 1581's two BAM sectors, each of 40 tracks.
constexpr int k1581TracksPerMap = 40;
constexpr std::size_t k1581MapStart = 0x10;

const Drive k1541{.Name = "1541",
                  .ImageKind = "D64",
                  .DirectoryTrack = image::kHeaderTrack,
                  .FirstDirectorySector = 1,
                  .FileInterleave = 10,
                  .DirectoryInterleave = 3,
                  .DosVersion = 'A',
                  .NameOffset = image::kHeaderName,
                  .IdOffset = image::kHeaderId,
                  .DosTypeOffset = image::kHeaderDosType};
// The 1571 writes files with a smaller interleave than the 1541 in
// double-sided mode; the header is the 1541's.
const Drive k1571{.Name = "1571",
                  .ImageKind = "D71",
                  .DirectoryTrack = image::kHeaderTrack,
                  .FirstDirectorySector = 1,
                  .FileInterleave = 6,
                  .DirectoryInterleave = 3,
                  .DosVersion = 'A',
                  .NameOffset = image::kHeaderName,
                  .IdOffset = image::kHeaderId,
                  .DosTypeOffset = image::kHeaderDosType};
const Drive k1581{.Name = "1581",
                  .ImageKind = "D81",
                  .DirectoryTrack = image::kD81SystemTrack,
                  .FirstDirectorySector = 3,
                  .FileInterleave = 1,
                  .DirectoryInterleave = 1,
                  .DosVersion = image::kD81DosVersion,
                  .NameOffset = image::kD81HeaderName,
                  .IdOffset = k1581HeaderId,
                  .DosTypeOffset = k1581HeaderDosType};

// Null means the kind belongs to none of the three drives, which ShapeOf takes as a reason to pass
// the layout over.
const Drive* DriveOfKind(std::string_view kind) {
  for (const Drive* drive : {&k1541, &k1571, &k1581}) {
    if (drive->ImageKind == kind) return drive;
  }
  return nullptr;
}

// The drive and shape of an image of `size` bytes, from the registry's
// image shapes: the image kinds name the drive.
std::pair<const Drive*, const image::ImageShape*> ShapeOf(std::size_t size) {
  // The first layout with both a known drive and a shape for this size wins. A layout of another
  // image kind is skipped even when its size fits.
  for (const image::DiskFormat* format : image::Layouts()) {
    const Drive* drive = DriveOfKind(format->ImageKind);
    const image::ImageShape* shape = format->ShapeOf(size);
    if (drive != nullptr && shape != nullptr) return {drive, shape};
  }
  return {nullptr, nullptr};
}

// Stops at the first padding byte, so anything after it is dropped; a field without padding is
// taken whole.
std::string Padded(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    if (byte == kPadding) break;
    text += static_cast<char>(byte);
  }
  return text;
}

}  // namespace

const Drive& Drive1541() { return k1541; }
const Drive& Drive1571() { return k1571; }
const Drive& Drive1581() { return k1581; }

Disk Disk::Load(std::vector<std::uint8_t> image) {
  const auto [drive, shape] = ShapeOf(image.size());
  if (drive == nullptr) {
    throw ImageError("an image of " + std::to_string(image.size()) +
                     " bytes, a size no D64, D71 or D81 image of a CBM DOS disk has");
  }
  // The Disk owns the bytes but only points to the drive and the shape. Copies of a Disk share
  // both, and both must outlive them.
  return Disk(std::move(image), *drive, *shape);
}

bool Disk::AcceptsSize(std::size_t size) { return ShapeOf(size).first != nullptr; }

// Sector and EditSector get their range check here. The track's start comes from the shape,
// because tracks differ in length; sectors within a track follow each other at 256 bytes, so
// sector 3 lies 768 bytes after the start.
std::size_t Disk::OffsetOf(Block block) const {
  if (!Holds(block)) {
    throw std::out_of_range("no block " + std::to_string(block.Track) + "/" + std::to_string(block.Sector));
  }
  return static_cast<std::size_t>(shape_->TrackStart(block.Track)) + std::size_t{256} * block.Sector;
}

std::span<const std::uint8_t> Disk::Sector(Block block) const {
  return std::span(bytes_).subspan(OffsetOf(block), kSectorSize);
}

// The span points into the Disk's own bytes, so writing through it changes the disk at once. It
// leaves the BAM alone: marking the block used is a separate call to SetFree.
std::span<std::uint8_t> Disk::EditSector(Block block) {
  return std::span(bytes_).subspan(OffsetOf(block), kSectorSize);
}

Header Disk::ReadHeader() const {
  const std::span<const std::uint8_t> header = Sector({drive_->DirectoryTrack, 0});
  Header result;
  result.Name = Padded(header.subspan(drive_->NameOffset, kNameLength));
  // The ID and DOS type are taken as two raw bytes each, without the cut at the padding that the
  // name gets.
  result.Id.assign(header.begin() + static_cast<std::ptrdiff_t>(drive_->IdOffset),
                   header.begin() + static_cast<std::ptrdiff_t>(drive_->IdOffset + 2));
  result.DosType.assign(header.begin() + static_cast<std::ptrdiff_t>(drive_->DosTypeOffset),
                        header.begin() + static_cast<std::ptrdiff_t>(drive_->DosTypeOffset + 2));
  result.DosVersion = header[2];
  return result;
}

// The drive is tested first, since the byte at this place has the meaning of a side flag only on a
// 1571.
bool Disk::DoubleSided() const {
  return drive_ == &k1571 && Sector({drive_->DirectoryTrack, 0})[k1571SidesByte] == k1571DoubleSided;
}

int Disk::MapTracks() const {
  if (drive_ == &k1581) return 2 * k1581TracksPerMap;
  return DoubleSided() ? 2 * kTracksPerSide : kTracksPerSide;
}

bool Disk::IsSystemTrack(int track) const {
  return track == drive_->DirectoryTrack || (DoubleSided() && track == k1571SecondMapTrack);
}

// For a 1541, track 18 has its count at byte 4 + 4 * 17 = 72 of the header and its bits from byte
// 73. On a 1581, track 41 is the first entry of the second map, at byte 16 of 40/2. On a
// double-sided 1571, track 36 has index 0: its count is at byte 0xDD of 18/0 and its bits start at
// byte 0 of 53/0, so count and bits are not neighbours there.
Disk::MapPlace Disk::PlaceOf(int track) const {
  if (track < 1 || track > MapTracks()) throw std::out_of_range("no track " + std::to_string(track) + " in the BAM");
  const auto start = [this](Block block) { return OffsetOf(block); };
  if (drive_ == &k1581) {
    const int map = (track - 1) / k1581TracksPerMap;
    const std::size_t entry =
        start({drive_->DirectoryTrack, 1 + map}) + k1581MapStart + std::size_t{6} * ((track - 1) % k1581TracksPerMap);
    return {entry, entry + 1};
  }
  if (track <= kTracksPerSide) {
    const std::size_t entry = start({drive_->DirectoryTrack, 0}) + k1541MapStart + std::size_t{4} * (track - 1);
    return {entry, entry + 1};
  }
  const auto index = static_cast<std::size_t>(track - kTracksPerSide - 1);
  return {start({drive_->DirectoryTrack, 0}) + k1571SecondCounts + index, start({k1571SecondMapTrack, 0}) + 3 * index};
}

// Sector 10 is bit 2 of the track's second byte of bits, lowest bit first. PlaceOf checks the
// track but not the sector, so the sector must be one the track holds.
bool Disk::IsFree(Block block) const {
  const MapPlace place = PlaceOf(block.Track);
  const auto sector = static_cast<std::size_t>(block.Sector);
  return (bytes_[place.Bits + sector / 8] >> (sector % 8) & 1) != 0;
}

int Disk::FreeCount(int track) const { return bytes_[PlaceOf(track).Count]; }

// Counts from the bits alone, so the result can be held against the stored FreeCount; bits beyond
// the track's last sector are not looked at.
int Disk::FreeBits(int track) const {
  int free = 0;
  for (int sector = 0; sector < SectorsOn(track); ++sector) free += IsFree({track, sector}) ? 1 : 0;
  return free;
}

void Disk::SetFree(Block block, bool free) {
  // A block already in the wanted state is left alone. Without this the flip below would reverse
  // it and the count would drift away from the bits.
  if (IsFree(block) == free) return;
  const MapPlace place = PlaceOf(block.Track);
  const auto sector = static_cast<std::size_t>(block.Sector);
  bytes_[place.Bits + sector / 8] ^= static_cast<std::uint8_t>(1u << (sector % 8));
  bytes_[place.Count] = static_cast<std::uint8_t>(bytes_[place.Count] + (free ? 1 : -1));
}

// Adds up the stored counts, not the bits, so a wrong count in the BAM shows in the sum.
int Disk::BlocksFree() const {
  int free = 0;
  for (int track = 1; track <= MapTracks(); ++track) {
    if (!IsSystemTrack(track)) free += FreeCount(track);
  }
  return free;
}

}  // namespace cbm
