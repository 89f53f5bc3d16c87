/*
 * Compares an open image with the listed one: first the file's identity, then the directory bytes,
 * read again from the same offset.
 */
#include "c64reader/ListedImage.h"

#include <algorithm>
#include <array>

#include "c64reader/DirReader.h"

namespace c64reader {

bool IsStillListed(const ListedImage& listed, platform::File& image) {
  if (image.Identity() != listed.File) return false;
  std::array<std::uint8_t, std::size_t{kDirSectors} * image::kSectorSize> directory{};
  image.Seek(listed.DirectoryOffset);
  const std::size_t delivered = image.Read(directory.data(), directory.size());
  // Both ranges are given with their ends, so a read that delivers fewer or more bytes than the
  // listing's counts as a change.
  return std::equal(directory.begin(), directory.begin() + static_cast<std::ptrdiff_t>(delivered),
                    listed.DirectoryBytes.begin(), listed.DirectoryBytes.end());
}

}  // namespace c64reader
