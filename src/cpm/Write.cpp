#include "cpm/Write.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "cpm/Check.h"
#include "cpm/Cpm3.h"
#include "text/Text.h"

namespace cpm {

namespace {

std::string Shown(const FileName& name) { return Printable(name.Qualified()); }

std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

// The units a new file may not take: those in use, and the data units
// that a damaged entry names: one that is neither free, nor a file entry,
// nor one of CP/M 3's entries that hold no units (label, password, time
// stamps). Such an entry is damage that check reports (and then only
// --force-damaged writes), and its units may still hold some file's bytes.
std::vector<bool> UnitsTaken(const Disk& disk) {
  std::vector<bool> taken = UnitsInUse(disk);
  for (int slot = 0; slot < disk.Slots(); ++slot) {
    const image::DirEntryView entry = disk.Entry(slot);
    if (KindOf(disk.Parameters(), entry) != EntryKind::Bad) continue;
    for (const int unit : entry.UnitsOf(disk.Parameters().UnitNumberBytes())) {
      if (disk.IsDataUnit(unit)) taken[static_cast<std::size_t>(unit)] = true;
    }
  }
  return taken;
}

// Hands out the lowest free unit and the first free slot, in turn.
class Allocator {
 public:
  explicit Allocator(const Disk& disk) : used_(UnitsTaken(disk)) {
    for (int slot = 0; slot < disk.Slots(); ++slot) {
      if (IsFreeSlot(disk.Entry(slot))) freeSlots_.push_back(slot);
    }
  }

  int TakeUnit() {
    const auto free = std::find(used_.begin(), used_.end(), false);
    if (free == used_.end()) throw std::logic_error("no free unit left");
    *free = true;
    return static_cast<int>(free - used_.begin());
  }

  int TakeSlot() {
    if (nextSlot_ == freeSlots_.size()) throw std::logic_error("no free slot left");
    return freeSlots_[nextSlot_++];
  }

