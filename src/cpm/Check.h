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
};

// Whether any finding is damage, which keeps a change from being made.
bool AnyDamage(const std::vector<Finding>& findings);

// Every finding: those of single entries in slot order, then units claimed
// twice by unit number, then the extents of each file in file order.
std::vector<Finding> Check(const Disk& disk);

// "extent 3 is" or "extents 2 to 5 are": the logical extents of the
// entries that hold a file's bytes from `first` x EntryCapacity up to
// those of `last`.
std::string ExtentsAre(const image::CpmParameters& p, int first, int last);

}  // namespace cpm
