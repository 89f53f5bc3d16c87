#pragma once
// What CP/M 3 keeps in the directory beside files: the disk label,
// passwords and time stamps. None of them is needed to read a file (the
// data is not enciphered); they are shown and kept. On a CP/M 2.2 disk the
// same bytes are no such entries but damage.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cpm/Disk.h"
#include "cpm/Names.h"

namespace cpm {

// What a directory entry is, by its byte 0 and the disk's CP/M.
enum class EntryKind {
  Free,        // 0xE5
  File,        // user 0 to 15
  Password,    // CP/M 3: 16 to 31
  Label,       // CP/M 3: 0x20
  TimeStamps,  // CP/M 3: 0x21
  Bad,         // any other byte 0
};
EntryKind KindOf(const image::CpmParameters& p, image::DirEntryView entry);

// The disk label: the first label entry of a CP/M 3 disk.
struct Label {
  int Slot = 0;
  std::string Name;  // bytes 1 to 11 as stored, trailing spaces dropped
  std::uint8_t Mode = 0;
  // Whether the first stamp of a file tells when it was last read rather
  // than when it was made.
  bool AccessStamps() const { return (Mode & image::kLabelAccessStamps) != 0; }
};
std::optional<Label> FindLabel(const Disk& disk);

// A password entry: the file it belongs to and how it protects it.
struct Password {
  int Slot = 0;
  FileName Name;  // the protected file's user (byte 0 - 16), name and type
  std::uint8_t Mode = 0;
  // "read", "write" or "delete": the strongest protection its mode asks
  // for (reading needs the password, or writing, or only deleting); "none"
  // when its mode asks for none.
  std::string Protection() const;
};
// Every password entry of a CP/M 3 disk, in slot order.
std::vector<Password> Passwords(const Disk& disk);

// Whether the directory holds time-stamp entries (CP/M 3 only).
bool HasTimeStamps(const Disk& disk);

// The slot of the time-stamp entry of the group of four `slot` is in.
int StampSlotOf(int slot);
// The stamps that the time-stamp entry of its group holds for the entry in
// `slot`, as they stand; nothing when that slot holds no time-stamp entry
// or `slot` is that slot.
std::optional<image::StampPair> StampBytesOf(const Disk& disk, int slot);

// The stamps kept for the entry in `slot` as StampBytesOf reads them; a
// stamp with day 0 is none.
struct Stamps {
  std::optional<image::Stamp> First;  // create, or access where the label says so
  std::optional<image::Stamp> Update;
};
Stamps StampsOf(const Disk& disk, int slot);

// A stamp's local date and time as the calendar counts them.
struct LocalTime {
  int Year = 1978;
  int Month = 1;  // 1 to 12
  int Day = 1;    // 1 to 31
  int Hour = 0;
  int Minute = 0;
};
// The local time of a stamp; midnight when the hour or the minute is no
// valid BCD time (IsValidTime), and day 1 for day 0.
LocalTime TimeOf(image::Stamp stamp);

// "2024-05-01T13:07", the stamp's local time in ISO 8601; the date alone
// when the hour or the minute is no valid BCD time.
std::string Iso8601(image::Stamp stamp);
// Gives an empty disk of a CP/M 3 layout a label and time-stamp entries:
// the label `name` (up to 11 characters, as NAME and TYP without the dot)
// in slot 0, asking for create and update stamps and stamped `now`, and a
// time-stamp entry, no stamp set, in every fourth slot; so that files put
// afterwards keep when they were made and changed.
void AddLabelAndStamps(Disk& disk, std::string_view name, image::Stamp now);

// The first and the last time a stamp holds: 1978-01-01 00:00, day 1,
// and 2157-06-05 23:59, day 65535.
inline constexpr int kFirstStampYear = 1978;
inline constexpr int kLastStampYear = 2157;
inline constexpr image::Stamp kFirstStamp{1, 0x00, 0x00};
inline constexpr image::Stamp kLastStamp{0xFFFF, 0x23, 0x59};
// The stamp of a local date and time, as CP/M 3 keeps it: the first or
// the last stamp for a time before or after the stamps' range.
image::Stamp StampOf(int year, int month, int day, int hour, int minute);
// Whether the stamp's hour and minute are valid BCD (00 to 23, 00 to 59).
bool IsValidTime(image::Stamp stamp);

}  // namespace cpm
