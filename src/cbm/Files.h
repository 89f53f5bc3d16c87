#pragma once
// The directory of a CBM DOS disk and its files: the chain of directory
// blocks from the drive's first one, eight entries of 32 bytes a block,
// and each file's chain of blocks. Every block starts with the track and
// sector of the next; a track of 0 ends the chain, and its sector byte is
// then the place of the block's last byte, so the last block holds that
// byte count less one (bytes 2 onwards). A block holds up to 254 bytes.
//
// An entry:
//   byte 2      the type: bits 0-2 DEL, SEQ, PRG, USR, REL; bit 6 locked;
//               bit 7 closed. 0 is a free slot (a scratched file).
//   bytes 3-4   the first block
//   bytes 5-20  the name, padded with 0xA0
//   bytes 21-22 REL: the first side sector; byte 23 the record length
//   bytes 30-31 the blocks the file takes, low byte first
//
// A chain is followed only as far as it holds together: a link to a block
// outside the disk, or back to a block of the same chain, ends it there
// with a finding, so no disk makes a read endless or a crash.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cbm/Disk.h"

namespace cbm {

enum class FileType : std::uint8_t { Del = 0, Seq = 1, Prg = 2, Usr = 3, Rel = 4 };

// "DEL", "SEQ", "PRG", "USR", "REL"; "???" for the codes 5 to 7.
std::string_view TypeName(std::uint8_t typeCode);

inline constexpr int kEntrySize = 32;
inline constexpr int kEntriesPerBlock = 8;
inline constexpr int kBlockData = 254;

struct Finding {
  enum class Kind {
    BlockOutsideDisk,       // a chain links to a track or sector the disk does not have
    ChainLoop,              // a chain links back to one of its own blocks
    LastBlockEmpty,         // the last block's byte count is 0, which the drive never writes
    BlockClaimedTwice,      // two chains (files, the directory, the BAM) hold one block
    UsedBlockMarkedFree,    // the BAM gives away a block a chain holds
    UnusedBlockMarkedUsed,  // the BAM keeps a block no chain holds
    FreeCountWrong,         // a track's free count is not what its bits say
    FileNotClosed,          // an entry whose file was never closed
  };
  Kind What;
  std::vector<Block> Blocks;  // the blocks concerned
  std::string Text;           // one line that names them and the file
  // Whether a write onto the disk could lose data while this stands: a
  // chain that does not hold together, a block held twice or given away,
  // a count that does not match its bits. Blocks the BAM keeps for no
  // file, and an unclosed file, lose nothing (the drive's validate frees
  // them).
  bool Damage = true;
};

bool AnyDamage(const std::vector<Finding>& findings);

struct File {
  int Slot = 0;               // the entry's place in the directory, from 0
  Block EntryBlock;           // the directory block that holds it
  std::string Name;           // PETSCII bytes up to the padding
  std::uint8_t TypeCode = 0;  // bits 0-2 of the type byte
  bool Closed = false;
  bool Locked = false;
  int Blocks = 0;  // as the entry says
  Block First;
  std::vector<Block> Chain;        // the data blocks, in order, as far as the chain holds
  std::int64_t Size = 0;           // the bytes those blocks hold
  int RecordLength = 0;            // REL
  std::vector<Block> SideSectors;  // REL: the side sectors (a 1581's super side sector first)

  std::string_view Type() const { return TypeName(TypeCode); }
};

struct Directory {
  std::vector<Block> Blocks;      // the directory's chain
  std::vector<File> Files;        // every entry that is no free slot, in the directory's order
  std::vector<Finding> Findings;  // of the directory's and the files' chains, in that order
};

// Reads the directory and every file's chain. Never throws for what the
// disk holds.
Directory ReadDirectory(const Disk& disk);

// The bytes of a file's chain, as far as it holds together.
std::vector<std::uint8_t> ReadFile(const Disk& disk, const File& file);

// Every finding of the directory and the chains, then blocks that two
// chains hold, then the BAM against the chains, track by track, as the
// drive's validate command would set it: the header's and BAM's blocks,
// the directory's and every file's (unclosed ones too) are in use, all
// else is free. On a double-sided 1571 disk all of track 53 may be used,
// as the drive keeps it.
std::vector<Finding> Check(const Disk& disk);
std::vector<Finding> Check(const Disk& disk, const Directory& directory);

// The blocks a drive keeps for itself outside the directory's chain: the
// header and BAM sectors.
std::vector<Block> SystemBlocks(const Disk& disk);

}  // namespace cbm