 private:
  std::vector<bool> used_;
  std::vector<int> freeSlots_;
  std::size_t nextSlot_ = 0;
};

// The one place a new entry is made: every byte 0 but user, name and type.
image::DirEntryRef InitialiseEntry(Disk& disk, int slot, const FileName& name) {
  image::DirEntryBytes fresh;
  fresh.Edit().SetUser(name.User).SetNameAndType(name.Bytes);
  return disk.EditEntry(slot).Assign(fresh.Bytes);
}

// Writes the file's entries and units; the slots it took.
std::vector<int> WriteNewFile(Disk& disk, Allocator& allocator, const FileToPut& file) {
  const image::CpmParameters& p = disk.Parameters();
  const auto size = static_cast<std::int64_t>(file.Bytes.size());
  const std::int64_t capacity = EntryCapacity(p);
  const int entries = RoomFor(p, size).Entries;
  const std::span<const std::uint8_t> bytes(file.Bytes);
  std::vector<int> slots;
  for (int k = 0; k < entries; ++k) {
    const std::int64_t start = k * capacity;
    const std::int64_t count = std::min(capacity, size - start);
    const auto records = static_cast<int>(CeilDiv(count, kRecordSize));
    // The last logical extent of the entry that holds any of its records.
    const int last = records == 0 ? 0 : (records - 1) / kRecordsPerExtent;
    const int slot = allocator.TakeSlot();
    slots.push_back(slot);
    const image::DirEntryRef entry = InitialiseEntry(disk, slot, file.Name);
    entry.Set(image::Attribute::ReadOnly, file.ReadOnly)
        .Set(image::Attribute::System, file.System)
        .Set(image::Attribute::Archived, file.Archived);
    entry.SetExtentNumber(k * p.ExtentsPerEntry() + last)
        .SetRecords(static_cast<std::uint8_t>(records - last * kRecordsPerExtent));
    if (k == entries - 1) entry.SetLastRecordBytes(static_cast<std::uint8_t>(size % kRecordSize));
    for (int place = 0; std::int64_t{place} * p.UnitSize < count; ++place) {
      const std::int64_t from = start + std::int64_t{place} * p.UnitSize;
      const int unit = allocator.TakeUnit();
      disk.WriteUnit(unit, bytes.subspan(static_cast<std::size_t>(from),
                                         static_cast<std::size_t>(std::min<std::int64_t>(p.UnitSize, size - from))));
      entry.SetUnitAt(place, unit, p.UnitNumberBytes());
    }
  }
  return slots;
}

void RefuseReadOnly(const File& file) {
  if (file.ReadOnly) throw WriteError(WriteError::Kind::ReadOnly, Shown(file.Name) + " is read-only");
}

void RefuseTaken(const std::vector<File>& files, const FileName& name) {
  if (FindFile(files, name) != nullptr) throw WriteError(WriteError::Kind::Exists, Shown(name) + " exists");
}

void Free(Disk& disk, const File& file) {
  for (const int slot : file.Slots) disk.EditEntry(slot).SetUser(image::kFreeEntry);
}

// The slots of the password entries that protect the file `name`.
std::vector<int> PasswordSlots(const Disk& disk, const FileName& name) {
  std::vector<int> slots;
  for (const Password& password : Passwords(disk)) {
    if (password.Name == name) slots.push_back(password.Slot);
  }
  return slots;
}

// On a disk that keeps time stamps, `stamps` become those of every slot
// of `slots` that the change made a file entry, as cpmtools stamps the
// entries it writes.
void StampNewEntries(Disk& disk, const std::vector<int>& slots, image::StampPair stamps) {
  for (const int slot : slots) {
    if (!IsFileEntry(disk.Entry(slot)) || !StampBytesOf(disk, slot)) continue;
    disk.EditEntry(StampSlotOf(slot)).SetStamps(slot % image::kStampGroup, stamps);
  }
}

std::string Counted(int count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What is left of a removed file: its entries, by the part of the file
// each holds.
class Remains {
 public:
  // The entries `slots` of a removed file of `name`.
  Remains(const Disk& disk, const FileName& name, const std::vector<int>& slots)
      : disk_(disk), p_(disk.Parameters()), name_(name), slots_(slots) {
    for (const int slot : slots) byPlace_[disk.Entry(slot).CpmExtentNumber() / p_.ExtentsPerEntry()].push_back(slot);
  }

  const std::vector<int>& Slots() const { return slots_; }

  // Throws NotWhole with the first reason they cannot be a file again.
  void RefuseBroken() const {
    int expected = 0;
    for (const auto& [place, slots] : byPlace_) {
      if (slots.size() > 1) {
        Refuse("entries " + Numbers(slots) + " hold the same part of it: more than one removed file of the name " +
               "left entries behind");
      }
      if (place > expected) Refuse(ExtentsAre(p_, expected, place - 1) + " missing: the entry has been reused");
      expected = place + 1;
      const int slot = slots.front();
      const bool last = place == byPlace_.rbegin()->first;
      const image::DirEntryView entry = disk_.Entry(slot);
      if (!last &&
          (entry.CpmExtentNumber() % p_.ExtentsPerEntry() != p_.ExtentMask() || entry.Records() != kRecordsPerExtent)) {
        Refuse("entry " + std::to_string(slot) + " is not full, yet a further entry follows it: they are not of " +
               "one file");
      }
      RefuseUnitsNotFitting(slot);
    }
  }

  // Throws NotWhole when a unit of the entries has since gone to a file
  // (or is named by a damaged entry).
  void RefuseUnitsTaken(const std::vector<File>& files) const {
    const std::vector<bool> taken = UnitsTaken(disk_);
    for (const int slot : slots_) {
      for (const int unit : disk_.Entry(slot).UnitsOf(p_.UnitNumberBytes())) {
        if (!disk_.IsDataUnit(unit) || !taken[static_cast<std::size_t>(unit)]) continue;
        for (const File& file : files) {
          if (std::find(file.Units.begin(), file.Units.end(), unit) != file.Units.end()) {
            Refuse("unit " + std::to_string(unit) + " has since been given to " + Shown(file.Name));
          }
        }
        Refuse("unit " + std::to_string(unit) + " is named by a damaged entry");
      }
    }
  }

  [[noreturn]] void Refuse(const std::string& why) const {
    throw WriteError(WriteError::Kind::NotWhole, Printable(name_.Name()) + " cannot be brought back: " + why, why);
  }

 private:
  // An entry names a unit for each UnitSize bytes of its records, from
  // the first place on, and no more.
  void RefuseUnitsNotFitting(int slot) const {
    const image::DirEntryView entry = disk_.Entry(slot);
    const std::int64_t bytes =
        (std::int64_t{entry.CpmExtentNumber() % p_.ExtentsPerEntry()} * kRecordsPerExtent + entry.Records()) *
        kRecordSize;
    const auto needed = static_cast<int>(std::min<std::int64_t>(CeilDiv(bytes, p_.UnitSize), p_.UnitsPerEntry()));
    const image::UnitList units = entry.UnitsOf(p_.UnitNumberBytes());
    const bool fits = std::all_of(units.begin(), units.begin() + needed, [](int u) { return u != 0; }) &&
                      std::all_of(units.begin() + needed, units.end(), [](int u) { return u == 0; });
    if (!fits) {
      Refuse("entry " + std::to_string(slot) + " does not name the " + Counted(needed, "unit", "units") +
             " its records need");
    }
  }

  static std::string Numbers(const std::vector<int>& slots) {
    std::vector<std::string> numbers;
    for (const int slot : slots) numbers.push_back(std::to_string(slot));
    return text::ListedWithAnd(numbers);
  }

  const Disk& disk_;
  const image::CpmParameters& p_;
  FileName name_;
  std::vector<int> slots_;
  std::map<int, std::vector<int>> byPlace_;
};

// The removed entries in the directory that hold the name and type of
// `name`, in slot order.
std::vector<int> RemovedSlots(const Disk& disk, const FileName& name) {
  std::vector<int> slots;
  for (int slot = 0; slot < disk.Slots(); ++slot) {
    const image::DirEntryView entry = disk.Entry(slot);
    if (IsFreeSlot(entry) && FileName::Of(entry).Bytes == name.Bytes) slots.push_back(slot);
  }
  return slots;
}

// The removed files that the removed entries `slots` of one name (in slot
// order) belong to. A removal keeps no user number, so two users' files
// of one name look alike once removed: each removed file starts at an
// entry of its first extent, and takes each further extent's entry where
// only it can: it alone goes on there (its entry before is full) and one
// entry holds that part. Where two of them could go on, the parts that
// follow cannot be told apart, and those files are left unclear.
struct RemovedGroup {
  int Start = 0;
  std::vector<int> Slots;
  std::optional<std::string> Unclear;
};
std::vector<RemovedGroup> RemovedGroups(const Disk& disk, const std::vector<int>& slots) {
  const image::CpmParameters& p = disk.Parameters();
  const auto placeOf = [&](int slot) { return disk.Entry(slot).CpmExtentNumber() / p.ExtentsPerEntry(); };
  const auto full = [&](int slot) {
    const image::DirEntryView entry = disk.Entry(slot);
    return entry.CpmExtentNumber() % p.ExtentsPerEntry() == p.ExtentMask() && entry.Records() == kRecordsPerExtent;
  };
  std::map<int, std::vector<int>> byPlace;
  for (const int slot : slots) byPlace[placeOf(slot)].push_back(slot);
  const auto starts = byPlace.find(0);
  if (slots.empty()) return {};
  if (starts == byPlace.end() || starts->second.size() < 2) {
    return {{starts == byPlace.end() ? slots.front() : starts->second.front(), slots, std::nullopt}};
  }
  std::vector<RemovedGroup> groups;
  for (const int start : starts->second) groups.push_back({start, {start}, std::nullopt});
  for (const auto& [place, entries] : byPlace) {
    if (place == 0) continue;
    std::vector<RemovedGroup*> going;
    for (RemovedGroup& group : groups) {
      const int last = group.Slots.back();
      if (!group.Unclear && placeOf(last) == place - 1 && full(last)) going.push_back(&group);
    }
    if (going.empty()) continue;  // left by an older removal
    if (going.size() == 1 && entries.size() == 1) {
      going.front()->Slots.push_back(entries.front());
      continue;
    }
    std::vector<std::string> numbers;
    for (const int slot : entries) numbers.push_back(std::to_string(slot));
    std::vector<std::string> others;
    for (const RemovedGroup* group : going) others.push_back(std::to_string(group->Start));
    for (RemovedGroup* group : going) {
      group->Unclear = "the removed files of the name at entries " + text::ListedWithAnd(others) +
                       " go on past their first entries, and which of entries " + text::ListedWithAnd(numbers) +
                       " is whose cannot be told";
    }
  }
  return groups;
}

std::string StartList(const std::vector<RemovedGroup>& groups) {
  std::vector<std::string> numbers;
  for (const RemovedGroup& group : groups) numbers.push_back(std::to_string(group.Start));
  return text::ListedWithAnd(numbers);
}

}  // namespace

Room RoomFor(const image::CpmParameters& p, std::int64_t size) {
  return {static_cast<int>(CeilDiv(size, p.UnitSize)),
          static_cast<int>(std::max<std::int64_t>(1, CeilDiv(size, EntryCapacity(p))))};
}

std::int64_t LargestFile(const image::CpmParameters& p) {
  const int extents = p.Cpm3 ? image::kExtentsPerS2 * (image::kS2Bits + 1) : 512;
  return extents * kLogicalExtentSize;
}

Room FreeRoom(const Disk& disk) {
  const std::vector<bool> taken = UnitsTaken(disk);
  Room room{static_cast<int>(std::count(taken.begin(), taken.end(), false)), 0};
  for (int slot = 0; slot < disk.Slots(); ++slot) {
    if (IsFreeSlot(disk.Entry(slot))) ++room.Entries;
  }
  return room;
}

bool IsFreeSlot(image::DirEntryView entry) { return entry.IsFree(); }

void Put(Disk& disk, const std::vector<FileToPut>& files, bool replace, image::Stamp stamp) {
  std::set<FileName> names;
  for (const FileToPut& file : files) {
    if (!names.insert(file.Name).second) throw std::invalid_argument("two new files named " + Shown(file.Name));
  }
  const std::vector<File> present = Files(disk);
  std::vector<const File*> replaced;
  for (const FileToPut& file : files) {
    const File* old = FindFile(present, file.Name);
    if (old == nullptr) continue;
    if (!replace) RefuseTaken(present, file.Name);
    RefuseReadOnly(*old);
    replaced.push_back(old);
  }

  // The files replaced are freed first, so that their room counts; should
  // the new files not fit all the same, the first byte of each entry freed
  // is put back, and the disk is as it was.
  std::vector<std::pair<int, std::uint8_t>> freed;
  for (const File* old : replaced) {
    for (const int slot : old->Slots) freed.emplace_back(slot, disk.Entry(slot).User());
    Free(disk, *old);
  }
  Room needed;
  for (const FileToPut& file : files) {
    const Room room = RoomFor(disk.Parameters(), static_cast<std::int64_t>(file.Bytes.size()));
    needed.Units += room.Units;
    needed.Entries += room.Entries;
  }
  const Room free = FreeRoom(disk);
  if (needed.Units > free.Units || needed.Entries > free.Entries) {
    for (const auto& [slot, user] : freed) disk.EditEntry(slot).SetUser(user);
    throw WriteError(WriteError::Kind::NoRoom,
                     std::string("not enough room: ") + (files.size() == 1 ? "the file needs " : "the files need ") +
                         Counted(needed.Units, "unit", "units") + " and " +
                         Counted(needed.Entries, "directory entry", "directory entries") + ", the disk has " +
                         Counted(free.Units, "unit", "units") + " and " +
                         Counted(free.Entries, "directory entry", "directory entries") + " free");
  }

  Allocator allocator(disk);
  for (const FileToPut& file : files) {
    const std::vector<int> slots = WriteNewFile(disk, allocator, file);
    StampNewEntries(disk, slots, {stamp, file.Updated.value_or(stamp)});
  }
}

void Remove(Disk& disk, const std::vector<const File*>& files) {
  for (const File* file : files) RefuseReadOnly(*file);
  for (const File* file : files) {
    // A password entry is wiped whole: left behind with its name it would
    // look like a removed extent of the file to Undelete.
    for (const int slot : PasswordSlots(disk, file->Name)) disk.EditEntry(slot).Free();
    Free(disk, *file);
  }
}

void Rename(Disk& disk, const File& file, const FileName& to) {
  if (file.Name == to) throw WriteError(WriteError::Kind::SameName, Shown(to) + " is the file's own name");
  RefuseTaken(Files(disk), to);
  RefuseReadOnly(file);
  for (const int slot : file.Slots) {
    const image::DirEntryRef entry = disk.EditEntry(slot);
    std::array<std::uint8_t, image::kNameBytes + image::kTypeBytes> bytes{};
    const auto old = image::DirEntryView(entry).NameAndType();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<std::uint8_t>(to.Bytes[i] | (old[i] & image::kAttributeBit));
    }
    entry.SetUser(to.User).SetNameAndType(bytes);
  }
  // The file's password goes with it.
  for (const int slot : PasswordSlots(disk, file.Name)) {
    disk.EditEntry(slot)
        .SetUser(static_cast<std::uint8_t>(image::kFirstPasswordEntry + to.User))
        .SetNameAndType(to.Bytes);
  }
}

void SetAttributes(Disk& disk, const File& file, const std::vector<AttributeChange>& changes) {
  for (const int slot : file.Slots) {
    for (const AttributeChange& change : changes) disk.EditEntry(slot).Set(change.Which, change.On);
  }
}

void SetUpdateStamp(Disk& disk, const File& file, image::Stamp stamp) {
  for (const int slot : file.Slots) {
    std::optional<image::StampPair> stamps = StampBytesOf(disk, slot);
    if (!stamps) continue;
    stamps->Update = stamp;
    disk.EditEntry(StampSlotOf(slot)).SetStamps(slot % image::kStampGroup, *stamps);
  }
}

void Undelete(Disk& disk, const FileName& name, std::optional<int> entry) {
  const std::vector<RemovedGroup> groups = RemovedGroups(disk, RemovedSlots(disk, name));
  const std::string shown = Printable(name.Name());
  if (groups.empty()) {
    throw WriteError(WriteError::Kind::NoSuchFile, "no removed file " + shown + " is left in the directory");
  }
  const auto chosen = std::find_if(groups.begin(), groups.end(),
                                   [&](const RemovedGroup& group) { return entry && group.Start == *entry; });
  if (entry && chosen == groups.end()) {
    throw WriteError(WriteError::Kind::NoSuchFile, "no removed file " + shown + " starts at entry " +
                                                       std::to_string(*entry) + "; " +
                                                       (groups.size() == 1 ? "one starts at entry " : "they start at entries ") +
                                                       StartList(groups));
  }
  if (!entry && groups.size() > 1) {
    const std::string why = std::to_string(groups.size()) + " removed files of the name are left, starting at entries " +
                            StartList(groups) + ": --entry N says which";
    throw WriteError(WriteError::Kind::Several, shown + ": " + why, why);
  }
  const RemovedGroup& group = entry ? *chosen : groups.front();
  const Remains remains(disk, name, group.Slots);
  if (group.Unclear) remains.Refuse(*group.Unclear);
  const std::vector<File> present = Files(disk);
  RefuseTaken(present, name);
  remains.RefuseUnitsTaken(present);

  Disk work = disk;
  for (const int slot : remains.Slots()) work.EditEntry(slot).SetUser(name.User);
  // What the check finds in the entries themselves: a field out of range,
  // a unit outside the data area or claimed twice among them. How they
  // fit together as one file is told better below.
  for (const Finding& finding : Check(work)) {
    const bool theirs = std::any_of(finding.Slots.begin(), finding.Slots.end(), [&](int slot) {
      return std::find(remains.Slots().begin(), remains.Slots().end(), slot) != remains.Slots().end();
    });
    const bool ofTheWhole =
        finding.What == Finding::Kind::ExtentMissing || finding.What == Finding::Kind::ExtentHeldTwice;
    if (theirs && !ofTheWhole && finding.Damage) remains.Refuse(finding.Text);
  }
  remains.RefuseBroken();
  disk = std::move(work);
}

std::vector<RemovedFile> RemovedFiles(const Disk& disk) {
  std::map<FileName, std::vector<int>> slotsOf;
  for (int slot = 0; slot < disk.Slots(); ++slot) {
    const image::DirEntryView entry = disk.Entry(slot);
    const auto bytes = entry.Bytes();
    if (!IsFreeSlot(entry) ||
        std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == image::kFreeEntry; })) {
      continue;
    }
    FileName name = FileName::Of(entry);
    name.User = 0;
    slotsOf[name].push_back(slot);
  }
  const std::vector<bool> taken = UnitsTaken(disk);
  std::vector<RemovedFile> removed;
  for (const auto& [name, slots] : slotsOf) {
    const std::vector<RemovedGroup> groups = RemovedGroups(disk, slots);
    for (const RemovedGroup& group : groups) {
      RemovedFile file{FileOfEntries(disk, name, group.Slots), group.Start, false, std::nullopt};
      file.UnitsFree = std::none_of(file.Remains.Units.begin(), file.Remains.Units.end(), [&](int unit) {
        return disk.IsDataUnit(unit) && taken[static_cast<std::size_t>(unit)];
      });
      // Undelete itself says whether it would bring the file back.
      Disk trial = disk;
      try {
        Undelete(trial, name, groups.size() > 1 ? std::optional(group.Start) : std::nullopt);
      } catch (const WriteError& error) {
        file.WhyNot = error.Reason();
      }
      removed.push_back(std::move(file));
    }
  }
  return removed;
}

Disk EmptyDisk(const image::DiskFormat& format, std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0);
  for (const std::int64_t offset : format.SectorOffset) {
    std::fill_n(bytes.begin() + offset, format.Parameters.SectorSize, image::kFreeEntry);
  }
  if (format.WriteOutside != nullptr) format.WriteOutside(bytes);
  return Disk(std::move(bytes), format);
}

}  // namespace cpm
