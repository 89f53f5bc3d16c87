/*
 * Gathers findings in passes over a disk's directory: first entry by entry, then by claimed unit,
 * by file and by unreadable sector. The entry pass records which entries name each data unit, and
 * the claims pass reads that record, so their order is fixed. The later passes work from the list
 * of files built from the same entries. Each finding is marked as damage, as lost data or as
 * neither when it is added. The functions after the class go by these marks and by the entry
 * slots, not by the kind of finding.
 */
#include "cpm/Check.h"

#include <algorithm>
#include <map>

#include "cpm/Cpm3.h"
#include "cpm/Files.h"
#include "cpm/Names.h"
#include "cpm/Unreadable.h"
#include "text/Text.h"

namespace cpm {

namespace {

// The messages in CheckFileEntry write this limit and the next out as 128, so they do not follow a
// change made here.
constexpr int kMaxRecords = kRecordsPerExtent;
constexpr int kMaxLastRecordBytes = kRecordSize;

std::string EntryName(const Disk& disk, int slot) {
  return "entry " + std::to_string(slot) + " (" + Printable(FileName::Of(disk.Entry(slot)).Qualified()) + ")";
}

// Keeps a reference to the disk, which must outlive it. Run moves the findings out and the claims
// stay filled, so one object serves one Run.
class Checker {
 public:
  explicit Checker(const Disk& disk) : disk_(disk), p_(disk.Parameters()), label_(FindLabel(disk)) {}

  std::vector<Finding> Run() {
    for (int slot = 0; slot < disk_.Slots(); ++slot) CheckEntry(slot);
    CheckClaims();
    const std::vector<File> files = Files(disk_);
    for (const File& file : files) CheckExtents(file);
    CheckUnreadable(files);
    return std::move(findings_);
  }

 private:
  // `detail` is the text without what it is about, where it has such a part.
  void Add(Finding::Kind kind, std::vector<int> slots, std::string text, std::string detail = {}) {
    // This and the copy into `detail` must come before the push_back, which moves `slots` and
    // `text` away.
    const bool damage = IsDamage(kind, slots);
    if (detail.empty()) detail = text;
    findings_.push_back({kind, std::move(slots), std::move(text), damage, false, std::move(detail)});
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
        // With entries 4 and 9 on the same extents, and 9 holding nothing but zero unit numbers,
        // the count is 1 and this is no damage. If both name units, the count is 2 and it is.
        return std::count_if(slots.begin(), slots.end(), namesUnits) > 1;
      }
      // A kind not listed above counts as damage, so a newly added kind blocks changes until it is
      // given a case here.
      default: return true;
    }
  }

