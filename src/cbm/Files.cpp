/*
 * Reads the directory and the files' block chains of a disk, and checks them against each other
 * and against the BAM. Follow walks a chain and is shared by the directory, file data and side
 * sectors; damage on the way becomes a finding and the part reached so far is kept, so reading
 * goes on with the next entry. ReadDirectory gathers files and findings, ReadFile turns a file's
 * chain into bytes, and Check adds to the directory's findings those that need the whole disk:
 * blocks with several owners and a BAM that disagrees with the blocks in use.
 */
#include "cbm/Files.h"

#include <algorithm>
#include <map>
#include <set>

#include "cbm/Petscii.h"

namespace cbm {

namespace {

// Parts of an entry's type byte: two flags and, in the low three bits, the file type. A closed,
// unlocked PRG file has 0x82.
constexpr std::uint8_t kClosed = 0x80;
constexpr std::uint8_t kLocked = 0x40;
constexpr std::uint8_t kTypeBits = 0x07;
// A 1581's REL file starts its side sectors with a super side sector,
// marked so in byte 2.
constexpr std::uint8_t kSuperSideSector = 0xFE;

std::string BlockText(Block block) { return std::to_string(block.Track) + "/" + std::to_string(block.Sector); }

std::string BlocksText(const std::vector<Block>& blocks) {
  std::string text;
  for (const Block& block : blocks) {
    if (!text.empty()) text += ", ";
    text += BlockText(block);
  }
  return text;
}

// A chain as far as it holds together, and what ended it otherwise.
struct Chain {
  std::vector<Block> Blocks;
  // The bytes of the last block: from its byte 1 where the chain ends
  // there, all it holds where the chain breaks off after it.
  int LastBytes = kBlockData;
};

// Follows a chain from `first`, `owner` naming it in findings ("the
// directory", "file \"NAME\""). A first block of track 0 is an empty chain.
Chain Follow(const Disk& disk, Block first, const std::string& owner, std::vector<Finding>& findings) {
  Chain chain;
  if (first.Track == 0) return chain;
  // Each block may be entered once. This is what ends the walk on a chain that links back into
  // itself.
  std::set<Block> seen;
  Block at = first;
  Block from{};
  for (;;) {
    // Must come before Sector, which throws for a block the disk does not have; here the bad link
    // becomes a finding and the blocks before it are kept.
    if (!disk.Holds(at)) {
      const std::string where = chain.Blocks.empty() ? "starts at" : "links from " + BlockText(from) + " to";
      findings.push_back({Finding::Kind::BlockOutsideDisk,
                          {at},
                          owner + " " + where + " block " + BlockText(at) + ", which the disk does not have"});
      return chain;
    }
    if (!seen.insert(at).second) {
      findings.push_back({Finding::Kind::ChainLoop,
                          {from, at},
                          owner + " links from " + BlockText(from) + " back to its own block " + BlockText(at)});
      return chain;
    }
    chain.Blocks.push_back(at);
    const std::span<const std::uint8_t> sector = disk.Sector(at);
    // A link track of 0 marks the last block, and the second byte is then the position of its last
    // used byte. Data starts at byte 2, so a value of 11 means bytes 2 to 11, which is 10 bytes:
    // one less than the value.
    if (sector[0] == 0) {
      chain.LastBytes = sector[1] == 0 ? 0 : sector[1] - 1;
      if (sector[1] == 0) {
        findings.push_back({Finding::Kind::LastBlockEmpty,
                            {at},
                            owner + " ends in block " + BlockText(at) + " with a byte count of 0",
                            false});
      }
      return chain;
    }
    from = at;
    at = {sector[0], sector[1]};
  }
}

std::string FileOwner(const File& file) {
  return "file \"" + ShownName(file.Name) + "\" (" + std::string(file.Type()) + ")";
}

// The side sectors of a REL file: a 1581's super side sector, then the
// chain of side sectors it or the entry points to.
std::vector<Block> SideSectors(const Disk& disk, Block first, const std::string& owner,
                               std::vector<Finding>& findings) {
  std::vector<Block> blocks;
  if (first.Track == 0) return blocks;
  // Holds is asked before Sector so that a bad pointer does not throw; Follow then reports it. The
  // super side sector is listed itself, and its first two bytes lead to the chain of side sectors.
  if (&disk.Drive() == &Drive1581() && disk.Holds(first) && disk.Sector(first)[2] == kSuperSideSector) {
    blocks.push_back(first);
    const std::span<const std::uint8_t> super = disk.Sector(first);
    first = {super[0], super[1]};
  }
  const Chain chain = Follow(disk, first, owner + "'s side sectors", findings);
  blocks.insert(blocks.end(), chain.Blocks.begin(), chain.Blocks.end());
  return blocks;
}

File ReadEntry(const Disk& disk, std::span<const std::uint8_t> entry, int slot, Block where,
               std::vector<Finding>& findings) {
  File file;
  file.Slot = slot;
  file.EntryBlock = where;
  const std::uint8_t type = entry[2];
  file.TypeCode = type & kTypeBits;
  file.Closed = (type & kClosed) != 0;
  file.Locked = (type & kLocked) != 0;
  // The entry's fields lie at fixed places: first block at 3 and 4, name from 5, a REL file's side
  // sectors at 21 and 22 and record length at 23, block count at 30 and 31 with the low byte
  // first.
  file.First = {entry[3], entry[4]};
  for (int i = 0; i < kNameLength && entry[5 + i] != kPadding; ++i) file.Name += static_cast<char>(entry[5 + i]);
  file.Blocks = entry[30] | entry[31] << 8;
  // Built only after the name has been read, since the findings below name the file by it.
  const std::string owner = FileOwner(file);
  if (!file.Closed) {
    findings.push_back({Finding::Kind::FileNotClosed, {file.First}, owner + " was never closed", false});
  }
  const Chain chain = Follow(disk, file.First, owner, findings);
  file.Chain = chain.Blocks;
  if (!chain.Blocks.empty()) {
    // The size comes from the chain walked, not from the block count in the entry, so the two can
    // differ. With 254 data bytes a block, three blocks whose last holds 10 bytes give 2 * 254 +
    // 10 = 518.
    file.Size = std::int64_t{kBlockData} * static_cast<std::int64_t>(chain.Blocks.size() - 1) + chain.LastBytes;
  }
  if (file.TypeCode == static_cast<std::uint8_t>(FileType::Rel)) {
    file.RecordLength = entry[23];
    file.SideSectors = SideSectors(disk, {entry[21], entry[22]}, owner, findings);
  }
  return file;
}

// The first claimant stays in `owners`; a later one puts both names into `twice`. For a block
// claimed by A, B and C the set ends up with all three, because A is still found as the owner when
// C comes.
void Claim(std::map<Block, std::string>& owners, const std::vector<Block>& blocks, const std::string& owner,
           std::map<Block, std::set<std::string>>& twice) {
  for (const Block& block : blocks) {
    const auto [at, fresh] = owners.emplace(block, owner);
    if (!fresh) {
      twice[block].insert(at->second);
      twice[block].insert(owner);
    }
  }
}

std::string SectorsText(const std::vector<Block>& blocks) {
  std::string text = blocks.size() == 1 ? "sector " : "sectors ";
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(blocks[i].Sector);
  }
  return text;
}

}  // namespace

