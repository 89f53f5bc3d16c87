#pragma once
// How CbmFuzzer.cpp reads its input, shared with the seed corpus:
//   byte 0  bits 0-2  the image shape, by its place among the CBM DOS
//                     image sizes of the registry (image/Layouts.h);
//           bit 3     the rest is the whole image file as it stands (of
//                     any size); otherwise its blocks in input order laid
//                     into an image of zeros of the shape (cut or padded)
//   byte 1  the size of the file written onto the disk, in blocks
// Input order: the directory track's sectors, then the tracks nearest it,
// the one below first, as the drive fills them; so a short input holds the
// header, the BAM, the directory and the files the drive put first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cbm/Disk.h"
#include "image/Layouts.h"

namespace fuzzing {

inline std::vector<std::size_t> CbmImageSizes() {
  std::vector<std::size_t> sizes;
  for (const image::DiskFormat* format : image::Layouts()) {
    for (const std::size_t size : format->ImageSizes()) {
      if (cbm::Disk::AcceptsSize(size) && std::find(sizes.begin(), sizes.end(), size) == sizes.end()) {
        sizes.push_back(size);
      }
    }
  }
  return sizes;
}

inline std::vector<cbm::Block> InputOrder(const cbm::Disk& disk) {
  std::vector<cbm::Block> order;
  const auto track = [&](int t) {
    for (int s = 0; s < disk.SectorsOn(t); ++s) order.push_back({t, s});
  };
  const int directory = disk.Drive().DirectoryTrack;
  track(directory);
  for (int distance = 1; distance < disk.Tracks(); ++distance) {
    if (directory - distance >= 1) track(directory - distance);
    if (directory + distance <= disk.Tracks()) track(directory + distance);
  }
  return order;
}

inline std::vector<std::uint8_t> CbmImageOf(const std::uint8_t* data, std::size_t size) {
  if ((data[0] & 0x08) != 0) return {data + 1, data + size};
  const std::vector<std::size_t> sizes = CbmImageSizes();
  cbm::Disk disk = cbm::Disk::Load(std::vector<std::uint8_t>(sizes[(data[0] & 0x07) % sizes.size()], 0));
  std::size_t at = 2;
  for (const cbm::Block& block : InputOrder(disk)) {
    if (at >= size) break;
    const std::size_t count = std::min<std::size_t>(256, size - at);
    std::copy_n(data + at, count, disk.EditSector(block).begin());
    at += count;
  }
  return {disk.Bytes().begin(), disk.Bytes().end()};
}

// The input for an image of a CBM DOS size: its blocks in input order,
// without the blocks of zeros at the end.
inline std::vector<std::uint8_t> CbmInputOf(std::uint8_t switches, std::uint8_t fileSize,
                                            const std::vector<std::uint8_t>& image) {
  const cbm::Disk disk = cbm::Disk::Load(image);
  const std::vector<std::size_t> sizes = CbmImageSizes();
  const auto shape = static_cast<std::uint8_t>(std::find(sizes.begin(), sizes.end(), image.size()) - sizes.begin());
  std::vector<std::uint8_t> input = {static_cast<std::uint8_t>(switches | shape), fileSize};
  for (const cbm::Block& block : InputOrder(disk)) {
    const std::span<const std::uint8_t> sector = disk.Sector(block);
    input.insert(input.end(), sector.begin(), sector.end());
  }
  while (input.size() > 2 && input.back() == 0) input.pop_back();
  return input;
}

}  // namespace fuzzing
