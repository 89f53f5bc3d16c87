#include "cpm/Files.h"

#include <algorithm>
#include <map>
#include <set>
#include <span>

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

// A file entry where the files' order puts it: by user, name and type,
// then by extent number, then in directory order.
struct Extent {
  FileName Name;
  int Number = 0;
  int Slot = 0;
  auto operator<=>(const Extent&) const = default;
};

// The file of `extents`, the entries of one name in their order.
File MakeFile(const Disk& disk, std::span<const Extent> extents) {
  File file;
  file.Name = extents.front().Name;
  file.Slots.reserve(extents.size());
  for (const Extent& extent : extents) file.Slots.push_back(extent.Slot);

  const image::DirEntryView lowest = disk.Entry(extents.front().Slot);
  file.ReadOnly = lowest.Has(image::Attribute::ReadOnly);
  file.System = lowest.Has(image::Attribute::System);
  file.Archived = lowest.Has(image::Attribute::Archived);
  const Stamps stamps = StampsOf(disk, extents.front().Slot);
  file.FirstStamp = stamps.First;
  file.UpdateStamp = stamps.Update;

  // The first in directory order of the entries with the highest number.
  const int highestNumber = extents.back().Number;
  const auto highest = std::find_if(extents.begin(), extents.end(),
                                    [highestNumber](const Extent& extent) { return extent.Number == highestNumber; });
  const image::DirEntryView last = disk.Entry(highest->Slot);
  file.Records = highestNumber * kRecordsPerExtent + last.Records();
  file.Size = SizeOf(file.Records, last.LastRecordBytes());

  const int width = disk.Parameters().UnitNumberBytes();
  file.Units.reserve(extents.size() * static_cast<std::size_t>(disk.Parameters().UnitsPerEntry()));
  for (const Extent& extent : extents) {
    for (const int unit : disk.Entry(extent.Slot).UnitsOf(width)) {
      if (unit != 0) file.Units.push_back(unit);
    }
  }
  return file;
}

}  // namespace

bool IsFileEntry(image::DirEntryView entry) { return entry.User() <= kMaxUser; }

std::int64_t EntryCapacity(const image::CpmParameters& p) { return std::int64_t{p.UnitsPerEntry()} * p.UnitSize; }

// One sort of the file entries by name, extent number and slot puts every
// file's entries together, in the order File keeps them.
const File* FindFile(const std::vector<File>& files, const FileName& name) {
  const auto found = std::find_if(files.begin(), files.end(), [&](const File& f) { return f.Name == name; });
  return found == files.end() ? nullptr : &*found;
}

std::vector<File> Files(const Disk& disk) {
  std::vector<Extent> extents;
  extents.reserve(static_cast<std::size_t>(disk.Slots()));
  for (int slot = 0; slot < disk.Slots(); ++slot) {
    const image::DirEntryView entry = disk.Entry(slot);
    if (IsFileEntry(entry)) extents.push_back({FileName::Of(entry), entry.CpmExtentNumber(), slot});
  }
  std::sort(extents.begin(), extents.end());
  std::size_t count = 0;
  for (std::size_t i = 0; i < extents.size(); ++i) count += i == 0 || extents[i].Name != extents[i - 1].Name ? 1 : 0;
  std::vector<File> files;
  files.reserve(count);
  for (auto first = extents.begin(); first != extents.end();) {
    const auto last =
        std::find_if(first, extents.end(), [&first](const Extent& extent) { return extent.Name != first->Name; });
    files.push_back(MakeFile(disk, std::span<const Extent>(first, last)));
    first = last;
  }
  return files;
}

File FileOfEntries(const Disk& disk, const FileName& name, const std::vector<int>& slots) {
  std::vector<Extent> extents;
  extents.reserve(slots.size());
  for (const int slot : slots) extents.push_back({name, disk.Entry(slot).CpmExtentNumber(), slot});
  std::sort(extents.begin(), extents.end());
  return MakeFile(disk, extents);
}

namespace {

// Calls `use` with each data unit a file entry names, as often as it is named.
template <typename Use>
void ForEachNamedUnit(const Disk& disk, Use use) {
  const int width = disk.Parameters().UnitNumberBytes();
  for (int slot = 0; slot < disk.Slots(); ++slot) {
    const image::DirEntryView entry = disk.Entry(slot);
    if (!IsFileEntry(entry)) continue;
    for (const int unit : entry.UnitsOf(width)) {
      if (unit != 0 && disk.IsDataUnit(unit)) use(unit);
    }
  }
}

}  // namespace

std::vector<bool> UnitsInUse(const Disk& disk) {
  const image::CpmParameters& p = disk.Parameters();
  std::vector<bool> used(static_cast<std::size_t>(p.UnitCount), false);
  std::fill_n(used.begin(), p.DirUnits, true);
  ForEachNamedUnit(disk, [&used](int unit) { used[static_cast<std::size_t>(unit)] = true; });
  return used;
}

// With a byte a unit: a listing counts the units of every image, and a
// vector<bool> goes bit by bit.
UnitUsage CountUnits(const Disk& disk) {
  std::vector<std::uint8_t> used(static_cast<std::size_t>(disk.Parameters().UnitCount), 0);
  int count = 0;
  ForEachNamedUnit(disk, [&](int unit) {
    count += used[static_cast<std::size_t>(unit)] == 0 ? 1 : 0;
    used[static_cast<std::size_t>(unit)] = 1;
  });
  return {count, disk.Parameters().DataUnits() - count};
}

std::vector<int> ReadFile(const Disk& disk, const File& file, const ByteSink& sink) {
  return ReadFile(disk, file, sink, nullptr);
}

std::vector<int> ReadFile(const Disk& disk, const File& file, const ByteSink& sink, const HoleSink& holes) {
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
    if (unit == 0 && holes) {
      holes(static_cast<std::int64_t>(count));
      continue;
    }
    sink(std::span<const std::uint8_t>(zeros).first(count));
  }
  return {outside.begin(), outside.end()};
}

}  // namespace cpm
