/*
 * Turns the directory sectors of a C64 CP/M image into a filled table and one line of text per
 * slot. Used entries are packed into consecutive slots, then later extents are credited to the
 * first extent of their file. The listing is made only after that, since its byte counts depend on
 * the joining. Short reads are reported through the prompts and the run goes on.
 */
#include "image/DirReader.h"

#include <algorithm>
#include <array>

#include "image/Text.h"

namespace image {

namespace {

constexpr std::uint8_t kEmptyEntry = 0xE5;
// The outer tracks of a 1541 disk have 21 sectors, so two reserved tracks put the directory at 2 x
// 5376 = 10752.
constexpr std::int64_t kBytesPerReservedTrack = 21 * kSectorSize;

// Spaces are dropped wherever they stand; bytes from 0x80 up, such as type bytes with an attribute
// bit, pass unchanged.
void AppendNameBytes(std::string& name, const std::uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    const std::uint8_t byte = bytes[i];
    if (byte < 0x20) {
      name += '?';
    } else if (byte != ' ') {
      name += static_cast<char>(byte);
    }
  }
}

bool HasBootMark(const std::array<std::uint8_t, kSectorSize>& sector) {
  return sector[10] == '2' && sector[11] == '0' && sector[12] == '6' && sector[13] == '3';
}

// A record is 128 bytes, so 128 records make 16384. UsedAUs adds up over all slots, and a unit
// named twice counts twice.
void FillSlot(DirTable& table, int slot, const std::uint8_t* entry) {
  table.DirName[slot] = EntryDisplayName(entry);
  table.DirExtent[slot] = entry[12];
  table.DirRecords[slot] = entry[15];
  table.DirBytes[slot] = entry[15] * 128;
  for (int j = 0; j < kUnitsPerEntry; ++j) {
    table.DirBlocks[slot][j] = entry[16 + j];
    if (entry[16 + j] != 0) ++table.UsedAUs;
  }
}

}  // namespace

std::string EntryDisplayName(const std::uint8_t* entry) {
  std::string name;
  AppendNameBytes(name, entry + 1, 8);
  name += '.';
  AppendNameBytes(name, entry + 9, 3);
  return name;
}

// With 16384 bytes in extent 0 and 1280 in extent 1, the first slot ends at 17664 and the second
// at 0, so the table's total is unchanged. An extent whose first extent is absent keeps its own
// bytes.
void JoinExtents(DirTable& table) {
  for (int a = 0; a < table.EntryCount; ++a) {
    if (table.DirExtent[a] <= 0) continue;
    for (int b = 0; b < table.EntryCount; ++b) {
      if (table.DirExtent[b] != 0 || table.DirName[b] != table.DirName[a]) continue;
      table.DirBytes[b] += table.DirBytes[a];
      table.DirBytes[a] = 0;
      table.DirBase[a] = static_cast<std::int16_t>(b);
      ++table.DirExtentCount[b];
    }
  }
}

std::string ListingLine(const DirTable& table, int slot) {
  const std::string records = PadLeft(std::to_string(table.DirRecords[slot]), 3) + " Records";
  if (table.DirExtent[slot] == 0) {
    return PadRight(table.DirName[slot], 14) + PadLeft(std::to_string(table.DirBytes[slot]), 6) + " Bytes " +
           records;
  }
  return "*" + PadRight(table.DirName[slot], 12) + "   (Extend " + std::to_string(table.DirExtent[slot]) + ") " +
         records;
}

std::vector<std::string> ReadDirectory(const DirectoryRequest& request, DirTable& table,
                                       platform::FileSystem& files, platform::Prompts& prompts,
                                       const std::function<void()>& emptyListing) {
  const auto image = files.Open(request.ImagePath, platform::OpenMode::ReadOnly);
  std::array<std::uint8_t, kSectorSize> sector{};
  if (image->Read(sector.data(), sector.size()) < sector.size()) {
    prompts.Inform("Sector 0 read error");
  } else if (!HasBootMark(sector)) {
    prompts.Inform("Probably not an original C64 CP/M diskette !");
  }

  emptyListing();
  table.Clear();
  image->Seek(std::int64_t{request.ReservedTracks} * kBytesPerReservedTrack);

  // More entries than a sector holds would read past it; the field says 8.
  const int entriesPerSector = std::clamp(request.EntriesPerSector, 0, kMaxEntriesPerSector);
  int slot = 0;
  for (int s = 0; s < kDirSectors; ++s) {
    sector.fill(0);
    if (image->Read(sector.data(), sector.size()) < sector.size()) {
      prompts.Inform("Directory read error");
      // A short sector adds no slots, and the next read is still tried.
      continue;
    }
    for (int d = 0; d < entriesPerSector; ++d) {
      const std::uint8_t* entry = sector.data() + d * kEntrySize;
      if (entry[0] == kEmptyEntry) continue;
      FillSlot(table, slot, entry);
      ++slot;
    }
  }
  image->Close();
  table.EntryCount = slot;

  JoinExtents(table);

  std::vector<std::string> listing;
  listing.reserve(static_cast<std::size_t>(table.EntryCount));
  for (int s = 0; s < table.EntryCount; ++s) listing.push_back(DiskTextToUtf8(ListingLine(table, s)));
  table.FreeAUs = kDataUnits - table.UsedAUs;
  return listing;
}

}  // namespace image
