#include "c64reader/DirReader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <string_view>

#include "c64reader/DiskText.h"
#include "image/DirEntry.h"
#include "text/Text.h"

namespace c64reader {

namespace {

constexpr int kMaxEntriesPerSector = image::kC64Cpm.EntriesPerSector();

// Bytes below 0x20 show as "?", spaces are left out, all others stay.
char* AppendNameBytes(char* out, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) {
    if (byte < 0x20) {
      *out++ = '?';
    } else if (byte != ' ') {
      *out++ = static_cast<char>(byte);
    }
  }
  return out;
}

bool HasBootMark(const std::array<std::uint8_t, image::kSectorSize>& sector) {
  return std::equal(image::kBootMark.begin(), image::kBootMark.end(), sector.begin() + image::kBootMarkOffset);
}

// The display name NAME.EXT of a directory entry, in disk characters.
std::string EntryDisplayName(image::DirEntryView entry) {
  char name[image::kNameBytes + 1 + image::kTypeBytes];
  char* end = AppendNameBytes(name, entry.Name());
  *end++ = '.';
  end = AppendNameBytes(end, entry.Type());
  return std::string(name, end);
}

// The window counts extents by byte 12 alone.
void FillSlot(DirTable& table, int slot, image::DirEntryView entry) {
  table.DirName[slot] = EntryDisplayName(entry);
  table.DirExtent[slot] = entry.Ex();
  table.DirRecords[slot] = entry.Records();
  table.DirBytes[slot] = entry.Records() * 128;
  for (int j = 0; j < image::kUnitsPerEntry; ++j) {
    table.DirBlocks[slot][j] = entry.Unit(j);
    if (entry.Unit(j) != 0) ++table.UsedAUs;
  }
}

// Joins every further extent to the first extent of the same display name.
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

// A number in decimal, without a string of its own.
class Decimal {
 public:
  explicit Decimal(std::int64_t value) : end_(std::to_chars(digits_, digits_ + sizeof digits_, value).ptr) {}
  std::string_view View() const { return {digits_, static_cast<std::size_t>(end_ - digits_)}; }

 private:
  char digits_[24];
  char* end_;
};

// Appends the listing line of one filled slot, in disk characters, without
// its line end.
void AppendListingLine(std::string& line, const DirTable& table, int slot) {
  if (table.DirExtent[slot] == 0) {
    text::PadRight(line, table.DirName[slot], 14);
    text::PadLeft(line, Decimal(table.DirBytes[slot]).View(), 6);
    line += " Bytes ";
  } else {
    line += '*';
    text::PadRight(line, table.DirName[slot], 12);
    line += "   (Extend ";
    line += Decimal(table.DirExtent[slot]).View();
    line += ") ";
  }
  text::PadLeft(line, Decimal(table.DirRecords[slot]).View(), 3);
  line += " Records";
}

}  // namespace

std::string ReadDirectory(const DirectoryRequest& request, DirTable& table, platform::HostFiles& files,
                          platform::Prompts& prompts, const std::function<void()>& emptyListing, ListedImage* listed) {
  const auto image = files.Open(request.ImagePath, platform::OpenMode::ReadOnly);
  // Taken before any byte is read: a change made while the reading goes on
  // shows as a newer state of the file than the one kept.
  ListedImage seen;
  if (listed != nullptr) seen.File = image->Identity();
  std::array<std::uint8_t, image::kSectorSize> sector{};
  if (image->Read(sector.data(), sector.size()) < sector.size()) {
    prompts.Inform("Sector 0 read error");
  } else if (!HasBootMark(sector)) {
    prompts.Inform("Probably not an original C64 CP/M diskette !");
  }

  emptyListing();
  table.Clear();
  seen.DirectoryOffset = DirectoryOffset(request.ReservedTracks);
  image->Seek(seen.DirectoryOffset);

  // More entries than a sector holds would read past it; the field says 8.
  const int entriesPerSector = std::clamp(request.EntriesPerSector, 0, kMaxEntriesPerSector);
  int slot = 0;
  for (int s = 0; s < kDirSectors; ++s) {
    sector.fill(0);
    const std::size_t delivered = image->Read(sector.data(), sector.size());
    if (listed != nullptr) {
      seen.DirectoryBytes.insert(seen.DirectoryBytes.end(), sector.begin(),
                                 sector.begin() + static_cast<std::ptrdiff_t>(delivered));
    }
    if (delivered < sector.size()) {
      prompts.Inform("Directory read error");
      continue;
    }
    for (int d = 0; d < entriesPerSector; ++d) {
      const image::DirEntryView entry(sector.data() + d * image::kEntrySize);
      if (entry.IsFree()) continue;
      FillSlot(table, slot, entry);
      ++slot;
    }
  }
  image->Close();
  table.EntryCount = slot;
  if (listed != nullptr) *listed = std::move(seen);

  JoinExtents(table);

  // The whole listing is one string: a full directory makes 64 lines, and
  // one allocation for all of them keeps the reading close to the cost of
  // its file calls.
  std::string listing;
  listing.reserve(static_cast<std::size_t>(table.EntryCount) * 48);
  std::string line;
  for (int s = 0; s < table.EntryCount; ++s) {
    // Only the name can hold bytes that change in UTF-8.
    if (IsAscii(table.DirName[s])) {
      AppendListingLine(listing, table, s);
    } else {
      line.clear();
      AppendListingLine(line, table, s);
      AppendDiskTextAsUtf8(listing, line);
    }
    listing += "\r\n";
  }
  table.FreeAUs = kDataUnits - table.UsedAUs;
  return listing;
}

}  // namespace c64reader
