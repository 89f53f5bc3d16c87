#include "volume/Loading.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "image/Layouts.h"
#include "platform/WholeFile.h"

namespace volume {

namespace {

Failure HostFailure(const platform::FileError& error) {
  return Failure(Failure::Kind::HostFailed, error.what(), error.ErrorNumber());
}

Failure NotADisk(const image::ImageError& error) { return Failure(Failure::Kind::NotADisk, error.what()); }

}  // namespace

namespace {

// Tries at reading one state of an image that changes while it is read.
constexpr int kReadTries = 4;
// A file modified this lately may be modified again within one tick of
// the host's clock, which its status would not show.
constexpr std::int64_t kCoarseClock = 2'000'000'000;  // nanoseconds

bool ModifiedLately(const platform::FileIdentity& identity) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::int64_t modified = identity.ModifiedSeconds * 1'000'000'000 + identity.ModifiedNanoseconds;
  return now - modified < kCoarseClock;
}

bool SameFile(const platform::FileIdentity& a, const platform::FileIdentity& b) {
  return a.Device == b.Device && a.Inode == b.Inode;
}

// Whether the open file can be read again from its start: not a pipe.
bool Rereadable(platform::File& file) {
  try {
    std::uint8_t byte = 0;
    file.ReadAt(0, &byte, 1);
    file.Seek(0);
    return true;
  } catch (const platform::FileError& error) {
    if (error.ErrorNumber() != ESPIPE) throw;
    return false;
  }
}

// `read` of the file at `path`, opened anew for each try, until what it
// gives is of one state of the file (ReadDisk); `same` tells whether two
// reads agree, and `streamed`, after a read, whether it met a stream (a
// pipe), which is read once.
template <typename T, typename Read, typename Same, typename Streamed>
Result<T> ReadSteadily(platform::FileSystem& files, const std::string& path, Read read, Same same,
                       Streamed streamed) {
  for (int attempt = 0; attempt < kReadTries; ++attempt) {
    const auto file = files.Open(path, platform::OpenMode::ReadOnly);
    const platform::FileIdentity before = file->Identity();
    T value = read(*file);
    if (streamed()) {
      file->Close();
      return value;
    }
    const platform::FileIdentity after = file->Identity();
    bool steady = before == after;
    if (steady && ModifiedLately(after)) {
      file->Seek(0);
      const T again = read(*file);
      steady = same(value, again) && file->Identity() == after;
    }
    file->Close();
    if (!steady) continue;
    // The file at the path is still the one read, as it was read.
    const platform::FileIdentity now = files.StatusOf(path).Identity;
    if (SameFile(now, after) && now == after) return value;
  }
  return Failure(Failure::Kind::HostFailed,
                 "changed while it was read, " + std::to_string(kReadTries) +
                     " times over: what was read is no one state of it; read it again once nothing writes it");
}

std::string KindOfPath(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  if (extension.size() < 2) return {};
  extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return extension;
}

}  // namespace

std::optional<Failure> ExtensionRefusal(const std::string& path, std::uint64_t size, const image::DiskFormat* forced) {
  if (forced != nullptr) return std::nullopt;
  const std::optional<std::string> problem = image::KindSizeProblem(KindOfPath(path), size);
  if (!problem) return std::nullopt;
  return Failure(Failure::Kind::NotADisk, *problem);
}

Result<std::vector<std::uint8_t>> ReadImageBytes(platform::FileSystem& files, const std::string& path) {
  try {
    bool stream = false;
    return ReadSteadily<std::vector<std::uint8_t>>(
        files, path,
        [&stream](platform::File& file) {
          stream = !Rereadable(file);
          return platform::ReadUpTo(file, image::LongestImage());
        },
        [](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) { return a == b; },
        [&stream] { return stream; });
  } catch (const platform::FileError& error) {
    return HostFailure(error);
  }
}

