/*
 * Walks the directory of a disk and collects a finding for each rule an entry breaks alone or
 * together with others. A Checker first looks at each slot by the kind of its entry, and file
 * entries also record there which data units they name. Only then are units with several claims
 * reported, so the slot pass has to come first, and last the extents of each file are put in
 * order. Each finding gets its damage flag as it is added, which AnyDamage later reads.
 */
#include "cpm/Check.h"

#include <algorithm>
#include <map>

#include "cpm/Cpm3.h"
#include "cpm/Files.h"
#include "cpm/Names.h"
#include "text/Text.h"

namespace cpm {

namespace {

constexpr int kMaxRecords = kRecordsPerExtent;
constexpr int kMaxLastRecordBytes = kRecordSize;

// The name is taken from the entry's raw bytes and passed through Printable, because a damaged
// entry may hold bytes that are no readable text.
std::string EntryName(const Disk& disk, int slot) {
  return "entry " + std::to_string(slot) + " (" + Printable(FileName::Of(disk.Entry(slot)).Qualified()) + ")";
}

class Checker {
 public:
  // The label is looked up before the slot pass because its mode decides what a file's first stamp
  // is called, and the label may stand in a later slot than the file.
  explicit Checker(const Disk& disk) : disk_(disk), p_(disk.Parameters()), label_(FindLabel(disk)) {}

  std::vector<Finding> Run() {
    for (int slot = 0; slot < disk_.Slots(); ++slot) CheckEntry(slot);
    CheckClaims();
    for (const File& file : Files(disk_)) CheckExtents(file);
    // The findings are moved out, so a Checker serves for one run; Check makes a new one for each
    // call.
    return std::move(findings_);
  }

 private:
  void Add(Finding::Kind kind, std::vector<int> slots, std::string text) {
    // Damage is judged before `slots` is moved into the finding. Within the braces the move would
    // come first and IsDamage would count an empty list.
    const bool damage = IsDamage(kind, slots);
    findings_.push_back({kind, std::move(slots), std::move(text), damage});
  }

  // What a change must not be made over (Finding::Damage).
  bool IsDamage(Finding::Kind kind, const std::vector<int>& slots) const {
    switch (kind) {
      case Finding::Kind::BadNameCharacter:
      case Finding::Kind::NameBeginsWithSpace:
      case Finding::Kind::BadTimeStamp:
      case Finding::Kind::BadLabelMode:
      case Finding::Kind::BadPassword: return false;
      case Finding::Kind::ExtentHeldTwice: {
        // Entries that name no unit cannot mislead an allocation or a read.
        const auto namesUnits = [this](int slot) {
          const auto units = disk_.Entry(slot).UnitsOf(p_.UnitNumberBytes());
          return std::any_of(units.begin(), units.end(), [](int u) { return u != 0; });
        };
        return std::count_if(slots.begin(), slots.end(), namesUnits) > 1;
      }
      // A kind not listed above counts as damage, so a new kind blocks changes until it is given a
      // case here.
      default: return true;
    }
  }

  void CheckEntry(int slot) {
    const image::DirEntryView entry = disk_.Entry(slot);
    switch (KindOf(p_, entry)) {
      case EntryKind::Free:
      case EntryKind::TimeStamps: return;
      case EntryKind::Bad:
        Add(Finding::Kind::BadUser, {slot},
            "entry " + std::to_string(slot) + " (" + Printable(FileName::Of(entry).Name()) + "): user number " +
                std::to_string(entry.User()) +
                (p_.Cpm3 ? " is neither 0 to 15, 16 to 31 (password), 0x20 (label), 0x21 (time stamps) nor 0xE5 (free)"
                         : " is neither 0 to 15 nor 0xE5 (free)"));
        return;
      case EntryKind::Password: CheckPasswordEntry(slot); return;
      case EntryKind::Label: CheckLabel(slot); return;
      case EntryKind::File: CheckFileEntry(slot); return;
    }
  }

