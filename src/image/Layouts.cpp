#include "image/Layouts.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "image/C128Disk.h"
#include "image/CbmHeader.h"
#include "text/Text.h"

namespace image {

namespace {

// "174848, 175531, 196608 or 197376": the sizes of the layouts `formats`.
std::string SizeList(const std::vector<const DiskFormat*>& formats) {
  std::vector<std::size_t> sizes;
  for (const DiskFormat* format : formats) {
    const std::vector<std::size_t> own = format->ImageSizes();
    sizes.insert(sizes.end(), own.begin(), own.end());
  }
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  std::vector<std::string> texts;
  for (const std::size_t size : sizes) texts.push_back(std::to_string(size));
  return text::ListedWithOr(texts);
}

std::vector<const DiskFormat*> FormatsOfKind(std::string_view kind) {
  std::vector<const DiskFormat*> formats;
  for (const DiskFormat* format : Layouts()) {
    if (format->ImageKind == kind) formats.push_back(format);
  }
  return formats;
}

// The tracks of a 1541 disk, 35 or 40 of them, by zone; a 1571 disk's
// second side starts the zones again.
std::vector<int> ZonedTracks(int tracks, int sides = 1) {
  std::vector<int> sectors;
  for (int side = 0; side < sides; ++side) {
    for (int track = 1; track <= tracks; ++track) sectors.push_back(SectorsOnTrack(track));
  }
  return sectors;
}

// A D64 image of 35 or 40 tracks, without and with error bytes.
std::vector<ImageShape> D64Shapes() {
  return {ImageShape(ZonedTracks(35)), ImageShape(ZonedTracks(35), true), ImageShape(ZonedTracks(40)),
          ImageShape(ZonedTracks(40), true)};
}

// A layout whose entries could not hold a logical extent, or whose sector
// map ends before its last unit, is no disk CP/M knows: a fault of the
// registry, found when it is built.
DiskFormat Checked(DiskFormat format) {
  const CpmParameters& p = format.Parameters;
  if (p.ExtentsPerEntry() < 1 || static_cast<int>(format.SectorOffset.size()) < p.DataSectors()) {
    throw std::logic_error("the layout " + std::string(p.Name) + " is no CP/M disk");
  }
  return format;
}

// C64 CP/M 2.2: 34 CP/M tracks of 17 sectors on D64 tracks 1 to 35 without
// track 18, the first 17 sectors of each; two reserved tracks; units of
// 1024 bytes; units 0 and 1 hold the 64 directory entries. Every D64
// image without the C128's mark is one, unless its CBM header shows a disk
// of the drive's own DOS (CbmHeader.h).
DiskFormat C64() {
  DiskFormat format{.Parameters = kC64Cpm,
                    .Disk = "a C64 CP/M disk of a 1541",
                    .ImageKind = "D64",
                    .Shapes = D64Shapes(),
                    .Tell = TellC64,
                    .TellPiece = kFirstSector,
                    .TellHeader = TellC64Header,
                    .HeaderPiece = kD64HeaderPiece,
                    .WriteOutside = WriteC64Marks};
  const CpmParameters& p = format.Parameters;
  for (int n = 0; n < p.DataSectors(); ++n) {
    const int cpmTrack = p.ReservedTracks + n / p.SectorsPerTrack;
    const int sector = n % p.SectorsPerTrack;
    format.SectorOffset.push_back(D64TrackStart(C64ImageTrack(cpmTrack)) + std::int64_t{sector} * p.SectorSize);
  }
  return Checked(std::move(format));
}

// The C128's CP/M 3 on 1541 and 1571 disks: each side's tracks 1 to 35 in
// turn, each in C128SectorOrder; the second side's track t is image track
// 35 + t. Units 0 and 1 hold the directory; no reserved tracks.
std::vector<std::int64_t> C128SectorMap(int sides) {
  std::vector<std::int64_t> offsets;
  for (int side = 0; side < sides; ++side) {
    const std::int64_t sideStart = side * D64TrackStart(kTracksPerSide + 1);
    for (int track = 1; track <= kTracksPerSide; ++track) {
      for (const int sector : C128SectorOrder(track)) {
        offsets.push_back(sideStart + D64TrackStart(track) + std::int64_t{sector} * kSectorSize);
      }
    }
  }
  return offsets;
}

// On a 1541 disk: every sector of tracks 1 to 35 but the two boot sectors
// and the CBM header, units of 1024 bytes, 64 directory entries. A 40-track
// image leaves tracks 36 to 40 alone.
DiskFormat C128() {
  return Checked({.Parameters = {.Name = "c128",
                                 .SectorSize = kSectorSize,
                                 .UnitSize = 1024,
                                 .UnitCount = 170,
                                 .DirEntries = 64,
                                 .DirUnits = 2,
                                 .Cpm3 = true},
                  .Disk = "a C128 CP/M disk of a 1541",
                  .ImageKind = "D64",
                  .Shapes = D64Shapes(),
                  .SectorOffset = C128SectorMap(1),
                  .BootMark = kC128Mark,
                  .BootMarkOffset = 0,
                  .Tell = TellC128,
                  .TellPiece = kFirstSector,
                  .WriteOutside = WriteC128Marks});
}

// On a double-sided 1571 disk: both sides in the same order, units of 2048
// bytes, the 128 directory entries, two logical extents an entry.
DiskFormat C128DoubleSided() {
  return Checked(
      {.Parameters = {.Name = "c128-ds",
                      .SectorSize = kSectorSize,
                      .UnitSize = 2048,
                      .UnitCount = 170,
                      .DirEntries = 128,
                      .DirUnits = 2,
                      .Cpm3 = true},
       .Disk = "a double-sided C128 CP/M disk of a 1571",
       .ImageKind = "D71",
       .Shapes = {ImageShape(ZonedTracks(kTracksPerSide, 2)), ImageShape(ZonedTracks(kTracksPerSide, 2), true)},
       .SectorOffset = C128SectorMap(2),
       .BootMark = kC128Mark,
       .BootMarkOffset = 0,
       .Tell = TellC128DoubleSided,
       .TellPiece = kFirstSector,
       .WriteOutside = WriteC128DoubleSidedMarks});
}

// The C128's CP/M 3 on a 1581 disk: sectors of 1024 bytes, five to a CP/M
// track of half a 1581 track, 159 CP/M tracks, no reserved track: the
// image's bytes in order but the first half of track 40, which CBM DOS
// keeps. Units of 2048 bytes, 397 of them (so unit numbers of two bytes),
// the 128 directory entries in units 0 and 1; the last CP/M sector is half
// a unit, which CP/M leaves unused.
std::vector<std::int64_t> C128On1581SectorMap() {
  constexpr int kCpmSectorSize = 1024;
  constexpr std::int64_t kImageBytes = std::int64_t{kD81Tracks} * kD81SectorsPerTrack * kSectorSize;
  constexpr std::int64_t kSystemBytes = std::int64_t{kD81SystemSectors} * kSectorSize;
  std::vector<std::int64_t> offsets;
  for (std::int64_t at = 0; at < kImageBytes; at += kCpmSectorSize) {
    if (at >= kD81HeaderOffset && at < kD81HeaderOffset + kSystemBytes) continue;
    offsets.push_back(at);
  }
  return offsets;
}

DiskFormat C128On1581() {
  const std::vector<int> tracks(kD81Tracks, kD81SectorsPerTrack);
  return Checked({.Parameters = {.Name = "c128-1581",
                                 .SectorSize = 1024,
                                 .UnitSize = 2048,
                                 .UnitCount = 397,
                                 .DirEntries = 128,
                                 .DirUnits = 2,
                                 .Cpm3 = true},
                  .Disk = "a C128 CP/M disk of a 1581",
                  .ImageKind = "D81",
                  .Shapes = {ImageShape(tracks), ImageShape(tracks, true)},
                  .SectorOffset = C128On1581SectorMap(),
                  .BootMark = "\x80",
                  .BootMarkOffset = static_cast<std::size_t>(kD81AutoBootOffset),
                  .Tell = TellC128On1581,
                  .TellPiece = kD81Header,
                  .WriteOutside = WriteC128On1581Marks});
}

}  // namespace

const DiskFormat& C64Format() {
  static const DiskFormat format = C64();
  return format;
}

std::span<const DiskFormat* const> Layouts() {
  static const DiskFormat c128 = C128();
  static const DiskFormat c128DoubleSided = C128DoubleSided();
  static const DiskFormat c128On1581 = C128On1581();
  static const DiskFormat* const layouts[] = {&C64Format(), &c128, &c128DoubleSided, &c128On1581};
  return layouts;
}

// "not a D64, D71 or D81 image: 1000 bytes, where a D64 image has ...
// bytes, a D71 image ... bytes and a D81 image ... bytes": the kinds and
// sizes of every layout.
ImageError NoLayoutOfSize(std::uint64_t size) {
  const std::vector<std::string> kinds = ImageKinds();
  std::vector<std::string> sizes;
  for (const std::string& kind : kinds) {
    sizes.push_back("a " + kind + " image " + (sizes.empty() ? "has " : "") + SizeList(FormatsOfKind(kind)) + " bytes");
  }
  const std::string found =
      size > LongestImage() ? "more than " + std::to_string(LongestImage()) : std::to_string(size);
  return ImageError("not a " + text::ListedWithOr(kinds) + " image: " + found + " bytes, where " +
                    text::ListedWithAnd(sizes));
}

void RequireSize(const DiskFormat& format, std::uint64_t size) {
  if (format.AcceptsSize(size)) return;
  throw ImageError(std::to_string(size) + " bytes is no size of a " + std::string(format.Parameters.Name) +
                   " image, which has " + SizeList({&format}) + " bytes");
}

TellPieceSource TellPiecesIn(std::span<const std::uint8_t> start) {
  return [start](const DiskFormat&, const ImagePiece& piece) {
    const auto from = std::min<std::uint64_t>(static_cast<std::uint64_t>(piece.Offset), start.size());
    return start.subspan(static_cast<std::size_t>(from), std::min<std::size_t>(piece.Size, start.size() - from));
  };
}

const DiskFormat& DetectFormat(std::span<const std::uint8_t> bytes) {
  return DetectFormat(bytes.size(), TellPiecesIn(bytes));
}

const DiskFormat& DetectFormat(std::uint64_t size, const TellPieceSource& tellPiece) {
  std::vector<std::string> candidates;
  std::string refusal;
  for (const DiskFormat* format : Layouts()) {
    if (!format->AcceptsSize(size)) continue;
    candidates.emplace_back(format->Parameters.Name);
    Sighting sighting = format->Tell(tellPiece(*format, format->TellPiece));
    if (sighting.Taken && format->TellHeader != nullptr) {
      sighting = format->TellHeader(tellPiece(*format, format->HeaderPiece));
    }
    if (sighting.Taken) return *format;
    if (refusal.empty()) refusal = std::move(sighting.Refusal);
  }
  if (candidates.empty()) throw NoLayoutOfSize(size);
  if (refusal.empty()) {
    refusal = "the image shows none of the layouts of its size; --format " + text::ListedWithOr(candidates) +
              " reads it as one of them anyway";
  }
  throw ImageError(refusal);
}

const DiskFormat& FormatOf(std::uint64_t size, const TellPieceSource& tellPiece, const DiskFormat* forced) {
  if (forced == nullptr) return DetectFormat(size, tellPiece);
  RequireSize(*forced, size);
  return *forced;
}

std::optional<std::string> KindSizeProblem(std::string_view kind, std::uint64_t size) {
  const std::vector<const DiskFormat*> formats = FormatsOfKind(kind);
  const bool anyLayout = std::any_of(Layouts().begin(), Layouts().end(),
                                     [size](const DiskFormat* format) { return format->AcceptsSize(size); });
  // Of no layout's size at all: NoLayoutOfSize says so.
  if (formats.empty() || !anyLayout) return std::nullopt;
  for (const DiskFormat* format : formats) {
    if (format->AcceptsSize(size)) return std::nullopt;
  }
  return "a " + std::string(kind) + " image by its name, but " + std::to_string(size) + " bytes, where a " +
         std::string(kind) + " image has " + SizeList(formats) +
         " bytes (one being written, perhaps); --format reads it in a layout of its size anyway";
}

const DiskFormat* FindFormat(std::string_view name) {
  for (const DiskFormat* format : Layouts()) {
    if (format->Parameters.Name == name) return format;
  }
  return nullptr;
}

std::vector<std::string> FormatNames() {
  std::vector<std::string> names;
  for (const DiskFormat* format : Layouts()) names.emplace_back(format->Parameters.Name);
  return names;
}

std::vector<std::string> ImageKinds() {
  std::vector<std::string> kinds;
  for (const DiskFormat* format : Layouts()) {
    if (std::find(kinds.begin(), kinds.end(), format->ImageKind) == kinds.end()) kinds.emplace_back(format->ImageKind);
  }
  return kinds;
}

std::size_t LongestImage() {
  std::size_t longest = 0;
  for (const DiskFormat* format : Layouts()) {
    const std::vector<std::size_t> sizes = format->ImageSizes();
    longest = std::max(longest, *std::max_element(sizes.begin(), sizes.end()));
  }
  return longest;
}

}  // namespace image