Result<cpm::Disk> ReadDisk(platform::FileSystem& files, const std::string& path, const image::DiskFormat* forced) {
  try {
    Result<std::vector<std::uint8_t>> bytes = ReadImageBytes(files, path);
    if (!bytes) return bytes.Why();
    if (auto refusal = ExtensionRefusal(path, bytes->size(), forced)) return *refusal;
    return cpm::Disk::Load(std::move(*bytes), forced);
  } catch (const platform::FileError& error) {
    return HostFailure(error);
  } catch (const image::ImageError& error) {
    return NotADisk(error);
  }
}



Result<cpm::Disk> DiskOfBytes(std::vector<std::uint8_t> bytes, const image::DiskFormat* forced) {
  try {
    return cpm::Disk::Load(std::move(bytes), forced);
  } catch (const image::ImageError& error) {
    return NotADisk(error);
  }
}

namespace {

// Pieces of an image this close together are read in one: a read of a few
// KB more costs less than a call of its own.
constexpr std::int64_t kJoinedGap = 4096;

// The disk from every byte of a file, from where it stands: for a file
// whose pieces cannot be read where they lie.
cpm::Disk WholeDirectory(platform::File& file, const image::DiskFormat* forced) {
  return cpm::Disk::Load(platform::ReadUpTo(file, image::LongestImage()), forced);
}

image::ImageError EndsBeforeItsDirectory(std::uint64_t read, std::uint64_t size) {
  return image::ImageError("the image ends before its directory: " + std::to_string(read) + " of " +
                           std::to_string(size) + " bytes read");
}

// The error bytes of an image that carries them, at its end: a listing
// marks the files whose sectors the drive could not read.
void ReadErrorBytes(platform::File& file, cpm::Disk& disk) {
  const image::ImagePiece piece = disk.ErrorBytesPiece();
  if (piece.Size == 0) return;
  std::vector<std::uint8_t> codes(piece.Size);
  const std::size_t got = file.ReadAt(piece.Offset, codes.data(), codes.size());
  if (got < codes.size()) throw EndsBeforeItsDirectory(static_cast<std::uint64_t>(piece.Offset) + got, piece.End());
  disk.TakeErrorBytes(std::move(codes));
}

}  // namespace

Result<cpm::Disk> ListingReader::Read(platform::FileSystem& files, const std::string& path,
                                      const image::DiskFormat* forced) {
  try {
    Result<cpm::Disk> disk = ReadSteadily<cpm::Disk>(
        files, path, [&](platform::File& file) { return ReadOpen(file, forced); },
        [](const cpm::Disk& a, const cpm::Disk& b) { return a.SameBytes(b); }, [this] { return streamed_; });
    if (!disk) return disk.Why();
    if (auto refusal = ExtensionRefusal(path, disk->ImageSize(), forced)) return *refusal;
    return disk;
  } catch (const platform::FileError& error) {
    return HostFailure(error);
  } catch (const image::ImageError& error) {
    return NotADisk(error);
  }
}

