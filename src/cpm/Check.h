#pragma once
// The consistency of a CP/M directory: every place where the entries
// contradict each other or what CP/M accepts. A disk that fsck.cpm of
// cpmtools passes gives no finding, with one exception that it does not
// look for: an extent missing in the middle of a file. CP/M 3's label,
// password and time-stamp entries are no damage; what fsck.cpm rejects in
// them is.

#include <string>
#include <vector>

#include "cpm/Disk.h"
#include "cpm/Files.h"
#include "cpm/Unreadable.h"

namespace cpm {

struct Finding {
  enum class Kind {
    UnitOutsideDataArea,     // unit numbers below the data area or past its end
    UnitClaimedTwice,        // by two entries, or twice by one
    ExtentMissing,           // a gap below a file's highest extent
    ExtentHeldTwice,         // two entries of one file for the same bytes
    ExtentByteTooHigh,       // byte 12 above 31
    RecordCountTooHigh,      // byte 15 above 128
    LastRecordBytesTooHigh,  // byte 13 above 128
    BadUser,                 // byte 0 no file, no free entry and none of CP/M 3's entries
    BadNameCharacter,        // a character CP/M does not accept
    NameBeginsWithSpace,
    BadTimeStamp,  // CP/M 3: an hour or minute of a stamp that is no BCD time
    BadLabelMode,  // CP/M 3: create and access stamps both asked for
    BadPassword,   // CP/M 3: a password that does not decipher to printable characters
    Unreadable,    // a sector of the CP/M area that the image's error bytes mark as not read
  };
  Kind What;
  std::vector<int> Slots;  // the entries concerned
  std::string Text;        // one line that names them, the files and the values
  // Whether a change of the disk is unsafe while this stands: units
  // outside the disk or claimed twice, extents that do not fit together,
  // an entry field out of range, an entry that is no file, label, password
  // or time stamp. The rest is unusual but no danger to a change: a name
  // that begins with a space or holds a character CP/M does not accept
  // (CP/M itself leaves entries of blank names on its system disks), a
  // time stamp or label mode that is off, a password that does not
  // decipher, and two entries for the same extent of a file of which only
  // one names any unit.
  bool Damage = true;
  // Whether bytes of a file are lost: a sector of its data that the drive
  // could not read. The check fails over it, but no change is unsafe.
  bool DataLost = false;
  // The finding without the name of the file or entry it is about, for a
  // listing that shows it beside the file: "extents 0 to 7 are missing".
  std::string Detail;
};

// Whether any finding is damage or lost data: what makes a check fail.
bool AnyFailure(const std::vector<Finding>& findings);

// The findings that are damage or lost data and name any of `slots`, a
// file's entries: what keeps that file from being given out as whole.
std::vector<const Finding*> FindingsOf(const std::vector<Finding>& findings, const std::vector<int>& slots);

// Whether any finding is damage, which keeps a change from being made.
bool AnyDamage(const std::vector<Finding>& findings);

// What keeps a file from being given out as whole: the damage the check
// finds in its entries (each finding's Detail) and the sectors of its
// units that the drive could not read.
struct FileTrouble {
  std::vector<std::string> Damage;
  std::vector<UnreadableSector> Unreadable;
  bool Any() const { return !Damage.empty() || !Unreadable.empty(); }
};
// `findings` are Check(disk)'s.
FileTrouble TroubleOf(const Disk& disk, const std::vector<Finding>& findings, const File& file);

// Every finding: those of single entries in slot order, then units claimed
// twice by unit number, then the extents of each file in file order, then
// the unreadable sectors of the CP/M area by unit: of the directory
// (damage: its entries cannot be trusted), of a file's data (lost data),
// of a free unit (unusual: a file written there gets sectors written anew).
std::vector<Finding> Check(const Disk& disk);

// "extent 3 is" or "extents 2 to 5 are": the logical extents of the
// entries that hold a file's bytes from `first` x EntryCapacity up to
// those of `last`.
std::string ExtentsAre(const image::CpmParameters& p, int first, int last);

}  // namespace cpm
