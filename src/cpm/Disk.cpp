/*
 * Keeps an image's bytes in memory and finds entries, units and sectors in them, whether the whole
 * image is held or only the pieces a listing reads. VisitListingPieces alone sets the order of
 * those pieces: ListingPieces reports it to the reader, FromListingPieces checks the byte count
 * against it, and Held walks it to turn an image offset into a place in bytes_. Reads of units,
 * sectors and the boot mark go through Held, so they work on a partial disk as far as its pieces
 * reach. WriteUnit and Bytes refuse such a disk.
 */
#include "cpm/Disk.h"

#include <algorithm>
#include <string>

#include "image/ErrorBytes.h"
#include "image/Layouts.h"
#include "text/Text.h"

namespace cpm {

namespace {

// Calls `visit` with each piece ListingPieces names, in its order, until
// `visit` returns true; returns whether it did.
template <typename Visit>
bool VisitListingPieces(const image::DiskFormat& format, Visit visit) {
  const image::CpmParameters& p = format.Parameters;
  const image::ImagePiece tell = format.TellPiece;
  const image::ImagePiece mark = format.BootMarkPiece();
  // An empty mark counts as held, so no empty piece is visited at the end.
  bool markHeld = mark.Size == 0;
  if (tell.Size > 0) {
    if (visit(tell)) return true;
    // A mark inside a piece already visited must not come again: its bytes would be counted twice
    // and the expected size would be wrong.
    markHeld = markHeld || mark.Within(tell);
  }
  if (const image::ImagePiece header = format.HeaderPiece; header.Size > 0) {
    if (visit(header)) return true;
    markHeld = markHeld || mark.Within(header);
  }
  for (int sector = 0; sector < p.DirSectors(); ++sector) {
    const image::ImagePiece piece{format.SectorOffset[static_cast<std::size_t>(sector)],
                                  static_cast<std::size_t>(p.SectorSize)};
    if (visit(piece)) return true;
    markHeld = markHeld || mark.Within(piece);
  }
  return !markHeld && visit(mark);
}

}  // namespace

std::vector<image::ImagePiece> ListingPieces(const image::DiskFormat& format) {
  std::vector<image::ImagePiece> pieces;
  VisitListingPieces(format, [&pieces](const image::ImagePiece& piece) {
    pieces.push_back(piece);
    return false;
  });
  return pieces;
}

// bytes_ is declared before size_ and so takes over the image before its size is measured. Only
// the format's address is kept, so the format must outlive the disk.
Disk::Disk(std::vector<std::uint8_t> image, const image::DiskFormat& format)
    : bytes_(std::move(image)), size_(bytes_.size()), format_(&format) {
  image::RequireSize(format, size_);
  shape_ = format.ShapeOf(static_cast<std::size_t>(size_));
}

// `size` is that of the whole image, not of `start`; the difference between the two is what makes
// HoldsWholeImage false.
Disk::Disk(std::vector<std::uint8_t> start, std::uint64_t size, const image::DiskFormat& format)
    : bytes_(std::move(start)), size_(size), format_(&format) {
  image::RequireSize(format, size_);
  shape_ = format.ShapeOf(static_cast<std::size_t>(size_));
}

Disk Disk::Load(std::vector<std::uint8_t> image, const image::DiskFormat* forced) {
  // The format is settled before the image is moved away on the next line.
  const image::DiskFormat& format = forced != nullptr ? *forced : image::DetectFormat(image);
  return Disk(std::move(image), format);
}

Disk Disk::FromListingPieces(std::vector<std::uint8_t> pieces, std::uint64_t size, const image::DiskFormat& format) {
  std::size_t expected = 0;
  VisitListingPieces(format, [&expected](const image::ImagePiece& piece) {
    expected += piece.Size;
    return false;
  });
  // EntryOffset and Held work out places from the piece sizes without checking them against
  // bytes_, so a short buffer has to be refused here.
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
    // The sign is tested first, since the cast would turn a negative offset into a huge number.
    if (offset < 0 || static_cast<std::size_t>(offset) + count > bytes_.size()) {
      throw std::out_of_range("byte " + std::to_string(offset) + " of an image of " + std::to_string(size_));
    }
    return bytes_.data() + offset;
  }
  const image::ImagePiece wanted{offset, count};
  std::size_t at = 0;
  const std::uint8_t* found = nullptr;
  VisitListingPieces(*format_, [&](const image::ImagePiece& piece) {
    // `at` is the sum of the pieces passed so far. With pieces of 256 bytes from offsets 1000 and
    // 5000, offset 5010 is found at 256 + 10 = 266. The wanted bytes must lie within one piece; a
    // range running from one into the next is not found.
    if (wanted.Within(piece)) {
      found = bytes_.data() + at + (offset - piece.Offset);
      return true;
    }
    at += piece.Size;
    return false;
  });
  if (found == nullptr) throw std::logic_error("only the directory of this image was read");
  return found;
}

void Disk::ThrowNoSlot(int slot) { throw std::out_of_range("slot " + std::to_string(slot)); }

// Changes through the returned reference go straight into bytes_, on a partial disk too, as
// EntryOffset knows both arrangements.
image::DirEntryRef Disk::EditEntry(int slot) { return image::DirEntryRef(bytes_.data() + EntryOffset(slot)); }

