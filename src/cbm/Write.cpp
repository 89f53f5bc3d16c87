/*
 * Puts one new file onto a disk held in memory. Write makes its checks and reads the directory on
 * the untouched disk, then changes a copy that replaces the disk in its last statement, so a throw
 * on the way leaves the disk alone. An Allocator picks the blocks from the original disk's BAM and
 * its own set of held blocks; a picked block has to be given to Take before the next is asked for.
 * The whole chain is picked before its data is written, as each block stores the place of its
 * successor.
 */
#include "cbm/Write.h"

#include <algorithm>
#include <optional>
#include <set>

#include "cbm/Petscii.h"

namespace cbm {

namespace {

constexpr std::uint8_t kClosed = 0x80;
// When the tracks on both sides of the directory are full, the drive gives
// up after this many passes.
constexpr int kPasses = 3;

// The blocks of the disk a write may take, as the drive finds them.
class Allocator {
 public:
  // Gathers the blocks the directory and the files reach, whatever the BAM says of them; a set, so
  // a block held twice does no harm here. The disk is kept by reference and has to outlive the
  // allocator.
  Allocator(const Disk& disk, const Directory& directory) : disk_(disk) {
    for (const Block& block : SystemBlocks(disk)) held_.insert(block);
    held_.insert(directory.Blocks.begin(), directory.Blocks.end());
    for (const File& file : directory.Files) {
      held_.insert(file.Chain.begin(), file.Chain.end());
      held_.insert(file.SideSectors.begin(), file.SideSectors.end());
    }
  }

  bool Usable(Block block) const { return disk_.IsFree(block) && held_.count(block) == 0; }

  // Gives 0 for a track off either end, which First relies on: where the directory has more tracks
  // above it than below, `below` drops under 1 while `above` goes on. The range is tested before
  // the disk is asked for the track's sectors. System tracks give 0 as well, which keeps file data
  // off them.
  int UsableOn(int track) const {
    if (track < 1 || track > disk_.MapTracks() || disk_.IsSystemTrack(track)) return 0;
    int count = 0;
    for (int sector = 0; sector < disk_.SectorsOn(track); ++sector) count += Usable({track, sector}) ? 1 : 0;
    return count;
  }

  int UsableBlocks() const {
    int count = 0;
    for (int track = 1; track <= disk_.MapTracks(); ++track) count += UsableOn(track);
    return count;
  }

  // A file's first block.
  std::optional<Block> First() const {
    const int directory = disk_.Drive().DirectoryTrack;
    for (int distance = 1;; ++distance) {
      const int below = directory - distance;
      const int above = directory + distance;
      if (below < 1 && above > disk_.MapTracks()) return std::nullopt;
      if (UsableOn(below) > 0) return FreeFrom(below, 0);
      if (UsableOn(above) > 0) return FreeFrom(above, 0);
    }
  }

  // The block after `previous`.
  std::optional<Block> Next(Block previous) const {
    const int directory = disk_.Drive().DirectoryTrack;
    int track = previous.Track;
    int sector = previous.Sector;
    // A pass is used up at each change of side. From a full track 10 with the directory on 18 of
    // 35 tracks, the search goes down to 1, then 19 to 35, then 17 to 1. The third pass is what
    // reaches 11 to 17, the tracks between the start and the directory.
    for (int passes = kPasses; passes > 0;) {
      // Moving to a neighbouring track leaves `sector` alone, so the interleave is still counted
      // from the previous block's sector.
      if (UsableOn(track) > 0) return FreeFrom(track, Stepped(track, sector, disk_.Drive().FileInterleave));
      if (track < directory) {
        if (--track < 1) {
          track = directory + 1;
          sector = 0;
          --passes;
        }
      } else if (++track > disk_.MapTracks()) {
        track = directory - 1;
        sector = 0;
        --passes;
      }
    }
    return std::nullopt;
  }

  // A new directory block after the directory's last.
  std::optional<Block> NextDirectoryBlock(Block last) const {
    const int track = disk_.Drive().DirectoryTrack;
    // The loop only finds out whether the track has a usable sector at all, which FreeFrom
    // requires; the choice itself starts from the step. UsableOn is no help here, since it gives 0
    // for system tracks.
    for (int sector = 0; sector < disk_.SectorsOn(track); ++sector) {
      if (Usable({track, sector}))
        return FreeFrom(track, Stepped(track, last.Sector, disk_.Drive().DirectoryInterleave));
    }
    return std::nullopt;
  }

  void Take(Block block) { held_.insert(block); }

