#include "volume/EitherDisk.h"

#include "cbm/Files.h"
#include "image/Layouts.h"

namespace volume {

namespace {

// Whether every entry of the directory is one the drive writes: a type of
// DEL to REL, none of the type byte's unused bits (3 and 4) set, a first
// block on a track of the disk. A disk of another kind behind a CBM header
// (a C128 CP/M disk whose header was renamed) shows CP/M's bytes there,
// which fail it; a CBM DOS disk with broken chains or BAM passes, so that
// check can say what is wrong with it.
bool DirectoryOfTheDrive(const cbm::Disk& disk) {
  constexpr std::uint8_t kUnusedBits = 0x18;
  constexpr std::uint8_t kHighestType = static_cast<std::uint8_t>(cbm::FileType::Rel);
  for (const cbm::File& file : cbm::ReadDirectory(disk).Files) {
    const std::uint8_t type =
        disk.Sector(file.EntryBlock)[static_cast<std::size_t>(file.Slot % cbm::kEntriesPerBlock) * cbm::kEntrySize + 2];
    if ((type & kUnusedBits) != 0 || file.TypeCode > kHighestType) return false;
    if (file.First.Track < 1 || file.First.Track > disk.Tracks()) return false;
  }
  return true;
}

// The CBM DOS disk in `bytes`, which no CP/M layout takes (`refusal` says
// why), or that refusal.
Result<EitherDisk> CbmDiskOr(std::vector<std::uint8_t> bytes, const Failure& refusal) {
  if (!cbm::Disk::AcceptsSize(bytes.size())) return refusal;
  cbm::Disk disk = cbm::Disk::Load(std::move(bytes));
  // A disk without its drive's DOS version is no disk the drive formatted:
  // a blank image, or one of a kind the registry does not know.
  if (disk.ReadHeader().DosVersion != disk.Drive().DosVersion || !DirectoryOfTheDrive(disk)) return refusal;
  return EitherDisk(std::move(disk));
}

}  // namespace

Result<EitherDisk> EitherDiskOfBytes(std::vector<std::uint8_t> bytes, const image::DiskFormat* forced) {
  Result<cpm::Disk> cpmDisk = DiskOfBytes(bytes, forced);
  if (cpmDisk) return EitherDisk(std::move(*cpmDisk.Take()));
  if (forced != nullptr || cpmDisk.Why().What != Failure::Kind::NotADisk) return cpmDisk.Why();
  return CbmDiskOr(std::move(bytes), cpmDisk.Why());
}

Result<EitherDisk> ReadEitherDisk(platform::FileSystem& files, const std::string& path,
                                  const image::DiskFormat* forced) {
  Result<std::vector<std::uint8_t>> bytes = ReadImageBytes(files, path);
  if (!bytes) return bytes.Why();
  if (auto refusal = ExtensionRefusal(path, bytes->size(), forced)) return *refusal;
  return EitherDiskOfBytes(std::move(*bytes.Take()), forced);
}

Result<EitherDisk> ReadEitherListing(ListingReader& reader, platform::FileSystem& files, const std::string& path,
                                     const image::DiskFormat* forced) {
  Result<cpm::Disk> cpmDisk = reader.Read(files, path, forced);
  if (cpmDisk) return EitherDisk(std::move(*cpmDisk.Take()));
  if (forced != nullptr || cpmDisk.Why().What != Failure::Kind::NotADisk) return cpmDisk.Why();
  Result<std::vector<std::uint8_t>> bytes = ReadImageBytes(files, path);
  if (!bytes) return bytes.Why();
  if (!cbm::Disk::AcceptsSize(bytes->size()) || ExtensionRefusal(path, bytes->size(), forced)) return cpmDisk.Why();
  return CbmDiskOr(std::move(*bytes.Take()), cpmDisk.Why());
}

}  // namespace volume
