/*
 * Tells the directory entries of a CP/M 3 disk apart, reads and writes those that are no files,
 * and turns their time stamps into calendar dates and back. KindOf sorts an entry by its byte 0,
 * and the lookups rest on it and find nothing on a CP/M 2.2 disk. A file's stamps are reached
 * through StampSlotOf, then StampBytesOf, then StampsOf, which drops unset ones. AddLabelAndStamps
 * has to run before files are put on the disk, because it overwrites fixed slots without looking
 * at what they hold.
 */
#include "cpm/Cpm3.h"

#include <stdexcept>

#include <algorithm>
#include <array>

namespace cpm {

namespace {

// A BCD byte's value when both digits are 0 to 9 and it is below `limit`.
std::optional<int> Bcd(std::uint8_t byte, int limit) {
  const int high = byte >> 4;
  const int low = byte & 0xF;
  // With limit 60, 0x59 gives 59, while 0x5A fails on its low digit and 0x60 on the limit.
  if (high > 9 || low > 9 || high * 10 + low >= limit) return std::nullopt;
  return high * 10 + low;
}

// The century rule matters here: 2100 lies within the stamps' range and is no leap year.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
int DaysOfYear(int year) { return IsLeapYear(year) ? 366 : 365; }

// Pads with zeros on the left, so 5 in two digits becomes "05"; a longer number is written whole,
// never cut.
void AppendNumber(std::string& out, int value, int digits) {
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) < digits) out.append(static_cast<std::size_t>(digits) - text.size(), '0');
  out += text;
}

std::optional<image::Stamp> IfSet(image::Stamp stamp) {
  if (!stamp.IsSet()) return std::nullopt;
  return stamp;
}

}  // namespace

EntryKind KindOf(const image::CpmParameters& p, image::DirEntryView entry) {
  if (entry.IsFree()) return EntryKind::Free;
  // Tested before the CP/M version, as both versions share free and file entries; from here on a
  // CP/M 2.2 entry can only be Bad.
  if (entry.User() <= kMaxUser) return EntryKind::File;
  if (!p.Cpm3) return EntryKind::Bad;
  if (entry.IsPasswordEntry()) return EntryKind::Password;
  if (entry.IsLabel()) return EntryKind::Label;
  if (entry.IsTimeStamps()) return EntryKind::TimeStamps;
  return EntryKind::Bad;
}

// Only CP/M 3 keeps labels, passwords and time stamps: on a CP/M 2.2 disk
// no entry is one, and none need be looked at.
std::optional<Label> FindLabel(const Disk& disk) {
  if (!disk.Parameters().Cpm3) return std::nullopt;
  for (int slot = 0; slot < disk.Slots(); ++slot) {
    const image::DirEntryView entry = disk.Entry(slot);
    if (KindOf(disk.Parameters(), entry) != EntryKind::Label) continue;
    const auto bytes = entry.NameAndType();
    std::string name(bytes.begin(), bytes.end());
    // For a name of spaces alone the search gives npos, and npos + 1 wraps to 0, so the whole name
    // is erased.
    name.erase(name.find_last_not_of(' ') + 1);
    return Label{slot, std::move(name), entry.Mode()};
  }
  return std::nullopt;
}

std::string Password::Protection() const {
  // Tested from the strongest down: a mode with both the read and the delete bit answers "read".
  if ((Mode & image::kPasswordToRead) != 0) return "read";
  if ((Mode & image::kPasswordToWrite) != 0) return "write";
  if ((Mode & image::kPasswordToDelete) != 0) return "delete";
  return "none";
}

std::vector<Password> Passwords(const Disk& disk) {
  std::vector<Password> passwords;
  if (!disk.Parameters().Cpm3) return passwords;
  for (int slot = 0; slot < disk.Slots(); ++slot) {
    const image::DirEntryView entry = disk.Entry(slot);
    if (KindOf(disk.Parameters(), entry) != EntryKind::Password) continue;
    FileName name = FileName::Of(entry);
    // Byte 0 of a password entry is the user plus 16, so the user FileName::Of took has to be
    // replaced for the name to match the file's.
    name.User = entry.PasswordUser();
    passwords.push_back({slot, name, entry.Mode()});
  }
  return passwords;
}

bool HasTimeStamps(const Disk& disk) {
  if (!disk.Parameters().Cpm3) return false;
  // Looks only at the one slot of each group where a stamp entry belongs; a single one found is
  // enough.
  for (int slot = image::kStampedSlots; slot < disk.Slots(); slot += image::kStampGroup) {
    if (KindOf(disk.Parameters(), disk.Entry(slot)) == EntryKind::TimeStamps) return true;
  }
  return false;
}

// Rounds down to the group's first slot, then steps to its stamp entry: slots 4 to 7 all give 4 +
// kStampedSlots.
int StampSlotOf(int slot) { return slot - slot % image::kStampGroup + image::kStampedSlots; }