 private:
  // The sector `interleave` after `sector` on `track`: past the last, round
  // again from 0, one less.
  int Stepped(int track, int sector, int interleave) const {
    const int sectors = disk_.SectorsOn(track);
    int stepped = sector + interleave;
    // A sum equal to the sector count stays as it is, and FreeFrom's modulo makes it 0: on 21
    // sectors, 11 + 10 gives 21, so sector 0. Past that, 20 + 10 is 30, less 21 is 9, less one is
    // 8. With an interleave of 10, an empty track of 21 sectors thus fills as 0, 10, 20, 8, 18, 6.
    if (stepped > sectors) {
      stepped -= sectors;
      if (stepped != 0) --stepped;
    }
    return stepped;
  }

  // The first usable sector of `track` from `sector` on, round the track.
  Block FreeFrom(int track, int sector) const {
    const int sectors = disk_.SectorsOn(track);
    for (int k = 0; k < sectors; ++k) {
      const Block block{track, (sector + k) % sectors};
      if (Usable(block)) return block;
    }
    return {track, sector % sectors};  // not reached: callers ask for tracks with a usable block
  }

  const Disk& disk_;
  std::set<Block> held_;
};

// ShownName keeps control codes and graphics in a name out of the error text.
std::string Quoted(const std::string& name) { return "\"" + ShownName(name) + "\""; }

// The first free slot of the directory: its block and entry, or nothing.
std::optional<std::pair<Block, int>> FreeSlot(const Disk& disk, const Directory& directory) {
  // Goes by the directory's chain, not by sector number, so the earliest slot in listing order is
  // reused.
  for (const Block& block : directory.Blocks) {
    const std::span<const std::uint8_t> sector = disk.Sector(block);
    for (int i = 0; i < kEntriesPerBlock; ++i) {
      if (sector[static_cast<std::size_t>(i) * kEntrySize + 2] == 0) return std::pair{block, i};
    }
  }
  return std::nullopt;
}

void Link(std::span<std::uint8_t> sector, Block next) {
  sector[0] = static_cast<std::uint8_t>(next.Track);
  sector[1] = static_cast<std::uint8_t>(next.Sector);
}

// `entry` is the 32 bytes of one slot, and `file.Name` must have passed NameProblem: a longer name
// would run over the bytes behind the padding. Clearing the slot first removes what a scratched
// file left there, such as its side sector and record length. A closed PRG gets the type byte
// 0x82, and 300 blocks are stored as 0x2C, 0x01.
void WriteEntry(std::span<std::uint8_t> entry, const NewFile& file, Block first, int blocks) {
  // Bytes 0 and 1 of the block's first entry are its link.
  std::fill(entry.begin() + 2, entry.end(), std::uint8_t{0});
  entry[2] = static_cast<std::uint8_t>(kClosed | static_cast<std::uint8_t>(file.Type));
  entry[3] = static_cast<std::uint8_t>(first.Track);
  entry[4] = static_cast<std::uint8_t>(first.Sector);
  std::fill_n(entry.begin() + 5, kNameLength, kPadding);
  std::copy(file.Name.begin(), file.Name.end(), entry.begin() + 5);
  entry[30] = static_cast<std::uint8_t>(blocks & 0xFF);
  entry[31] = static_cast<std::uint8_t>(blocks >> 8);
}

}  // namespace

// The text is a phrase without a subject, which Write throws as it stands. An offending byte is
// given as its decimal number, so * is reported as 42.
std::optional<std::string> NameProblem(std::string_view name) {
  if (name.empty()) return "an empty name";
  if (name.size() > static_cast<std::size_t>(kNameLength)) {
    return "a name of " + std::to_string(name.size()) + " characters, more than the 16 a CBM DOS name holds";
  }
  for (const char c : name) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte == kPadding || byte == kCarriageReturn || std::string_view("*?,:=\"").find(c) != std::string_view::npos) {
      return "a name that holds the byte " + std::to_string(byte) +
             ", which CBM DOS reads as padding, a pattern or a separator";
    }
  }
  return std::nullopt;
}

// Rounds up: 254 bytes take one block, 255 take two. 0 bytes divide to 0, which the maximum raises
// to one, so a chain has a first block for the entry to point at.
int BlocksFor(std::int64_t size) { return std::max<int>(1, static_cast<int>((size + kBlockData - 1) / kBlockData)); }

