#pragma once
// The consistency of a CP/M directory: every place where the entries
// contradict each other or what CP/M accepts. A disk that fsck.cpm of
// cpmtools passes gives no finding, with one exception that it does not
// look for: an extent missing in the middle of a file.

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
    BadUser,                 // byte 0 neither 0 to 15 nor 0xE5
    BadNameCharacter,        // a character CP/M does not accept
    NameBeginsWithSpace,
  };
  Kind What;
  std::vector<int> Slots;  // the entries concerned
  std::string Text;        // one line that names them, the files and the values
};

// Every finding: those of single entries in slot order, then units claimed
// twice by unit number, then the extents of each file in file order.
std::vector<Finding> Check(const Disk& disk);

// "extent 3 is" or "extents 2 to 5 are": the logical extents of the
// entries that hold a file's bytes from `first` x EntryCapacity up to
// those of `last`.
std::string ExtentsAre(const image::CpmParameters& p, int first, int last);

}  // namespace cpm
