#pragma once
// The one definition of a CP/M directory entry's 32 bytes. A view reads
// them in place; a mutable view writes them. Everything that reads or
// writes an entry goes through here: the window's reader, the file system,
// the tests' image builder and the fuzz seeds.
//
//   byte 0       user number 0 to 15; 0xE5 marks a free entry
//   bytes 1-8    name, bytes 9-11 type: 7-bit characters, padded with
//                spaces; bit 7 of a type byte is an attribute (type byte
//                1: read-only, 2: system, 3: archived)
//   byte 12      EX, the low bits of the extent number
//   byte 13      bytes used in the last record, 0 meaning the whole record
//   byte 14      S2, the high bits of the extent number (EX + 32 x S2)
//   byte 15      RC, the records of this extent
//   bytes 16-31  allocation unit numbers, 0 meaning none: 16 of one byte
//                each, or on a disk of more than 256 units 8 of two bytes
//                each, low byte first
//
// CP/M 3 keeps more than files in the directory; byte 0 tells them apart:
//
//   16 to 31     a password entry for the file of user number (byte 0 - 16)
//                with the same name and type: byte 12 the password mode
//                (bit 7 needed to read, bit 6 to write, bit 5 to delete),
//                byte 13 the byte the password is enciphered with, bytes
//                16-23 the password
//   0x20         the disk label: bytes 1-11 its name, byte 12 its mode
//                (bit 7 passwords on, bit 6 access stamps, bit 5 update
//                stamps, bit 4 create stamps, bit 0 the label is there),
//                bytes 16-23 its password, bytes 24-27 and 28-31 its own
//                create and update stamps
//   0x21         the time stamps of the three entries before it, in every
//                fourth slot: from byte 1 on, 10 bytes for each of them, a
//                create (or access, as the label's mode says) stamp, an
//                update stamp, its password mode and a spare byte
//
// A stamp is 4 bytes: the day, 1 being 1978-01-01 (2 bytes, low first),
// then the hour and the minute in BCD.

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace image {

inline constexpr int kEntrySize = 32;
inline constexpr int kNameBytes = 8;
inline constexpr int kTypeBytes = 3;
inline constexpr int kUnitsPerEntry = 16;
inline constexpr std::uint8_t kFreeEntry = 0xE5;
inline constexpr std::uint8_t kAttributeBit = 0x80;
// EX counts 0 to 31 before S2 takes over.
inline constexpr int kExtentsPerS2 = 32;
// The bits of EX and S2 that hold the extent number.
inline constexpr std::uint8_t kExBits = 0x1F;
inline constexpr std::uint8_t kS2Bits = 0x3F;

// CP/M 3's entries that are no files, by byte 0.
inline constexpr std::uint8_t kFirstPasswordEntry = 16;
inline constexpr std::uint8_t kLastPasswordEntry = 31;
inline constexpr std::uint8_t kLabelEntry = 0x20;
inline constexpr std::uint8_t kTimeStampEntry = 0x21;
// Four slots make a group: three entries and, in the last slot, their stamps.
inline constexpr int kStampGroup = 4;
inline constexpr int kStampedSlots = kStampGroup - 1;

// The mode bits of a password entry (byte 12).
inline constexpr std::uint8_t kPasswordToRead = 0x80;
inline constexpr std::uint8_t kPasswordToWrite = 0x40;
inline constexpr std::uint8_t kPasswordToDelete = 0x20;
// The mode bits of a disk label (byte 12).
inline constexpr std::uint8_t kLabelPasswords = 0x80;
inline constexpr std::uint8_t kLabelAccessStamps = 0x40;
inline constexpr std::uint8_t kLabelUpdateStamps = 0x20;
inline constexpr std::uint8_t kLabelCreateStamps = 0x10;
inline constexpr std::uint8_t kLabelThere = 0x01;

// A time stamp as the directory holds it; day 0 means none was set.
struct Stamp {
  std::uint16_t Day = 0;    // 1 is 1978-01-01
  std::uint8_t Hour = 0;    // BCD
  std::uint8_t Minute = 0;  // BCD
  bool IsSet() const { return Day != 0; }
  auto operator<=>(const Stamp&) const = default;
};

// The two stamps of an entry: create (or access) and update.
struct StampPair {
  Stamp First;
  Stamp Update;
  auto operator<=>(const StampPair&) const = default;
};

// An entry's unit numbers at the width of its disk's: 16 or 8 of them.
struct UnitList {
  std::array<int, kUnitsPerEntry> Items{};
  int Count = 0;

  const int* begin() const { return Items.data(); }
  const int* end() const { return Items.data() + Count; }
};

// The attributes kept in bit 7 of the type bytes, by the type byte's index.
enum class Attribute { ReadOnly = 0, System = 1, Archived = 2 };

template <typename Byte>
class BasicDirEntry {
  static_assert(std::is_same_v<std::remove_const_t<Byte>, std::uint8_t>);
  static constexpr bool kMutable = !std::is_const_v<Byte>;

 public:
  explicit BasicDirEntry(Byte* bytes) : bytes_(bytes) {}
  explicit BasicDirEntry(std::span<Byte, kEntrySize> bytes) : bytes_(bytes.data()) {}
  // A mutable view reads like a read-only one.
  operator BasicDirEntry<const std::uint8_t>() const requires kMutable {
    return BasicDirEntry<const std::uint8_t>(bytes_);
  }

  std::span<const std::uint8_t, kEntrySize> Bytes() const {
    return std::span<const std::uint8_t, kEntrySize>(bytes_, kEntrySize);
  }

  std::uint8_t User() const { return bytes_[0]; }
  bool IsFree() const { return bytes_[0] == kFreeEntry; }
  // The raw name and type bytes, attribute bits included.
  std::span<const std::uint8_t, kNameBytes> Name() const {
    return std::span<const std::uint8_t, kNameBytes>(bytes_ + 1, kNameBytes);
  }
  std::span<const std::uint8_t, kTypeBytes> Type() const {
    return std::span<const std::uint8_t, kTypeBytes>(bytes_ + 9, kTypeBytes);
  }
  // The 11 bytes of name and type together.
  std::span<const std::uint8_t, kNameBytes + kTypeBytes> NameAndType() const {
    return std::span<const std::uint8_t, kNameBytes + kTypeBytes>(bytes_ + 1, kNameBytes + kTypeBytes);
  }
  bool Has(Attribute attribute) const { return (bytes_[9 + static_cast<int>(attribute)] & kAttributeBit) != 0; }
  std::uint8_t Ex() const { return bytes_[12]; }
  std::uint8_t LastRecordBytes() const { return bytes_[13]; }
  std::uint8_t S2() const { return bytes_[14]; }
  std::uint8_t Records() const { return bytes_[15]; }
  // EX + 32 x S2, the extent number over both bytes.
  int ExtentNumber() const { return Ex() + kExtentsPerS2 * S2(); }
  // The extent number as CP/M and cpmtools read it: the low 5 bits of EX
  // and the low 6 bits of S2. Higher bits are damage, which the file
  // system's check names; they do not move the extent.
  int CpmExtentNumber() const { return (Ex() & kExBits) + kExtentsPerS2 * (S2() & kS2Bits); }
  std::uint8_t Unit(int index) const { return bytes_[16 + index]; }
  std::span<const std::uint8_t, kUnitsPerEntry> Units() const {
    return std::span<const std::uint8_t, kUnitsPerEntry>(bytes_ + 16, kUnitsPerEntry);
  }
  // Unit number `place` of numbers `width` bytes wide (1 or 2), and all of
  // them (16 / width).
  int UnitAt(int place, int width) const {
    const Byte* at = bytes_ + 16 + place * width;
    return width == 1 ? at[0] : at[0] | at[1] << 8;
  }
  UnitList UnitsOf(int width) const {
    UnitList list;
    list.Count = kUnitsPerEntry / width;
    for (int place = 0; place < list.Count; ++place) list.Items[static_cast<std::size_t>(place)] = UnitAt(place, width);
    return list;
  }

  // CP/M 3's entries (which they are is the file system's to say: on a
  // CP/M 2.2 disk these bytes are damage).
  bool IsPasswordEntry() const { return bytes_[0] >= kFirstPasswordEntry && bytes_[0] <= kLastPasswordEntry; }
  bool IsLabel() const { return bytes_[0] == kLabelEntry; }
  bool IsTimeStamps() const { return bytes_[0] == kTimeStampEntry; }
  // The user number of the file a password entry protects.
  std::uint8_t PasswordUser() const { return static_cast<std::uint8_t>(bytes_[0] - kFirstPasswordEntry); }
  // Byte 12 of a password entry or of the label.
  std::uint8_t Mode() const { return bytes_[12]; }
  // Bytes 16 to 23 of a password entry or of the label, enciphered.
  std::span<const std::uint8_t, 8> Password() const { return std::span<const std::uint8_t, 8>(bytes_ + 16, 8); }
  // The byte the password is enciphered with (byte 13).
  std::uint8_t PasswordKey() const { return bytes_[13]; }
  // The label's own stamps.
  StampPair LabelStamps() const { return {ReadStamp(24), ReadStamp(28)}; }
  // The stamps a time-stamp entry holds for the entry `place` (0 to 2)
  // slots after the first of its group.
  StampPair StampsOf(int place) const { return {ReadStamp(StampAt(place)), ReadStamp(StampAt(place) + 4)}; }

  const BasicDirEntry& SetUser(std::uint8_t user) const requires kMutable {
    bytes_[0] = user;
    return *this;
  }
  // Name and type padded with spaces, cut to 8 and 3 bytes; attribute bits
  // of the type are cleared with it.
  const BasicDirEntry& SetName(std::string_view name, std::string_view type) const requires kMutable {
    Fill(bytes_ + 1, kNameBytes, name);
    Fill(bytes_ + 9, kTypeBytes, type);
    return *this;
  }
  // The 11 name and type bytes as they stand, attribute bits included.
  const BasicDirEntry& SetNameAndType(
      std::span<const std::uint8_t, kNameBytes + kTypeBytes> bytes) const requires kMutable {
    std::copy(bytes.begin(), bytes.end(), bytes_ + 1);
    return *this;
  }
  const BasicDirEntry& Set(Attribute attribute, bool on) const requires kMutable {
    std::uint8_t& byte = bytes_[9 + static_cast<int>(attribute)];
    byte = static_cast<std::uint8_t>(on ? byte | kAttributeBit : byte & ~kAttributeBit);
    return *this;
  }
  const BasicDirEntry& SetEx(std::uint8_t ex) const requires kMutable {
    bytes_[12] = ex;
    return *this;
  }
  const BasicDirEntry& SetLastRecordBytes(std::uint8_t count) const requires kMutable {
    bytes_[13] = count;
    return *this;
  }
  const BasicDirEntry& SetS2(std::uint8_t s2) const requires kMutable {
    bytes_[14] = s2;
    return *this;
  }
  // EX and S2 from one extent number.
  const BasicDirEntry& SetExtentNumber(int extent) const requires kMutable {
    bytes_[12] = static_cast<std::uint8_t>(extent % kExtentsPerS2);
    bytes_[14] = static_cast<std::uint8_t>(extent / kExtentsPerS2);
    return *this;
  }
  const BasicDirEntry& SetRecords(std::uint8_t records) const requires kMutable {
    bytes_[15] = records;
    return *this;
  }
  const BasicDirEntry& SetUnit(int index, std::uint8_t unit) const requires kMutable {
    bytes_[16 + index] = unit;
    return *this;
  }
  // Unit number `place` of numbers `width` bytes wide, low byte first.
  const BasicDirEntry& SetUnitAt(int place, int unit, int width) const requires kMutable {
    Byte* at = bytes_ + 16 + place * width;
    at[0] = static_cast<std::uint8_t>(unit & 0xFF);
    if (width == 2) at[1] = static_cast<std::uint8_t>(unit >> 8 & 0xFF);
    return *this;
  }
  // Up to 16 unit numbers from the first place on; the places after them become 0.
  const BasicDirEntry& SetUnits(std::span<const std::uint8_t> units) const requires kMutable {
    const std::size_t count = std::min<std::size_t>(units.size(), kUnitsPerEntry);
    std::copy_n(units.begin(), count, bytes_ + 16);
    std::fill(bytes_ + 16 + count, bytes_ + kEntrySize, std::uint8_t{0});
    return *this;
  }
  const BasicDirEntry& SetStamps(int place, StampPair stamps) const requires kMutable {
    WriteStamp(StampAt(place), stamps.First);
    WriteStamp(StampAt(place) + 4, stamps.Update);
    return *this;
  }
  const BasicDirEntry& SetLabelStamps(StampPair stamps) const requires kMutable {
    WriteStamp(24, stamps.First);
    WriteStamp(28, stamps.Update);
    return *this;
  }
  // All 32 bytes from another entry.
  const BasicDirEntry& Assign(std::span<const std::uint8_t, kEntrySize> bytes) const requires kMutable {
    std::copy(bytes.begin(), bytes.end(), bytes_);
    return *this;
  }
  // Every byte 0xE5, as a fresh directory holds it.
  const BasicDirEntry& Free() const requires kMutable {
    std::fill(bytes_, bytes_ + kEntrySize, kFreeEntry);
    return *this;
  }

 private:
  // Where the stamps of a group's entry `place` begin in its time-stamp entry.
  static int StampAt(int place) { return 1 + 10 * place; }
  Stamp ReadStamp(int at) const {
    return {static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8), bytes_[at + 2], bytes_[at + 3]};
  }
  void WriteStamp(int at, Stamp stamp) const requires kMutable {
    bytes_[at] = static_cast<std::uint8_t>(stamp.Day & 0xFF);
    bytes_[at + 1] = static_cast<std::uint8_t>(stamp.Day >> 8);
    bytes_[at + 2] = stamp.Hour;
    bytes_[at + 3] = stamp.Minute;
  }

  static void Fill(Byte* out, int width, std::string_view text) {
    for (int i = 0; i < width; ++i) {
      out[i] = i < static_cast<int>(text.size()) ? static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]) : ' ';
    }
  }

  Byte* bytes_;
};

using DirEntryView = BasicDirEntry<const std::uint8_t>;
using DirEntryRef = BasicDirEntry<std::uint8_t>;

// An entry as a value of its own, for building directories: every byte 0,
// as an entry that is written field by field starts.
struct DirEntryBytes {
  std::array<std::uint8_t, kEntrySize> Bytes{};
  DirEntryRef Edit() { return DirEntryRef(Bytes.data()); }
  DirEntryView View() const { return DirEntryView(Bytes.data()); }
};

}  // namespace image
