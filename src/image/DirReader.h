#pragma once
// Reading the CP/M directory of a D64 image into the directory table, and
// the listing made from it. Everything "Pick D64 file" does after its dialog.

#include <cstdint>
#include <functional>
#include <string>

#include "image/DirTable.h"
#include "platform/HostFile.h"
#include "platform/Prompts.h"

namespace image {

constexpr int kSectorSize = 256;
constexpr int kDirSectors = 8;
constexpr int kEntrySize = 32;
constexpr int kMaxEntriesPerSector = kSectorSize / kEntrySize;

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
std::string ReadDirectory(const DirectoryRequest& request, DirTable& table, platform::FileSystem& files,
                          platform::Prompts& prompts, const std::function<void()>& emptyListing);

// The display name NAME.EXT of a 32-byte directory entry, in disk characters.
std::string EntryDisplayName(const std::uint8_t* entry);

// Joins every further extent to the first extent of the same display name.
void JoinExtents(DirTable& table);

// Appends the listing line of one filled slot, in disk characters, without
// its line end.
void AppendListingLine(std::string& line, const DirTable& table, int slot);

}  // namespace image