  // The checks do not exclude each other: one entry can give several findings, and its units are
  // still recorded when another field is out of range.
  void CheckFileEntry(int slot) {
    const image::DirEntryView entry = disk_.Entry(slot);
    CheckName(slot, FileName::Of(entry));
    CheckStamps(EntryName(disk_, slot), StampSlotOf(slot), StampBytesOf(disk_, slot));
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
    for (const int unit : entry.UnitsOf(p_.UnitNumberBytes())) {
      // Unit number 0 marks an unused place in the entry, not a unit.
      if (unit == 0) continue;
      if (disk_.IsDataUnit(unit)) {
        // The slot is added once per naming. An entry 5 that names unit 7 in two places leaves {5,
        // 5} under 7, which CheckClaims reports as claimed twice.
        claims_[unit].push_back(slot);
      } else if (const std::string number = std::to_string(unit);
                 std::find(outside.begin(), outside.end(), number) == outside.end()) {
        // Units outside the data area go into one finding per entry, each number once, and never
        // into `claims_`, so they are not also reported as claimed twice.
        outside.push_back(number);
      }
    }
    if (!outside.empty()) {
      const bool one = outside.size() == 1;
      Add(Finding::Kind::UnitOutsideDataArea, {slot},
          EntryName(disk_, slot) + (one ? ": unit " : ": units ") + text::ListedWithAnd(outside) +
              (one ? " lies" : " lie") + " outside the data area, units " + std::to_string(p_.DirUnits) + " to " +
              std::to_string(p_.UnitCount - 1));
    }
  }

  // `where` is the slot of the time-stamp entry, or the label's own.
  void CheckStamps(const std::string& owner, int where, std::optional<image::StampPair> stamps, bool own = false) {
    if (!stamps) return;
    std::vector<std::string> bad;
    const auto look = [&bad](const std::string& which, image::Stamp stamp) {
      // Only the hour and minute are tested, not the day. A stamp of zeros passes, since 00:00 is
      // valid BCD, while one with day 0 and hour 0x24 is still reported.
      if (!IsValidTime(stamp)) bad.push_back(which + " " + text::Hex(stamp.Hour) + ":" + text::Hex(stamp.Minute));
    };
    look(label_ && label_->AccessStamps() ? "access" : "create", stamps->First);
    look("update", stamps->Update);
    if (bad.empty()) return;
    // A label carries its stamps itself, so `own` leaves out the entry number that would otherwise
    // only repeat the owner's.
    Add(Finding::Kind::BadTimeStamp, {where},
        owner + ": its time stamps" + (own ? "" : " in entry " + std::to_string(where)) +
            " hold no BCD time: " + text::ListedWithAnd(bad));
  }

  void CheckPasswordEntry(int slot) {
    const image::DirEntryView entry = disk_.Entry(slot);
    FileName name = FileName::Of(entry);
    // Byte 0 of a password entry is the file's user plus 16, so the user is replaced before the
    // name is shown: 18 stands for user 2.
    name.User = entry.PasswordUser();
    const std::string owner = "entry " + std::to_string(slot) + " (password of " + Printable(name.Qualified()) + ")";
    CheckName(slot, name, owner);
    const std::uint8_t modes = image::kPasswordToRead | image::kPasswordToWrite | image::kPasswordToDelete;
    // The password bytes are judged only when the mode asks for protection; without any of the
    // three bits, what they hold does not matter.
    if ((entry.Mode() & modes) != 0) CheckPassword(slot, owner, entry);
  }

  void CheckLabel(int slot) {
    const image::DirEntryView entry = disk_.Entry(slot);
    const std::string owner = "entry " + std::to_string(slot) + " (disk label)";
    if ((entry.Mode() & image::kLabelAccessStamps) != 0 && (entry.Mode() & image::kLabelCreateStamps) != 0) {
      Add(Finding::Kind::BadLabelMode, {slot},
          owner + ": its mode " + text::Hex(entry.Mode()) +
              " asks for both create and access stamps (bits 4 and 6), which exclude each other");
    }
    if ((entry.Mode() & image::kLabelPasswords) != 0) CheckPassword(slot, owner, entry);
    CheckStamps(owner, slot, entry.LabelStamps(), true);
  }

  // CP/M 3 enciphers a password by an exclusive or with byte 13, last
  // character first; it must come out as printable 7-bit characters.
  void CheckPassword(int slot, const std::string& owner, image::DirEntryView entry) {
    const auto password = entry.Password();
    // Each byte is tested on its own, so the reversed order needs no undoing. With key 0x05 a
    // stored 0x44 gives 0x41, which passes; a result of 0x1F or 0x80 fails.
    const bool printable = std::all_of(password.begin(), password.end(), [&](std::uint8_t b) {
      const auto c = static_cast<std::uint8_t>(b ^ entry.PasswordKey());
      return c >= 0x20 && c < 0x80;
    });
    if (!printable) {
      Add(Finding::Kind::BadPassword, {slot},
          owner + ": the password does not decipher to printable characters (bytes 16 to 23, key " +
              text::Hex(entry.PasswordKey()) + " in byte 13)");
    }
  }