  void CheckEntry(int slot) {
    const image::DirEntryView entry = disk_.Entry(slot);
    switch (KindOf(p_, entry)) {
      case EntryKind::Free:
      // Time-stamp entries are not looked at by themselves. Their stamps are checked from the file
      // entry they belong to, so a stamp kept for a free entry gives no finding.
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

  void CheckFileEntry(int slot) {
    const image::DirEntryView entry = disk_.Entry(slot);
    CheckName(slot, FileName::Of(entry));
    // The finding is filed under the slot of the time-stamp entry, where the bad bytes are, while
    // its text names the file entry.
    CheckStamps(EntryName(disk_, slot), StampSlotOf(slot), StampBytesOf(disk_, slot));
    if (entry.Ex() > image::kExBits) {
      const std::string what = "extent byte (byte 12) is " + std::to_string(entry.Ex()) + ", above 31";
      Add(Finding::Kind::ExtentByteTooHigh, {slot}, EntryName(disk_, slot) + ": " + what,
          "entry " + std::to_string(slot) + ": " + what);
    }
    if (entry.Records() > kMaxRecords) {
      const std::string what = "record count (byte 15) is " + std::to_string(entry.Records()) + ", above 128";
      Add(Finding::Kind::RecordCountTooHigh, {slot}, EntryName(disk_, slot) + ": " + what,
          "entry " + std::to_string(slot) + ": " + what);
    }
    if (entry.LastRecordBytes() > kMaxLastRecordBytes) {
      const std::string what =
          "bytes in the last record (byte 13) are " + std::to_string(entry.LastRecordBytes()) + ", above 128";
      Add(Finding::Kind::LastRecordBytesTooHigh, {slot}, EntryName(disk_, slot) + ": " + what,
          "entry " + std::to_string(slot) + ": " + what);
    }
    std::vector<std::string> outside;
    for (const int unit : entry.UnitsOf(p_.UnitNumberBytes())) {
      // Zero marks an unused place in the entry's unit list, not a claim on unit 0.
      if (unit == 0) continue;
      if (disk_.IsDataUnit(unit)) {
        // Added once per naming, without removing repeats: an entry 5 that names unit 20 twice
        // leaves {5, 5}, which CheckClaims then reports as claimed twice.
        claims_[unit].push_back(slot);
      } else if (const std::string number = std::to_string(unit);
                 std::find(outside.begin(), outside.end(), number) == outside.end()) {
        // One finding covers all the outside units of the entry, so a repeated number is listed
        // once. These units do not enter claims_ and so are not also reported as claimed twice.
        outside.push_back(number);
      }
    }
    if (!outside.empty()) {
      const bool one = outside.size() == 1;
      const std::string what = (one ? "unit " : "units ") + text::ListedWithAnd(outside) + (one ? " lies" : " lie") +
                               " outside the data area, units " + std::to_string(p_.DirUnits) + " to " +
                               std::to_string(p_.UnitCount - 1);
      Add(Finding::Kind::UnitOutsideDataArea, {slot}, EntryName(disk_, slot) + ": " + what,
          "entry " + std::to_string(slot) + ": " + what);
    }
  }

  // `where` is the slot of the time-stamp entry, or the label's own.
  void CheckStamps(const std::string& owner, int where, std::optional<image::StampPair> stamps, bool own = false) {
    if (!stamps) return;
    std::vector<std::string> bad;
    const auto look = [&bad](const std::string& which, image::Stamp stamp) {
      // Stamps are BCD, so the hex digits are the digits of the time: byte 0x12 shows as 12, and a
      // bad byte such as 0x7A stays recognisable.
      if (!IsValidTime(stamp)) bad.push_back(which + " " + text::Hex(stamp.Hour) + ":" + text::Hex(stamp.Minute));
    };
    // The first stamp of the pair holds either the access or the create time, and the label says
    // which. Without a label it is called create.
    look(label_ && label_->AccessStamps() ? "access" : "create", stamps->First);
    look("update", stamps->Update);
    if (bad.empty()) return;
    Add(Finding::Kind::BadTimeStamp, {where},
        owner + ": its time stamps" + (own ? "" : " in entry " + std::to_string(where)) +
            " hold no BCD time: " + text::ListedWithAnd(bad));
  }

  void CheckPasswordEntry(int slot) {
    const image::DirEntryView entry = disk_.Entry(slot);
    FileName name = FileName::Of(entry);
    // The user byte of a password entry is 16 to 31, which marks its kind. It is replaced so that
    // the message names the file the password belongs to.
    name.User = entry.PasswordUser();
    const std::string owner = "entry " + std::to_string(slot) + " (password of " + Printable(name.Qualified()) + ")";
    CheckName(slot, name, owner);
    const std::uint8_t modes = image::kPasswordToRead | image::kPasswordToWrite | image::kPasswordToDelete;
    // The password bytes are checked only where at least one protection bit is set.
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
    // The label carries its own stamps, and `owner` already names its entry, so `own` leaves out
    // the "in entry N" part.
    CheckStamps(owner, slot, entry.LabelStamps(), true);
  }

  // CP/M 3 enciphers a password by an exclusive or with byte 13, last
  // character first; it must come out as printable 7-bit characters.
  void CheckPassword(int slot, const std::string& owner, image::DirEntryView entry) {
    const auto password = entry.Password();
    const bool printable = std::all_of(password.begin(), password.end(), [&](std::uint8_t b) {
      const auto c = static_cast<std::uint8_t>(b ^ entry.PasswordKey());
      // With key 0x10, a stored 0x51 gives 0x41, which passes, and a stored 0x15 gives 0x05, which
      // fails. Each byte is tested alone, so the reversed order needs no undoing.
      return c >= 0x20 && c < 0x80;
    });
    if (!printable) {
      Add(Finding::Kind::BadPassword, {slot},
          owner + ": the password does not decipher to printable characters (bytes 16 to 23, key " +
              text::Hex(entry.PasswordKey()) + " in byte 13)");
    }
  }

  void CheckName(int slot, const FileName& name) { CheckName(slot, name, EntryName(disk_, slot)); }

  // Password entries pass their own `owner`, since EntryName would show the raw user byte instead
  // of the user the password is for.
  void CheckName(int slot, const FileName& name, const std::string& owner) {
    if (name.Bytes[0] == ' ') {
      Add(Finding::Kind::NameBeginsWithSpace, {slot}, owner + ": the name begins with a space");
    }
    std::vector<std::string> refused;
    for (std::size_t i = 0; i < name.Bytes.size(); ++i) {
      const std::uint8_t c = name.Bytes[i];
      // Spaces pad short names, so they are passed over here; one in first place has its own
      // finding above.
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
    for (const auto& [unit, slots] : claims_) {
      if (slots.size() < 2) continue;
      std::vector<std::string> claimants;
      for (const int slot : slots) claimants.push_back(EntryName(disk_, slot));
      const std::string times = slots.size() == 2 ? "twice" : std::to_string(slots.size()) + " times";
      Add(Finding::Kind::UnitClaimedTwice, slots,
          "unit " + std::to_string(unit) + " is claimed " + times + ": by " + text::ListedWithAnd(claimants));
    }
  }

  // Works in entry places, each covering ExtentsPerEntry extents. With 2 per entry, extents 1 and
  // 5 fall in places 0 and 2, so place 1 is the gap and "extents 2 to 3 are missing" is reported.
  // The map's ascending order is what makes gaps visible. Nothing is said of extents after the
  // highest place, as the directory shows no gap there.
  void CheckExtents(const File& file) {
    std::map<int, std::vector<int>> slotsOfPlace;  // entry place -> its entries
    for (const int slot : file.Slots) {
      slotsOfPlace[disk_.Entry(slot).CpmExtentNumber() / p_.ExtentsPerEntry()].push_back(slot);
    }
    const std::string name = Printable(file.Name.Qualified());
    int expected = 0;
    for (const auto& [place, slots] : slotsOfPlace) {
      if (place > expected) {
        const std::string what = ExtentsAre(p_, expected, place - 1) + " missing";
        // No entry stands for the gap, so the finding names all entries of the file.
        Add(Finding::Kind::ExtentMissing, file.Slots, name + ": " + what, what);
      }
      expected = place + 1;
      if (slots.size() < 2) continue;
      std::vector<std::string> numbers;
      for (const int slot : slots) numbers.push_back(std::to_string(slot));
      const std::string what = ExtentsAre(p_, place, place) + " held by more than one entry: entries " +
                               text::ListedWithAnd(numbers);
      Add(Finding::Kind::ExtentHeldTwice, slots, name + ": " + what, what);
    }
  }

  // One finding a unit, with every unreadable sector of it.
  void CheckUnreadable(const std::vector<File>& files) {
    const std::vector<UnreadableSector> sectors = UnreadableSectors(disk_);
    for (auto first = sectors.begin(); first != sectors.end();) {
      const int unit = first->Unit;
      // Takes a run of sectors with the same unit, so it relies on the list keeping the sectors of
      // a unit together.
      const auto last = std::find_if(first, sectors.end(), [unit](const UnreadableSector& s) { return s.Unit != unit; });
      const std::vector<UnreadableSector> ofUnit(first, last);
      // Advanced before the branches below, whose `continue` would otherwise repeat the same unit
      // without end.
      first = last;
      const std::string where = UnreadableText(ofUnit);
      const bool one = ofUnit.size() == 1;
      const std::string notRead = (one ? " was" : " were") + std::string(" not read by the drive: ") + where;
      if (unit < p_.DirUnits) {
        std::vector<int> slots;
        for (int slot = 0; slot < disk_.Slots(); ++slot) {
          // With 32-byte entries and units of 1024 bytes, slot 40 starts at byte 1280 and so lies
          // in unit 1.
          if (SlotUnit(slot) == unit) slots.push_back(slot);
        }
        const std::string what = "the directory's unit " + std::to_string(unit) + notRead + "; its entries cannot be trusted";
        // Pushed directly rather than through Add, because an unreadable sector is damage, lost
        // data or neither depending on where it lies, which IsDamage cannot tell from the kind.
        findings_.push_back({Finding::Kind::Unreadable, std::move(slots), what, true, false, what});
        continue;
      }
      // A unit that several files claim is reported for the first of them. TroubleOf searches by
      // each file's own units, so it still finds the sector for the others.
      const auto owner = std::find_if(files.begin(), files.end(), [unit](const File& file) {
        return std::find(file.Units.begin(), file.Units.end(), unit) != file.Units.end();
      });
      if (owner == files.end()) {
        const std::string what = "free unit " + std::to_string(unit) + notRead;
        // With no slots, this finding matches no file in FindingsOf, and with both marks false it
        // does not fail a check.
        findings_.push_back({Finding::Kind::Unreadable, {}, what, false, false, what});
        continue;
      }
      const std::string what = "its unit " + std::to_string(unit) + notRead;
      findings_.push_back({Finding::Kind::Unreadable, owner->Slots,
                           Printable(owner->Name.Qualified()) + ": " + what + "; the file's bytes there are lost",
                           false, true, "unit " + std::to_string(unit) + notRead});
    }
  }

  // The directory unit that holds the entry in `slot`.
  int SlotUnit(int slot) const { return slot * image::kEntrySize / p_.UnitSize; }

  const Disk& disk_;
  const image::CpmParameters& p_;
  const std::optional<Label> label_;
  std::map<int, std::vector<int>> claims_;  // data unit -> the entries that name it, once per naming
  std::vector<Finding> findings_;
};

}  // namespace

std::vector<Finding> Check(const Disk& disk) { return Checker(disk).Run(); }

bool AnyDamage(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.Damage; });
}

