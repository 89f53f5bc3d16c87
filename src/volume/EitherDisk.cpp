#include "volume/EitherDisk.h"

#include "image/Layouts.h"

namespace volume {

namespace {

// The CBM DOS disk in `bytes`, which no CP/M layout takes (`refusal` says
// why), or that refusal.
Result<EitherDisk> CbmDiskOr(std::vector<std::uint8_t> bytes, const Failure& refusal) {
  if (!cbm::Disk::AcceptsSize(bytes.size())) return refusal;
  cbm::Disk disk = cbm::Disk::Load(std::move(bytes));
  // A disk without its drive's DOS version is no disk the drive formatted:
  // a blank image, or one of a kind the registry does not know.
  if (disk.ReadHeader().DosVersion != disk.Drive().DosVersion) return refusal;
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