// The first sector is read before the size is asked for, so that a folder
// fails with the read's own words. The size says which layouts may be the
// image's; each is told from its TellPiece, which for the layouts of 1541
// and 1571 disks is that first sector (a C64 disk's CBM header on track 18
// is read with its listing pieces, once the first sector has not shown a
// C128 disk). A layout told by a piece further in
// (a D81's CBM header in the middle of the disk) is the only one of its
// sizes, and so most likely the image's: its TellPiece is read together
// with the rest of its listing pieces.
cpm::Disk ListingReader::ReadOpen(platform::File& file, const image::DiskFormat* forced) {
  std::size_t got = 0;
  streamed_ = false;
  try {
    got = file.ReadAt(0, first_.data(), first_.size());
  } catch (const platform::FileError& error) {
    if (error.ErrorNumber() != ESPIPE) throw;
    streamed_ = true;
    return WholeDirectory(file, forced);
  }
  std::int64_t size = -1;
  try {
    size = file.Size();
  } catch (const platform::FileError&) {
  }
  // A device tells no size, or one short of what it gave.
  if (size < static_cast<std::int64_t>(got)) {
    file.Seek(0);
    return WholeDirectory(file, forced);
  }
  firstRead_ = {0, got};
  struct Told {
    ListingReader& Reader;
    platform::File& File;
    std::uint64_t Size;
    const image::DiskFormat* PiecesOf = nullptr;  // the layout whose pieces Pieces holds
    std::vector<std::uint8_t> Pieces;
  } told{*this, file, static_cast<std::uint64_t>(size), nullptr, {}};
  const image::DiskFormat& format = image::FormatOf(
      told.Size,
      [&told](const image::DiskFormat& layout, const image::ImagePiece& piece) -> std::span<const std::uint8_t> {
        if (piece.Within(told.Reader.firstRead_)) {
          return std::span<const std::uint8_t>(told.Reader.first_)
              .subspan(static_cast<std::size_t>(piece.Offset), piece.Size);
        }
        if (told.PiecesOf != &layout) {
          told.Pieces = told.Reader.ReadListing(told.File, layout, told.Size);
          told.PiecesOf = &layout;
        }
        // The listing pieces begin with TellPiece and HeaderPiece.
        const bool header = piece.Offset == layout.HeaderPiece.Offset && piece.Size == layout.HeaderPiece.Size;
        return std::span<const std::uint8_t>(told.Pieces).subspan(header ? layout.TellPiece.Size : 0, piece.Size);
      },
      forced);
  if (told.PiecesOf != &format) told.Pieces = ReadListing(file, format, told.Size);
  cpm::Disk disk = cpm::Disk::FromListingPieces(std::move(told.Pieces), told.Size, format);
  ReadErrorBytes(file, disk);
  return disk;
}

const ListingReader::Placement& ListingReader::PlacementOf(const image::DiskFormat& format) {
  for (const Placement& known : placements_) {
    if (known.Format == &format) return known;
  }
  Placement placement{&format, 0, {}};
  for (const image::ImagePiece& piece : cpm::ListingPieces(format)) {
    placement.Sorted.push_back({piece, placement.Total});
    placement.Total += piece.Size;
  }
  std::sort(placement.Sorted.begin(), placement.Sorted.end(),
            [](const Placed& a, const Placed& b) { return a.Piece.Offset < b.Piece.Offset; });
  placements_.push_back(std::move(placement));
  return placements_.back();
}

std::vector<std::uint8_t> ListingReader::ReadListing(platform::File& file, const image::DiskFormat& format,
                                                     std::uint64_t size) {
  const Placement& placement = PlacementOf(format);
  std::vector<std::uint8_t> bytes(placement.Total);
  const auto& sorted = placement.Sorted;
  for (auto first = sorted.begin(); first != sorted.end();) {
    if (first->Piece.Within(firstRead_)) {
      std::copy_n(first_.begin() + first->Piece.Offset, first->Piece.Size, bytes.begin() + first->At);
      ++first;
      continue;
    }
    // The run from `first` to `last`, each piece close after the one before.
    const std::int64_t start = first->Piece.Offset;
    std::int64_t end = start;
    auto last = first;
    for (; last != sorted.end() && last->Piece.Offset - end <= kJoinedGap; ++last) {
      end = std::max(end, last->Piece.End());
    }
    run_.resize(static_cast<std::size_t>(end - start));
    const std::size_t got = file.ReadAt(start, run_.data(), run_.size());
    if (got < run_.size()) throw EndsBeforeItsDirectory(static_cast<std::uint64_t>(start) + got, size);
    for (; first != last; ++first) {
      std::copy_n(run_.begin() + (first->Piece.Offset - start), first->Piece.Size, bytes.begin() + first->At);
    }
  }
  return bytes;
}

}  // namespace volume
