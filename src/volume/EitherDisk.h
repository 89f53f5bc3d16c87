#pragma once
// An image on the host as what it holds: a CP/M disk of one of the
// registry's layouts, or, where no layout takes it, a disk of the drive's
// own DOS (CBM DOS). The registry tells a CP/M disk first, as every
// command does: a C64 or C128 CP/M disk carries a CBM header and BAM too,
// which give the CP/M area away, and stays a CP/M disk. An image the
// registry refuses is a CBM DOS disk when it has the size of one and its
// header carries its drive's DOS version; any other keeps the registry's
// refusal. A layout forced (--format) reads a CP/M disk only.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "cbm/Disk.h"
#include "cpm/Disk.h"
#include "image/Format.h"
#include "platform/FileSystem.h"
#include "volume/Failure.h"
#include "volume/Loading.h"

namespace volume {

using EitherDisk = std::variant<cpm::Disk, cbm::Disk>;

// The disk in `bytes`: a CP/M disk, a CBM DOS disk, or the registry's
// NotADisk.
Result<EitherDisk> EitherDiskOfBytes(std::vector<std::uint8_t> bytes, const image::DiskFormat* forced);

// The image at `path` read whole as ReadDisk reads it, as either disk.
Result<EitherDisk> ReadEitherDisk(platform::FileSystem& files, const std::string& path,
                                  const image::DiskFormat* forced);

// The same for a command that needs only a CP/M disk's directory: a CP/M
// disk read through `reader` (its listing pieces), an image the registry
// refuses read whole to be told a CBM DOS disk or not.
Result<EitherDisk> ReadEitherListing(ListingReader& reader, platform::FileSystem& files, const std::string& path,
                                     const image::DiskFormat* forced);

}  // namespace volume