void Disk::ReadUnit(int unit, int offset, std::span<std::uint8_t> out) const {
  const image::CpmParameters& p = Parameters();
  if (unit < 0 || unit >= p.UnitCount || offset < 0) throw std::out_of_range("unit " + std::to_string(unit));
  std::size_t done = 0;
  // Ends when `out` is full or the unit is; in the second case the rest of `out` stays as it was.
  // With 256-byte sectors, 100 bytes from offset 200 are copied as 56 and then 44.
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
  // Directory units are refused here; entries are changed through EditEntry. Both checks come
  // before the first byte is written.
  if (!IsDataUnit(unit) || bytes.size() > static_cast<std::size_t>(p.UnitSize)) {
    throw std::out_of_range("unit " + std::to_string(unit));
  }
  if (!HoldsWholeImage()) throw std::logic_error("only the directory of this image was read");
  for (int offset = 0; offset < p.UnitSize; offset += p.SectorSize) {
    const auto at = bytes_.begin() + format_->UnitByteOffset(unit, offset);
    // Past the end of `bytes`, `from` stops at its size and `count` becomes 0, so the sector is
    // all zeros. With 256-byte sectors, 300 bytes fill the first, then 44 bytes and 212 zeros the
    // second.
    const std::size_t from = std::min(bytes.size(), static_cast<std::size_t>(offset));
    const std::size_t count = std::min(bytes.size() - from, static_cast<std::size_t>(p.SectorSize));
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), count, at);
    std::fill(at + static_cast<std::ptrdiff_t>(count), at + p.SectorSize, std::uint8_t{0});
    if (HasErrorBytes()) {
      const std::int64_t sector = format_->UnitByteOffset(unit, offset) / image::kSectorSize;
      const std::int64_t codes = ErrorBytesPiece().Offset;
      // There is one code for each kSectorSize bytes of the image, so a larger CP/M sector sets
      // several in a row: two for 512 bytes when kSectorSize is 256.
      std::fill_n(bytes_.begin() + codes + sector, p.SectorSize / image::kSectorSize, image::kSectorRead);
    }
  }
}

std::uint8_t Disk::ErrorCodeAt(std::int64_t offset) const {
  // An offset outside the sectors answers as read instead of throwing, and so does a partial disk
  // that was given no codes.
  if (!HasErrorBytes() || offset < 0 || offset >= shape_->SectorBytes()) return image::kSectorRead;
  const std::int64_t sector = offset / image::kSectorSize;
  if (HoldsWholeImage()) return bytes_[static_cast<std::size_t>(ErrorBytesPiece().Offset + sector)];
  if (errorCodes_.empty()) return image::kSectorRead;
  return errorCodes_[static_cast<std::size_t>(sector)];
}

void Disk::TakeErrorBytes(std::vector<std::uint8_t> codes) {
  // The exact size is required because ErrorCodeAt indexes errorCodes_ by sector without a check
  // of its own.
  if (HoldsWholeImage() || !HasErrorBytes() || codes.size() != ErrorBytesPiece().Size) {
    throw std::invalid_argument(std::to_string(codes.size()) + " error bytes for an image that holds " +
                                std::to_string(HoldsWholeImage() ? 0 : ErrorBytesPiece().Size) + " to take");
  }
  errorCodes_ = std::move(codes);
}

std::pair<int, int> Disk::TrackAndSectorOf(std::int64_t offset) const {
  // Moves on while the next track starts at or before `offset`. If track 2 starts at 5376 and
  // track 3 lies beyond, offset 5976 is 600 bytes in: track 2, sector 2.
  int track = 1;
  while (track < shape_->Tracks() && shape_->TrackStart(track + 1) <= offset) ++track;
  return {track, static_cast<int>((offset - shape_->TrackStart(track)) / image::kSectorSize)};
}

std::vector<std::uint8_t> Disk::Unit(int unit) const {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Parameters().UnitSize));
  ReadUnit(unit, 0, bytes);
  return bytes;
}

int Disk::ImageTracks() const { return shape_->Tracks(); }

int Disk::SectorsOnTrack(int track) const { return shape_->SectorsOn(track); }

std::optional<std::span<const std::uint8_t>> Disk::Sector(int track, int sector) const {
  if (sector < 0 || sector >= SectorsOnTrack(track)) return std::nullopt;
  const std::int64_t offset = shape_->TrackStart(track) + std::int64_t{sector} * image::kSectorSize;
  // The span points into bytes_ and is no copy: later writes show through it, and it must not
  // outlive the disk.
  return std::span<const std::uint8_t>(Held(offset, image::kSectorSize), image::kSectorSize);
}

bool Disk::HasBootMark() const {
  const std::string_view mark = format_->BootMark;
  const std::uint8_t* bytes = Held(static_cast<std::int64_t>(format_->BootMarkOffset), mark.size());
  // Compared as unsigned bytes: where char is signed, a mark byte of 0x80 or more would be
  // negative and never equal the image's.
  return std::equal(mark.begin(), mark.end(), bytes,
                    [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

}  // namespace cpm