std::string_view TypeName(std::uint8_t typeCode) {
  static constexpr std::string_view kNames[] = {"DEL", "SEQ", "PRG", "USR", "REL"};
  // The type field has three bits, so codes 5 to 7 can occur and need the fallback.
  return typeCode < std::size(kNames) ? kNames[typeCode] : "???";
}

bool AnyDamage(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.Damage; });
}

// Only the blocks that hold the header and BAM. The rest of track 53 is not listed here; Check
// makes its own exception for it.
std::vector<Block> SystemBlocks(const Disk& disk) {
  const int track = disk.Drive().DirectoryTrack;
  if (&disk.Drive() == &Drive1581()) return {{track, 0}, {track, 1}, {track, 2}};
  if (disk.DoubleSided()) return {{track, 0}, {53, 0}};
  return {{track, 0}};
}

Directory ReadDirectory(const Disk& disk) {
  Directory directory;
  const Chain chain = Follow(disk, {disk.Drive().DirectoryTrack, disk.Drive().FirstDirectorySector}, "the directory",
                             directory.Findings);
  directory.Blocks = chain.Blocks;
  int slot = 0;
  for (const Block& block : chain.Blocks) {
    const std::span<const std::uint8_t> sector = disk.Sector(block);
    // The slot advances with the loop, so skipped entries are counted too and a file's slot stays
    // its position in the directory.
    for (int i = 0; i < kEntriesPerBlock; ++i, ++slot) {
      const std::span<const std::uint8_t> entry = sector.subspan(static_cast<std::size_t>(i) * kEntrySize, kEntrySize);
      if (entry[2] == 0) continue;
      directory.Files.push_back(ReadEntry(disk, entry, slot, block, directory.Findings));
    }
  }
  return directory;
}