std::optional<image::StampPair> StampBytesOf(const Disk& disk, int slot) {
  if (!disk.Parameters().Cpm3) return std::nullopt;
  const int stampSlot = StampSlotOf(slot);
  // A last group cut short by the directory's end has no stamp slot, and Entry would throw for it.
  if (stampSlot == slot || stampSlot >= disk.Slots()) return std::nullopt;
  const image::DirEntryView entry = disk.Entry(stampSlot);
  // Without this test, a file entry in that slot would have its bytes read as times.
  if (KindOf(disk.Parameters(), entry) != EntryKind::TimeStamps) return std::nullopt;
  return entry.StampsOf(slot % image::kStampGroup);
}

Stamps StampsOf(const Disk& disk, int slot) {
  const std::optional<image::StampPair> stamps = StampBytesOf(disk, slot);
  if (!stamps) return {};
  return {IfSet(stamps->First), IfSet(stamps->Update)};
}

void AddLabelAndStamps(Disk& disk, std::string_view name, image::Stamp now) {
  if (!disk.Parameters().Cpm3) throw std::logic_error("a CP/M 2.2 disk keeps no time stamps");
  image::DirEntryBytes label;
  label.Bytes.fill(0);
  label.Bytes[0] = image::kLabelEntry;
  // Characters past the eleventh are ignored and a shorter name is filled with spaces, which
  // FindLabel drops again.
  for (std::size_t i = 0; i < 11; ++i) label.Bytes[1 + i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : ' ';
  label.Bytes[12] = image::kLabelThere | image::kLabelCreateStamps | image::kLabelUpdateStamps;
  disk.EditEntry(0).Assign(label.Bytes);
  disk.EditEntry(0).SetLabelStamps({now, now});
  image::DirEntryBytes stamps;
  stamps.Bytes.fill(0);
  stamps.Bytes[0] = image::kTimeStampEntry;
  for (int slot = image::kStampedSlots; slot < disk.Slots(); slot += image::kStampGroup) {
    disk.EditEntry(slot).Assign(stamps.Bytes);
  }
}

image::Stamp StampOf(int year, int month, int day, int hour, int minute) {
  static constexpr int kMonths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A time before the first one a stamp holds is stored as that first
  // time, one after the last as the last, as the system's FAT file system
  // does with its own range: never a shifted or wrapped date.
  if (year < kFirstStampYear) return kFirstStamp;
  if (year > kLastStampYear) return kLastStamp;
  int days = day;
  for (int y = kFirstStampYear; y < year; ++y) days += DaysOfYear(y);
  for (int m = 1; m < month; ++m) days += kMonths[m - 1] + (m == 2 && IsLeapYear(year) ? 1 : 0);
  // Years alone do not settle the range: 2157-06-06 counts to day 65536, which the 16-bit cast
  // below would wrap to 0, a stamp that is not set.
  if (days > kLastStamp.Day) return kLastStamp;
  // Puts the tens in the high digit and the ones in the low: 59 becomes 0x59, which Bcd reads
  // back.
  const auto bcd = [](int value) { return static_cast<std::uint8_t>(value / 10 << 4 | value % 10); };
  return {static_cast<std::uint16_t>(days), bcd(hour), bcd(minute)};
}

// Tests whether each optional holds a value, not the value itself, so 00:00 is valid.
bool IsValidTime(image::Stamp stamp) { return Bcd(stamp.Hour, 24) && Bcd(stamp.Minute, 60); }

LocalTime TimeOf(image::Stamp stamp) {
  // Day 1 is 1978-01-01; `days` counts the days after it.
  int days = std::max(1, int{stamp.Day}) - 1;
  // Starts at 1978; the loop takes off whole years. Stamp day 366 leaves 365 days, exactly the
  // length of 1978, and so ends at 1979-01-01.
  LocalTime time;
  while (days >= DaysOfYear(time.Year)) days -= DaysOfYear(time.Year++);
  std::array<int, 12> months = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (IsLeapYear(time.Year)) months[1] = 29;
  int month = 0;
  while (days >= months[static_cast<std::size_t>(month)]) days -= months[static_cast<std::size_t>(month++)];
  time.Month = month + 1;
  time.Day = days + 1;
  const auto hour = Bcd(stamp.Hour, 24);
  const auto minute = Bcd(stamp.Minute, 60);
  // Both or neither: a good hour beside a bad minute still gives midnight, not a half-read time.
  if (hour && minute) {
    time.Hour = *hour;
    time.Minute = *minute;
  }
  return time;
}

std::string Iso8601(image::Stamp stamp) {
  const LocalTime time = TimeOf(stamp);
  std::string text;
  AppendNumber(text, time.Year, 4);
  text += '-';
  AppendNumber(text, time.Month, 2);
  text += '-';
  AppendNumber(text, time.Day, 2);
  // Asks the stamp, not `time`, where an unreadable time already looks like a real midnight.
  if (!IsValidTime(stamp)) return text;
  text += 'T';
  AppendNumber(text, time.Hour, 2);
  text += ':';
  AppendNumber(text, time.Minute, 2);
  return text;
}

}  // namespace cpm