  void CheckName(int slot, const FileName& name) { CheckName(slot, name, EntryName(disk_, slot)); }

  void CheckName(int slot, const FileName& name, const std::string& owner) {
    if (name.Bytes[0] == ' ') {
      Add(Finding::Kind::NameBeginsWithSpace, {slot}, owner + ": the name begins with a space");
    }
    std::vector<std::string> refused;
    for (std::size_t i = 0; i < name.Bytes.size(); ++i) {
      const std::uint8_t c = name.Bytes[i];
      // Spaces pad short names and are passed over here; one in first place has its own finding
      // above. A name of blanks alone therefore gives just that finding.
      if (c == ' ' || IsNameCharacter(c, false)) continue;
      const std::string shown = ShownCharacter(c);
      if (std::find(refused.begin(), refused.end(), shown) == refused.end()) refused.push_back(shown);
    }
    if (!refused.empty()) {
      Add(Finding::Kind::BadNameCharacter, {slot},
          owner + ": the name holds " + text::ListedWithAnd(refused) + ", which CP/M does not accept in a name");
    }
  }

  void CheckClaims() {
    // The map is ordered by unit number, and so are these findings. An entry that names the unit
    // twice is listed twice among the claimants.
    for (const auto& [unit, slots] : claims_) {
      if (slots.size() < 2) continue;
      std::vector<std::string> claimants;
      for (const int slot : slots) claimants.push_back(EntryName(disk_, slot));
      const std::string times = slots.size() == 2 ? "twice" : std::to_string(slots.size()) + " times";
      Add(Finding::Kind::UnitClaimedTwice, slots,
          "unit " + std::to_string(unit) + " is claimed " + times + ": by " + text::ListedWithAnd(claimants));
    }
  }

  void CheckExtents(const File& file) {
    std::map<int, std::vector<int>> slotsOfPlace;  // entry place -> its entries
    for (const int slot : file.Slots) {
      // Integer division turns an extent number into the entry's place in the file. With two
      // extents per entry, extents 0 and 1 both fall in place 0, and extent 5 in place 2.
      slotsOfPlace[disk_.Entry(slot).CpmExtentNumber() / p_.ExtentsPerEntry()].push_back(slot);
    }
    const std::string name = Printable(file.Name.Qualified());
    int expected = 0;
    for (const auto& [place, slots] : slotsOfPlace) {
      // Places come in rising order, so a jump past `expected` is a gap. Places 0 and 2 with two
      // extents per entry report place 1, extents 2 to 3, as missing. Entries lost after the
      // highest place leave no trace here.
      if (place > expected) {
        Add(Finding::Kind::ExtentMissing, file.Slots, name + ": " + ExtentsAre(p_, expected, place - 1) + " missing");
      }
      expected = place + 1;
      if (slots.size() < 2) continue;
      std::vector<std::string> numbers;
      for (const int slot : slots) numbers.push_back(std::to_string(slot));
      Add(Finding::Kind::ExtentHeldTwice, slots,
          name + ": " + ExtentsAre(p_, place, place) + " held by more than one entry: entries " +
              text::ListedWithAnd(numbers));
    }
  }

  // The disk and its parameters are held by reference and must outlive the Checker. Members are
  // initialised in the order declared here.
  const Disk& disk_;
  const image::CpmParameters& p_;
  const std::optional<Label> label_;
  std::map<int, std::vector<int>> claims_;  // data unit -> the entries that name it, once per naming
  std::vector<Finding> findings_;
};

}  // namespace

std::vector<Finding> Check(const Disk& disk) { return Checker(disk).Run(); }

// No findings at all means no damage.
bool AnyDamage(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.Damage; });
}

// `first` and `last` are entry places, both included, not extent numbers. With two extents per
// entry, places 1 to 2 become extents 2 to 5; with one per entry, place 3 alone is extent 3.
std::string ExtentsAre(const image::CpmParameters& p, int first, int last) {
  const int perEntry = p.ExtentsPerEntry();
  const int from = first * perEntry;
  const int to = last * perEntry + perEntry - 1;
  if (from == to) return "extent " + std::to_string(from) + " is";
  return "extents " + std::to_string(from) + " to " + std::to_string(to) + " are";
}

}  // namespace cpm
