#include "cpm/Check.h"

#include <algorithm>
#include <map>

#include "cpm/Files.h"
#include "cpm/Names.h"
#include "image/Text.h"

namespace cpm {

namespace {

constexpr int kMaxRecords = kRecordsPerExtent;
constexpr int kMaxLastRecordBytes = kRecordSize;

std::string EntryName(const Disk& disk, int slot) {
  return "entry " + std::to_string(slot) + " (" + Printable(FileName::Of(disk.Entry(slot)).Qualified()) + ")";
}

class Checker {
 public:
  explicit Checker(const Disk& disk) : disk_(disk), p_(disk.Parameters()) {}

  std::vector<Finding> Run() {
    for (int slot = 0; slot < disk_.Slots(); ++slot) CheckEntry(slot);
    CheckClaims();
    for (const File& file : Files(disk_)) CheckExtents(file);
    return std::move(findings_);
  }

 private:
  void Add(Finding::Kind kind, std::vector<int> slots, std::string text) {
    findings_.push_back({kind, std::move(slots), std::move(text)});
  }

  void CheckEntry(int slot) {
    const image::DirEntryView entry = disk_.Entry(slot);
    if (entry.IsFree()) return;
    if (entry.User() > kMaxUser) {
      Add(Finding::Kind::BadUser, {slot},
          "entry " + std::to_string(slot) + " (" + Printable(FileName::Of(entry).Name()) + "): user number " +
              std::to_string(entry.User()) + " is neither 0 to 15 nor 0xE5 (free)");
      return;
    }
    CheckName(slot, FileName::Of(entry));
    if (entry.Ex() > image::kExBits) {
      Add(Finding::Kind::ExtentByteTooHigh, {slot},
          EntryName(disk_, slot) + ": extent byte (byte 12) is " + std::to_string(entry.Ex()) + ", above 31");
    }
    if (entry.Records() > kMaxRecords) {
      Add(Finding::Kind::RecordCountTooHigh, {slot},
          EntryName(disk_, slot) + ": record count (byte 15) is " + std::to_string(entry.Records()) + ", above 128");
    }
    if (entry.LastRecordBytes() > kMaxLastRecordBytes) {
      Add(Finding::Kind::LastRecordBytesTooHigh, {slot},
          EntryName(disk_, slot) + ": bytes in the last record (byte 13) are " +
              std::to_string(entry.LastRecordBytes()) + ", above 128");
    }
    std::vector<std::string> outside;
    for (const std::uint8_t unit : entry.Units()) {
      if (unit == 0) continue;
      if (disk_.IsDataUnit(unit)) {
        claims_[unit].push_back(slot);
      } else if (const std::string number = std::to_string(unit);
                 std::find(outside.begin(), outside.end(), number) == outside.end()) {
        outside.push_back(number);
      }
    }
    if (!outside.empty()) {
      const bool one = outside.size() == 1;
      Add(Finding::Kind::UnitOutsideDataArea, {slot},
          EntryName(disk_, slot) + (one ? ": unit " : ": units ") + image::ListedWithAnd(outside) +
              (one ? " lies" : " lie") + " outside the data area, units " + std::to_string(p_.DirUnits) + " to " +
              std::to_string(p_.UnitCount - 1));
    }
  }

  void CheckName(int slot, const FileName& name) {
    if (name.Bytes[0] == ' ') {
      Add(Finding::Kind::NameBeginsWithSpace, {slot}, EntryName(disk_, slot) + ": the name begins with a space");
    }
    std::vector<std::string> refused;
    for (std::size_t i = 0; i < name.Bytes.size(); ++i) {
      const std::uint8_t c = name.Bytes[i];
      if (c == ' ' || IsNameCharacter(c, false)) continue;
      const std::string shown = ShownCharacter(c);
      if (std::find(refused.begin(), refused.end(), shown) == refused.end()) refused.push_back(shown);
    }
    if (!refused.empty()) {
      Add(Finding::Kind::BadNameCharacter, {slot},
          EntryName(disk_, slot) + ": the name holds " + image::ListedWithAnd(refused) +
              ", which CP/M does not accept in a name");
    }
  }

  void CheckClaims() {
    for (const auto& [unit, slots] : claims_) {
      if (slots.size() < 2) continue;
      std::vector<std::string> claimants;
      for (const int slot : slots) claimants.push_back(EntryName(disk_, slot));
      const std::string times = slots.size() == 2 ? "twice" : std::to_string(slots.size()) + " times";
      Add(Finding::Kind::UnitClaimedTwice, slots,
          "unit " + std::to_string(unit) + " is claimed " + times + ": by " + image::ListedWithAnd(claimants));
    }
  }

  void CheckExtents(const File& file) {
    std::map<int, std::vector<int>> slotsOfPlace;  // entry place -> its entries
    for (const int slot : file.Slots) {
      slotsOfPlace[disk_.Entry(slot).CpmExtentNumber() / (p_.ExtentMask + 1)].push_back(slot);
    }
    const std::string name = Printable(file.Name.Qualified());
    int expected = 0;
    for (const auto& [place, slots] : slotsOfPlace) {
      if (place > expected) {
        Add(Finding::Kind::ExtentMissing, file.Slots, name + ": " + ExtentsAre(p_, expected, place - 1) + " missing");
      }
      expected = place + 1;
      if (slots.size() < 2) continue;
      std::vector<std::string> numbers;
      for (const int slot : slots) numbers.push_back(std::to_string(slot));
      Add(Finding::Kind::ExtentHeldTwice, slots,
          name + ": " + ExtentsAre(p_, place, place) + " held by more than one entry: entries " +
              image::ListedWithAnd(numbers));
    }
  }

  const Disk& disk_;
  const image::CpmParameters& p_;
  std::map<int, std::vector<int>> claims_;  // data unit -> the entries that name it, once per naming
  std::vector<Finding> findings_;
};

}  // namespace

std::vector<Finding> Check(const Disk& disk) { return Checker(disk).Run(); }

std::string ExtentsAre(const image::CpmParameters& p, int first, int last) {
  const int perEntry = p.ExtentMask + 1;
  const int from = first * perEntry;
  const int to = last * perEntry + perEntry - 1;
  if (from == to) return "extent " + std::to_string(from) + " is";
  return "extents " + std::to_string(from) + " to " + std::to_string(to) + " are";
}

}  // namespace cpm
