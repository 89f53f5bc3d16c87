/*
 * Works out once, from the sectors on each track, where every track starts and how long the image
 * is; a layout then finds the shape of an image by that length alone.
 */
#include "image/Format.h"

#include <algorithm>
#include <utility>

namespace image {

ImageShape::ImageShape(std::vector<int> sectorsOnTrack, bool errorBytes)
    : sectors_(std::move(sectorsOnTrack)), errorBytes_(errorBytes) {
  std::int64_t offset = 0;
  for (const int sectors : sectors_) {
    starts_.push_back(offset);
    offset += std::int64_t{sectors} * kSectorSize;
  }
  // One entry more than there are tracks: the end of the last, which SectorBytes() returns.
  starts_.push_back(offset);
  const auto bytes = static_cast<std::size_t>(offset);
  // For 35 tracks, 174848 + 683 = 175531.
  size_ = errorBytes_ ? bytes + bytes / kSectorSize : bytes;
}

ImagePiece ImageShape::ErrorBytesPiece() const {
  if (!errorBytes_) return {SectorBytes(), 0};
  return {SectorBytes(), static_cast<std::size_t>(SectorBytes() / kSectorSize)};
}

const ImageShape* DiskFormat::ShapeOf(std::size_t size) const {
  const auto shape =
      std::find_if(Shapes.begin(), Shapes.end(), [size](const ImageShape& s) { return s.Size() == size; });
  // Points into Shapes, so it dangles once that vector changes.
  return shape == Shapes.end() ? nullptr : &*shape;
}

std::vector<std::size_t> DiskFormat::ImageSizes() const {
  std::vector<std::size_t> sizes;
  for (const ImageShape& shape : Shapes) sizes.push_back(shape.Size());
  return sizes;
}

}  // namespace image