// Chain and Size must belong together, as ReadDirectory sets them for this disk. A chain that
// broke off gives the bytes up to the break.
std::vector<std::uint8_t> ReadFile(const Disk& disk, const File& file) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(file.Size));
  for (std::size_t i = 0; i < file.Chain.size(); ++i) {
    const std::span<const std::uint8_t> sector = disk.Sector(file.Chain[i]);
    const bool last = i + 1 == file.Chain.size();
    // What the full blocks before it leave of the size: for 518 bytes in three blocks, 518 - 2 *
    // 254 = 10. The two link bytes at the front of each sector are left out.
    const std::size_t count =
        last ? static_cast<std::size_t>(file.Size - std::int64_t{kBlockData} * static_cast<std::int64_t>(i))
             : std::size_t{kBlockData};
    bytes.insert(bytes.end(), sector.begin() + 2, sector.begin() + 2 + static_cast<std::ptrdiff_t>(count));
  }
  return bytes;
}

std::vector<Finding> Check(const Disk& disk) { return Check(disk, ReadDirectory(disk)); }

std::vector<Finding> Check(const Disk& disk, const Directory& directory) {
  std::vector<Finding> findings = directory.Findings;

  std::map<Block, std::string> owners;
  std::map<Block, std::set<std::string>> twice;
  // All claims are made before the BAM is compared, since a block missing from `owners` counts
  // there as unused.
  Claim(owners, SystemBlocks(disk), "the header and BAM", twice);
  Claim(owners, directory.Blocks, "the directory", twice);
  for (const File& file : directory.Files) {
    Claim(owners, file.Chain, FileOwner(file), twice);
    Claim(owners, file.SideSectors, FileOwner(file) + "'s side sectors", twice);
  }
  for (const auto& [block, names] : twice) {
    std::vector<std::string> list(names.begin(), names.end());
    std::string text = "block " + BlockText(block) + " is held by ";
    for (std::size_t i = 0; i < list.size(); ++i)
      text += (i == 0 ? "" : i + 1 == list.size() ? " and " : ", ") + list[i];
    findings.push_back({Finding::Kind::BlockClaimedTwice, {block}, text});
  }

  // Only tracks the BAM covers can be compared; on a 40-track D64, tracks 36 to 40 are left out.
  for (int track = 1; track <= disk.MapTracks(); ++track) {
    const std::string where = "track " + std::to_string(track) + ": ";
    if (disk.FreeCount(track) != disk.FreeBits(track)) {
      findings.push_back({Finding::Kind::FreeCountWrong,
                          {{track, 0}},
                          where + "the BAM counts " + std::to_string(disk.FreeCount(track)) +
                              " blocks free, its bits " + std::to_string(disk.FreeBits(track))});
    }
    // The second map's track on a double-sided 1571 is the DOS's whole:
    // the drive keeps all of it used, which is no loss.
    const bool secondMapTrack = disk.DoubleSided() && track == 53;
    std::vector<Block> givenAway;
    std::vector<Block> kept;
    for (int sector = 0; sector < disk.SectorsOn(track); ++sector) {
      const Block block{track, sector};
      const bool used = owners.count(block) != 0;
      if (used && disk.IsFree(block)) givenAway.push_back(block);
      if (!used && !disk.IsFree(block) && !secondMapTrack) kept.push_back(block);
    }
    // These are blocks the DOS could hand to a new file while they still hold data. The text names
    // the owner of the first one only; the finding carries them all.
    if (!givenAway.empty()) {
      findings.push_back({Finding::Kind::UsedBlockMarkedFree, givenAway,
                          where + SectorsText(givenAway) + " in use (" + BlocksText({givenAway.front()}) + ": " +
                              owners[givenAway.front()] + "), but the BAM calls them free"});
    }
    if (!kept.empty()) {
      findings.push_back({Finding::Kind::UnusedBlockMarkedUsed, kept,
                          where + SectorsText(kept) + " in no file, but the BAM calls them used", false});
    }
  }
  return findings;
}

}  // namespace cbm