void Write(Disk& disk, const NewFile& file) {
  if (const std::optional<std::string> problem = NameProblem(file.Name)) {
    throw WriteError(WriteError::Kind::BadName, *problem);
  }
  // A REL file also needs side sectors and a record length, which WriteEntry leaves at 0.
  if (file.Type != FileType::Seq && file.Type != FileType::Prg && file.Type != FileType::Usr) {
    throw WriteError(WriteError::Kind::BadType, "only SEQ, PRG and USR files are written, not " +
                                                    std::string(TypeName(static_cast<std::uint8_t>(file.Type))));
  }
  const Header header = disk.ReadHeader();
  if (header.DosVersion != disk.Drive().DosVersion) {
    throw WriteError(WriteError::Kind::WrongDos,
                     "the disk's header gives the DOS version " + std::to_string(header.DosVersion) + ", not the " +
                         std::string(disk.Drive().Name) + "'s, so the drive would not write on it");
  }
  const Directory directory = ReadDirectory(disk);
  // A directory whose last block links on has no end a new block could follow.
  if (directory.Blocks.empty() || disk.Sector(directory.Blocks.back())[0] != 0) {
    throw WriteError(WriteError::Kind::BrokenDirectory, "the directory's chain of blocks does not hold together");
  }
  // Names are compared byte for byte, with entries of every type and unclosed ones too.
  for (const File& existing : directory.Files) {
    if (existing.Name == file.Name)
      throw WriteError(WriteError::Kind::Exists, "a file " + Quoted(file.Name) + " is there");
  }

  // From here on changes go to `changed`, while the allocator and FreeSlot go on reading `disk`.
  Disk changed = disk;
  Allocator allocator(disk, directory);
  const int blocks = BlocksFor(static_cast<std::int64_t>(file.Bytes.size()));

  std::optional<std::pair<Block, int>> slot = FreeSlot(disk, directory);
  if (!slot) {
    const std::optional<Block> fresh = allocator.NextDirectoryBlock(directory.Blocks.back());
    if (!fresh) {
      throw WriteError(WriteError::Kind::DirectoryFull,
                       "every directory entry is taken and the directory track has no free block");
    }
    // The block is recorded twice: Take tells the allocator, which does not see the copy's BAM,
    // and SetFree marks it used in the copy.
    allocator.Take(*fresh);
    changed.SetFree(*fresh, false);
    // Only the two link bytes of the old last block change; its eight entries stay.
    Link(changed.EditSector(directory.Blocks.back()), *fresh);
    const std::span<std::uint8_t> sector = changed.EditSector(*fresh);
    std::fill(sector.begin(), sector.end(), std::uint8_t{0});
    // Track 0 ends the chain, and 0xFF says the block is in use to its last byte. WriteEntry
    // starts at byte 2, so this link survives the entry put into slot 0.
    Link(sector, {0, 0xFF});
    slot = std::pair{*fresh, 0};
  }

  if (allocator.UsableBlocks() < blocks) {
    throw WriteError(WriteError::Kind::NoRoom, Quoted(file.Name) + " takes " + std::to_string(blocks) +
                                                   " blocks, the disk has " + std::to_string(allocator.UsableBlocks()) +
                                                   " free");
  }
  std::vector<Block> chain;
  // The allocator reads the unchanged disk, where a block just picked is still free; without Take,
  // a later step round the track could pick it again and tie the chain into a loop.
  for (int n = 0; n < blocks; ++n) {
    const std::optional<Block> block = chain.empty() ? allocator.First() : allocator.Next(chain.back());
    if (!block) {
      throw WriteError(WriteError::Kind::NoRoom, Quoted(file.Name) + " takes " + std::to_string(blocks) +
                                                     " blocks, the drive finds only " + std::to_string(n));
    }
    allocator.Take(*block);
    chain.push_back(*block);
  }

  for (std::size_t n = 0; n < chain.size(); ++n) {
    const std::span<std::uint8_t> sector = changed.EditSector(chain[n]);
    // Clears old contents, so the bytes behind the file's end are 0.
    std::fill(sector.begin(), sector.end(), std::uint8_t{0});
    const std::size_t from = n * kBlockData;
    const std::size_t count = std::min<std::size_t>(kBlockData, file.Bytes.size() - std::min(from, file.Bytes.size()));
    std::copy_n(file.Bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from, file.Bytes.size())), count,
                sector.begin() + 2);
    // The last link holds the place of the last data byte. For 300 bytes the first block takes 254
    // and points to the second, which takes 46, at bytes 2 to 47, and is linked as 0, 47.
    Link(sector, n + 1 < chain.size() ? chain[n + 1] : Block{0, static_cast<int>(count) + 1});
    changed.SetFree(chain[n], false);
  }
  const std::span<std::uint8_t> block = changed.EditSector(slot->first);
  WriteEntry(block.subspan(static_cast<std::size_t>(slot->second) * kEntrySize, kEntrySize), file, chain.front(),
             blocks);
  // Nothing reaches the caller's disk before this, so new steps that can throw belong above it.
  disk = std::move(changed);
}

}  // namespace cbm
