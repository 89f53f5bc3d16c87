#include "cpm/Files.h"

#include <algorithm>
#include <map>
#include <set>

#include "cpm/Cpm3.h"

namespace cpm {

namespace {

// Which entry of a file holds the bytes from EntryIndex x EntryCapacity on.
int EntryIndex(const image::CpmParameters& p, image::DirEntryView entry) {
  return entry.CpmExtentNumber() / p.ExtentsPerEntry();
}

// Records to bytes, the last record cut to `lastRecordBytes` when that is
// not 0. cpmtools takes any count there, above 128 too.
std::int64_t SizeOf(int records, int lastRecordBytes) {
  if (records == 0) return 0;
  if (lastRecordBytes == 0) return std::int64_t{records} * kRecordSize;
  return std::int64_t{records - 1} * kRecordSize + lastRecordBytes;
}

File MakeFile(const Disk& disk, const FileName& name, std::vector<int> slots) {
  std::stable_sort(slots.begin(), slots.end(),
                   [&disk](int a, int b) { return disk.Entry(a).CpmExtentNumber() < disk.Entry(b).CpmExtentNumber(); });
  File file;
  file.Name = name;
  file.Slots = std::move(slots);

  const image::DirEntryView lowest = disk.Entry(file.Slots.front());
  file.ReadOnly = lowest.Has(image::Attribute::ReadOnly);
  file.System = lowest.Has(image::Attribute::System);
  file.Archived = lowest.Has(image::Attribute::Archived);
  const Stamps stamps = StampsOf(disk, file.Slots.front());
  file.FirstStamp = stamps.First;
  file.UpdateStamp = stamps.Update;

  // The first in directory order of the entries with the highest number.
  const int highestNumber = disk.Entry(file.Slots.back()).CpmExtentNumber();
  const auto highest = std::find_if(file.Slots.begin(), file.Slots.end(),
                                    [&](int slot) { return disk.Entry(slot).CpmExtentNumber() == highestNumber; });
  const image::DirEntryView last = disk.Entry(*highest);
  file.Records = highestNumber * kRecordsPerExtent + last.Records();
  file.Size = SizeOf(file.Records, last.LastRecordBytes());

  const int width = disk.Parameters().UnitNumberBytes();
  for (const int slot : file.Slots) {
    for (const int unit : disk.Entry(slot).UnitsOf(width)) {
      if (unit != 0) file.Units.push_back(unit);
    }
  }
  return file;
}

}  // namespace

bool IsFileEntry(image::DirEntryView entry) { return entry.User() <= kMaxUser; }

std::int64_t EntryCapacity(const image::CpmParameters& p) { return std::int64_t{p.UnitsPerEntry()} * p.UnitSize; }

std::vector<File> Files(const Disk& disk) {
  std::map<FileName, std::vector<int>> slotsByName;
  for (int slot = 0; slot < disk.Slots(); ++slot) {
    const image::DirEntryView entry = disk.Entry(slot);
    if (IsFileEntry(entry)) slotsByName[FileName::Of(entry)].push_back(slot);
  }
  std::vector<File> files;
  files.reserve(slotsByName.size());
  for (auto& [name, slots] : slotsByName) files.push_back(MakeFile(disk, name, std::move(slots)));
  return files;
}

std::vector<bool> UnitsInUse(const Disk& disk) {
  const image::CpmParameters& p = disk.Parameters();
  std::vector<bool> used(static_cast<std::size_t>(p.UnitCount), false);
  std::fill_n(used.begin(), p.DirUnits, true);
  for (int slot = 0; slot < disk.Slots(); ++slot) {
    const image::DirEntryView entry = disk.Entry(slot);
    if (!IsFileEntry(entry)) continue;
    for (const int unit : entry.UnitsOf(p.UnitNumberBytes())) {
      if (unit != 0 && disk.IsDataUnit(unit)) used[static_cast<std::size_t>(unit)] = true;
    }
  }
  return used;
}

UnitUsage CountUnits(const Disk& disk) {
  const std::vector<bool> used = UnitsInUse(disk);
  const int count = static_cast<int>(std::count(used.begin(), used.end(), true)) - disk.Parameters().DirUnits;
  return {count, disk.Parameters().DataUnits() - count};
}

std::vector<int> ReadFile(const Disk& disk, const File& file, const ByteSink& sink) {
  const image::CpmParameters& p = disk.Parameters();
  // Where two entries claim the same place, the first in directory order
  // holds it, as with cpmtools.
  std::vector<int> inDirectoryOrder = file.Slots;
  std::sort(inDirectoryOrder.begin(), inDirectoryOrder.end());
  std::map<int, int> slotOfIndex;
  for (const int slot : inDirectoryOrder) slotOfIndex.emplace(EntryIndex(p, disk.Entry(slot)), slot);

  const std::int64_t capacity = EntryCapacity(p);
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(p.UnitSize), 0);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(p.UnitSize));
  std::set<int> outside;
  for (std::int64_t position = 0; position < file.Size; position += p.UnitSize) {
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(p.UnitSize, file.Size - position));
    const auto holder = slotOfIndex.find(static_cast<int>(position / capacity));
    const int place = static_cast<int>(position % capacity / p.UnitSize);
    const int unit = holder == slotOfIndex.end() ? 0 : disk.Entry(holder->second).UnitAt(place, p.UnitNumberBytes());
    if (unit != 0 && disk.IsDataUnit(unit)) {
      disk.ReadUnit(unit, 0, std::span(buffer).first(count));
      sink(std::span<const std::uint8_t>(buffer).first(count));
      continue;
    }
    if (unit != 0) outside.insert(unit);
    sink(std::span<const std::uint8_t>(zeros).first(count));
  }
  return {outside.begin(), outside.end()};
}

}  // namespace cpm
