#pragma once
// Writing a file onto a CBM DOS disk in memory as its drive would: blocks
// taken where the drive takes them, the entry in the directory's first free
// slot (a new directory block when every slot is taken), the BAM updated and
// the file closed. All or nothing: a refusal throws WriteError and leaves
// the disk as it was.
//
// Where the drives put a file (the same rule for each, with its own
// directory track, interleave and tracks; the 1541's 35 tracks on a
// 40-track image, a double-sided 1571's 70 with track 53 left to its
// second map, the 1581's 80):
//   the first block   on the track nearest the directory track that has a
//                     free block, the one below before the one above
//                     (the 1541: 17, 19, 16, 20, ...), its first free
//                     sector from 0 on;
//   each next block   on the same track while it has a free block, the
//                     interleave further on (the 1541 10, the 1571 6, the
//                     1581 1): a sector past the track's last comes round
//                     again from 0, one less than the sectors it went
//                     past; from there the first free sector, round the
//                     track. A full track: the next one away from the
//                     directory; past the disk's last (or first) track,
//                     the tracks on the directory's other side from the
//                     one next to it, at sector 0.
//   a directory block on the directory track, the directory interleave
//                     (1541 and 1571 3, 1581 1) after the directory's
//                     last block, by the same rule.
// A block the BAM calls used is never taken, nor one that a chain holds
// while the BAM calls it free.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cbm/Disk.h"
#include "cbm/Files.h"

namespace cbm {

class WriteError : public std::runtime_error {
 public:
  enum class Kind {
    Exists,          // a file of the name is there
    BadName,         // empty, longer than 16, or a byte the DOS cannot take in a name
    BadType,         // only SEQ, PRG and USR files are written
    NoRoom,          // too few free blocks
    DirectoryFull,   // every slot taken and no free block on the directory track
    WrongDos,        // the header's DOS version is not the drive's, which makes the drive refuse writes
    BrokenDirectory  // the directory's chain does not hold together, so its end is unknown
  };
  WriteError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind What() const { return kind_; }

 private:
  Kind kind_;
};

struct NewFile {
  std::string Name;  // PETSCII, 1 to 16 bytes
  FileType Type = FileType::Prg;
  std::vector<std::uint8_t> Bytes;
};

// Why `name` cannot name a new file, or nothing: empty, longer than 16
// bytes, or holding the padding byte 0xA0, a CR, or one of * ? , : = " which
// the DOS reads as patterns or separators in a command.
std::optional<std::string> NameProblem(std::string_view name);

// The blocks a file of `size` bytes takes: one at least.
int BlocksFor(std::int64_t size);

// Writes `file` onto the disk; throws WriteError.
void Write(Disk& disk, const NewFile& file);

}  // namespace cbm
