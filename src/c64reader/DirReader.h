#pragma once
// Reading the CP/M directory of a D64 image into the directory table, and
// the listing made from it. Everything "Pick D64 file" does after its dialog.

#include <cstdint>
#include <functional>
#include <string>

#include "c64reader/DirTable.h"
#include "c64reader/ListedImage.h"
#include "image/Format.h"
#include "platform/HostFile.h"
#include "platform/Prompts.h"

namespace c64reader {

constexpr int kDirSectors = image::kC64Cpm.DirSectors();

struct DirectoryRequest {
  std::string ImagePath;
  std::int32_t ReservedTracks = 2;
  std::int32_t EntriesPerSector = 8;
};

// Opens the image, checks its boot mark, calls `emptyListing` (the point
// from which the old listing is gone), reads the directory into `table`,
// joins extents, sets UsedAUs, FreeAUs and EntryCount, and returns the
// listing text: one UTF-8 line per filled slot, in slot order, each followed
// by CR LF (the last too). A failing file operation throws platform::FileError.
// `listed`, when given, gets what the reading saw of the image: the file as
// it was opened and the directory bytes read, by which a later command
// tells whether the listing still belongs to the image.
std::string ReadDirectory(const DirectoryRequest& request, DirTable& table, platform::HostFiles& files,
                          platform::Prompts& prompts, const std::function<void()>& emptyListing,
                          ListedImage* listed = nullptr);

// Where the reader looks for the directory: the start of the track after
// `reservedTracks` tracks of the first zone (21 sectors each).
constexpr std::int64_t DirectoryOffset(std::int32_t reservedTracks) {
  return std::int64_t{reservedTracks} * image::SectorsOnTrack(1) * image::kSectorSize;
}

}  // namespace c64reader