FileTrouble TroubleOf(const Disk& disk, const std::vector<Finding>& findings, const File& file) {
  FileTrouble trouble;
  for (const Finding* finding : FindingsOf(findings, file.Slots)) {
    // FindingsOf also returns lost-data findings. They are passed over because the unreadable
    // sectors are collected below, and would otherwise be told twice.
    if (finding->Damage) trouble.Damage.push_back(finding->Detail);
  }
  std::vector<int> data;
  for (const int unit : file.Units) {
    // An entry may name units outside the data area; those are already told as damage and are not
    // looked up as file data.
    if (disk.IsDataUnit(unit)) data.push_back(unit);
  }
  trouble.Unreadable = UnreadableSectorsOf(disk, data);
  return trouble;
}

bool AnyFailure(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.Damage || f.DataLost; });
}

// The pointers lead into `findings`, which must outlive the result and stay unchanged. A finding
// that shares several slots with the file is still returned once, and the order is kept.
std::vector<const Finding*> FindingsOf(const std::vector<Finding>& findings, const std::vector<int>& slots) {
  std::vector<const Finding*> found;
  for (const Finding& finding : findings) {
    if (!finding.Damage && !finding.DataLost) continue;
    const bool names = std::any_of(finding.Slots.begin(), finding.Slots.end(), [&slots](int slot) {
      return std::find(slots.begin(), slots.end(), slot) != slots.end();
    });
    if (names) found.push_back(&finding);
  }
  return found;
}

// `first` and `last` count entry places, not extents. With 2 extents per entry, places 1 to 2 give
// "extents 2 to 5 are"; with 1 per entry, place 3 alone gives "extent 3 is". The verb is included
// so that callers can append "missing" or "held by".
std::string ExtentsAre(const image::CpmParameters& p, int first, int last) {
  const int perEntry = p.ExtentsPerEntry();
  const int from = first * perEntry;
  const int to = last * perEntry + perEntry - 1;
  if (from == to) return "extent " + std::to_string(from) + " is";
  return "extents " + std::to_string(from) + " to " + std::to_string(to) + " are";
}

}  // namespace cpm
