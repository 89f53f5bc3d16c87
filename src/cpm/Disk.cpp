#include "cpm/Disk.h"

#include <algorithm>
#include <string>

#include "image/Text.h"

namespace cpm {

namespace {

// Every layout the file system knows, in the order detection tries them.
std::span<const image::DiskFormat* const> Formats() {
  static const image::DiskFormat* const formats[] = {&image::C64Format(), &image::C128Format(),
                                                     &image::C128DoubleSidedFormat()};
  return formats;
}

// "174848, 175531, 196608 or 197376": the sizes of the layouts `formats`.
std::string SizeList(std::span<const image::DiskFormat* const> formats) {
  std::vector<std::size_t> sizes;
  for (const image::DiskFormat* format : formats) {
    sizes.insert(sizes.end(), format->ImageSizes.begin(), format->ImageSizes.end());
  }
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  std::vector<std::string> texts;
  for (const std::size_t size : sizes) texts.push_back(std::to_string(size));
  return image::ListedWithOr(texts);
}

// What track 1, sector 0 says of a C128 CP/M disk: nothing (no "CBM"),
// one side or two.
enum class C128Mark { None, SingleSided, DoubleSided };

C128Mark ReadC128Mark(std::span<const std::uint8_t> image) {
  const std::string_view mark = image::kC128Mark;
  if (image.size() <= image::kC128SidesOffset ||
      !std::equal(mark.begin(), mark.end(), image.begin(),
                  [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; })) {
    return C128Mark::None;
  }
  return image[image::kC128SidesOffset] == image::kC128DoubleSided ? C128Mark::DoubleSided : C128Mark::SingleSided;
}

// The image sector that holds the boot mark where it lies neither in the
// first bytes nor in a directory sector; nothing where it does.
std::optional<ImagePiece> BootMarkSector(const image::DiskFormat& format) {
  const auto begin = static_cast<std::int64_t>(format.BootMarkOffset);
  const auto end = begin + static_cast<std::int64_t>(format.BootMark.size());
  if (end <= static_cast<std::int64_t>(kLayoutBytes)) return std::nullopt;
  const image::CpmParameters& p = format.Parameters;
  for (int sector = 0; sector < p.DirSectors(); ++sector) {
    const std::int64_t at = format.SectorOffset[static_cast<std::size_t>(sector)];
    if (begin >= at && end <= at + p.SectorSize) return std::nullopt;
  }
  return ImagePiece{begin - begin % image::kSectorSize, image::kSectorSize};
}

std::size_t ListingPieceCount(const image::DiskFormat& format) {
  return 1 + static_cast<std::size_t>(format.Parameters.DirSectors()) + (BootMarkSector(format) ? 1 : 0);
}

// Piece `index` of ListingPieces, 0 to ListingPieceCount - 1.
ImagePiece ListingPiece(const image::DiskFormat& format, std::size_t index) {
  const image::CpmParameters& p = format.Parameters;
  if (index == 0) return {0, kLayoutBytes};
  if (index <= static_cast<std::size_t>(p.DirSectors())) {
    return {format.SectorOffset[index - 1], static_cast<std::size_t>(p.SectorSize)};
  }
  return *BootMarkSector(format);
}

// How far into the image the pieces of a listing reach.
std::size_t DirectoryEndOf(const image::DiskFormat& format) {
  std::int64_t end = 0;
  for (const ImagePiece& piece : ListingPieces(format)) {
    end = std::max(end, piece.Offset + static_cast<std::int64_t>(piece.Size));
  }
  return static_cast<std::size_t>(end);
}

}  // namespace

const image::DiskFormat& DetectFormat(std::span<const std::uint8_t> image) { return DetectFormat(image, image.size()); }

const image::DiskFormat& DetectFormat(std::span<const std::uint8_t> start, std::uint64_t size) {
  const C128Mark mark = ReadC128Mark(start);
  if (image::C64Format().AcceptsSize(size)) {
    if (mark == C128Mark::None) return image::C64Format();
    if (mark == C128Mark::SingleSided) return image::C128Format();
    throw ImageError(
        "a D64 image holds one side, but its track 1, sector 0 marks a double-sided C128 CP/M disk (\"CBM\", byte 255 "
        "0xFF); --format c128 reads it as a single-sided one, --format c64 as a C64 CP/M disk");
  }
  if (image::C128DoubleSidedFormat().AcceptsSize(size)) {
    if (mark == C128Mark::DoubleSided) return image::C128DoubleSidedFormat();
    if (mark == C128Mark::None) {
      throw ImageError(
          "a D71 image, but its track 1, sector 0 does not begin with \"CBM\", the mark of a C128 CP/M disk; "
          "--format c128-ds reads it as one anyway");
    }
    throw ImageError("a D71 image, but its track 1, sector 0 marks a single-sided C128 CP/M disk (byte 255 is " +
                     image::Hex(start[image::kC128SidesOffset]) +
                     ", not 0xFF); --format c128-ds reads it as a double-sided one anyway");
  }
  const std::string found =
      size > LongestImage() ? "more than " + std::to_string(LongestImage()) : std::to_string(size);
  const image::DiskFormat* const d64[] = {&image::C64Format()};
  const image::DiskFormat* const d71[] = {&image::C128DoubleSidedFormat()};
  throw ImageError("not a D64 or D71 image: " + found + " bytes, where a D64 image has " + SizeList(d64) +
                   " bytes and a D71 image " + SizeList(d71) + " bytes");
}

const image::DiskFormat* FindFormat(std::string_view name) {
  for (const image::DiskFormat* format : Formats()) {
    if (format->Parameters.Name == name) return format;
  }
  return nullptr;
}

std::vector<std::string> FormatNames() {
  std::vector<std::string> names;
  for (const image::DiskFormat* format : Formats()) names.emplace_back(format->Parameters.Name);
  return names;
}

std::size_t LongestImage() {
  std::size_t longest = 0;
  for (const image::DiskFormat* format : Formats()) {
    const auto& sizes = format->ImageSizes;
    longest = std::max(longest, *std::max_element(sizes.begin(), sizes.end()));
  }
  return longest;
}

std::vector<ImagePiece> ListingPieces(const image::DiskFormat& format) {
  std::vector<ImagePiece> pieces;
  const std::size_t count = ListingPieceCount(format);
  pieces.reserve(count);
  for (std::size_t i = 0; i < count; ++i) pieces.push_back(ListingPiece(format, i));
  return pieces;
}

std::size_t DirectoryEnd() {
  std::size_t end = 0;
  for (const image::DiskFormat* format : Formats()) end = std::max(end, DirectoryEndOf(*format));
  return end;
}

namespace {

void RequireSize(const image::DiskFormat& format, std::uint64_t size) {
  if (format.AcceptsSize(size)) return;
  const image::DiskFormat* const formats[] = {&format};
  throw ImageError(std::to_string(size) + " bytes is no size of a " + std::string(format.Parameters.Name) +
                   " image, which has " + SizeList(formats) + " bytes");
}

}  // namespace

const image::DiskFormat& FormatOf(std::span<const std::uint8_t> start, std::uint64_t size,
                                  const image::DiskFormat* forced) {
  const image::DiskFormat& format = forced != nullptr ? *forced : DetectFormat(start, size);
  RequireSize(format, size);
  return format;
}

Disk::Disk(std::vector<std::uint8_t> image, const image::DiskFormat& format)
    : bytes_(std::move(image)), size_(bytes_.size()), format_(&format) {
  RequireSize(format, size_);
}

Disk::Disk(std::vector<std::uint8_t> start, std::uint64_t size, const image::DiskFormat& format)
    : bytes_(std::move(start)), size_(size), format_(&format) {
  RequireSize(format, size_);
}

Disk Disk::Load(std::vector<std::uint8_t> image, const image::DiskFormat* forced) {
  const image::DiskFormat& format = forced != nullptr ? *forced : DetectFormat(image);
  return Disk(std::move(image), format);
}

Disk Disk::LoadDirectory(std::vector<std::uint8_t> start, std::uint64_t size, const image::DiskFormat* forced) {
  const image::DiskFormat& format = FormatOf(start, size, forced);
  const std::size_t needed = DirectoryEndOf(format);
  if (start.size() >= size) {
    start.resize(static_cast<std::size_t>(size));
    return Disk(std::move(start), format);
  }
  if (start.size() < needed) {
    throw ImageError("the image ends before its directory: " + std::to_string(start.size()) + " of " +
                     std::to_string(size) + " bytes read");
  }
  std::vector<std::uint8_t> pieces;
  for (const ImagePiece& piece : ListingPieces(format)) {
    const auto from = start.begin() + piece.Offset;
    pieces.insert(pieces.end(), from, from + static_cast<std::ptrdiff_t>(piece.Size));
  }
  return Disk(std::move(pieces), size, format);
}

Disk Disk::FromListingPieces(std::vector<std::uint8_t> pieces, std::uint64_t size, const image::DiskFormat& format) {
  std::size_t expected = 0;
  for (const ImagePiece& piece : ListingPieces(format)) expected += piece.Size;
  if (pieces.size() != expected) {
    throw std::invalid_argument(std::to_string(pieces.size()) + " bytes for the " + std::to_string(expected) +
                                " bytes of the pieces a listing reads");
  }
  return Disk(std::move(pieces), size, format);
}

std::span<const std::uint8_t> Disk::Bytes() const {
  if (!HoldsWholeImage()) throw std::logic_error("only the directory of this image was read");
  return bytes_;
}

const std::uint8_t* Disk::Held(std::int64_t offset, std::size_t count) const {
  if (HoldsWholeImage()) {
    if (offset < 0 || static_cast<std::size_t>(offset) + count > bytes_.size()) {
      throw std::out_of_range("byte " + std::to_string(offset) + " of an image of " + std::to_string(size_));
    }
    return bytes_.data() + offset;
  }
  std::size_t at = 0;
  for (std::size_t i = 0, pieces = ListingPieceCount(*format_); i < pieces; ++i) {
    const ImagePiece piece = ListingPiece(*format_, i);
    if (offset >= piece.Offset &&
        offset + static_cast<std::int64_t>(count) <= piece.Offset + static_cast<std::int64_t>(piece.Size)) {
      return bytes_.data() + at + (offset - piece.Offset);
    }
    at += piece.Size;
  }
  throw std::logic_error("only the directory of this image was read");
}

void Disk::ThrowNoSlot(int slot) { throw std::out_of_range("slot " + std::to_string(slot)); }

image::DirEntryRef Disk::EditEntry(int slot) { return image::DirEntryRef(bytes_.data() + EntryOffset(slot)); }

void Disk::ReadUnit(int unit, int offset, std::span<std::uint8_t> out) const {
  const image::CpmParameters& p = Parameters();
  if (unit < 0 || unit >= p.UnitCount || offset < 0) throw std::out_of_range("unit " + std::to_string(unit));
  std::size_t done = 0;
  while (done < out.size() && offset < p.UnitSize) {
    // A unit's sectors need not follow each other in the image.
    const int inSector = offset % p.SectorSize;
    const std::size_t count = std::min(out.size() - done, static_cast<std::size_t>(p.SectorSize - inSector));
    const std::int64_t from = format_->UnitByteOffset(unit, offset);
    std::copy_n(Held(from, count), count, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += count;
    offset += static_cast<int>(count);
  }
}

void Disk::WriteUnit(int unit, std::span<const std::uint8_t> bytes) {
  const image::CpmParameters& p = Parameters();
  if (!IsDataUnit(unit) || bytes.size() > static_cast<std::size_t>(p.UnitSize)) {
    throw std::out_of_range("unit " + std::to_string(unit));
  }
  if (!HoldsWholeImage()) throw std::logic_error("only the directory of this image was read");
  for (int offset = 0; offset < p.UnitSize; offset += p.SectorSize) {
    const auto at = bytes_.begin() + format_->UnitByteOffset(unit, offset);
    const std::size_t from = std::min(bytes.size(), static_cast<std::size_t>(offset));
    const std::size_t count = std::min(bytes.size() - from, static_cast<std::size_t>(p.SectorSize));
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), count, at);
    std::fill(at + static_cast<std::ptrdiff_t>(count), at + p.SectorSize, std::uint8_t{0});
  }
}

std::vector<std::uint8_t> Disk::Unit(int unit) const {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Parameters().UnitSize));
  ReadUnit(unit, 0, bytes);
  return bytes;
}

int Disk::ImageTracks() const { return image::ImageTrackCount(static_cast<std::size_t>(size_)); }

int Disk::SectorsOnTrack(int track) const { return image::SectorsOnImageTrack(static_cast<std::size_t>(size_), track); }

std::optional<std::span<const std::uint8_t>> Disk::Sector(int track, int sector) const {
  if (track < 1 || track > ImageTracks() || sector < 0 || sector >= SectorsOnTrack(track)) return std::nullopt;
  const std::int64_t offset =
      image::ImageTrackStart(static_cast<std::size_t>(size_), track) + std::int64_t{sector} * image::kSectorSize;
  return std::span<const std::uint8_t>(Held(offset, image::kSectorSize), image::kSectorSize);
}

bool Disk::HasBootMark() const {
  const std::string_view mark = format_->BootMark;
  const std::uint8_t* bytes = Held(static_cast<std::int64_t>(format_->BootMarkOffset), mark.size());
  return std::equal(mark.begin(), mark.end(), bytes,
                    [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

}  // namespace cpm
