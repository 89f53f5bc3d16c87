// Arbitrary CBM DOS disks through the cbm/ layer: the header, the BAM, the
// directory and every chain, the check, and a file written. Nothing may
// crash, hang, or touch memory it does not own; every file reads exactly
// its size from blocks of its own chain, each once; findings are single
// lines; where the check finds no damage, no block is held twice and
// every held block is used in the BAM. A file written takes only blocks
// the BAM called free and no chain held, reads back exactly, leaves every
// other file of a disk without damage as it was and the disk without
// damage; a refused write changes no byte. The names made for CP/M are
// names CP/M takes, and text conversion ends in whole records.
//
// Input: see CbmInput.h.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CbmInput.h"
#include "FuzzHost.h"
#include "cbm/Disk.h"
#include "cbm/Files.h"
#include "cbm/Write.h"
#include "cpm/Names.h"
#include "exchange/Names.h"
#include "exchange/Text.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string BlockText(cbm::Block block) { return std::to_string(block.Track) + "/" + std::to_string(block.Sector); }

void CheckFiles(const cbm::Disk& disk, const cbm::Directory& directory) {
  for (const cbm::Block& block : directory.Blocks) FUZZ_CHECK(disk.Holds(block), BlockText(block));
  for (const cbm::File& file : directory.Files) {
    const std::set<cbm::Block> chain(file.Chain.begin(), file.Chain.end());
    FUZZ_CHECK(chain.size() == file.Chain.size(), file.Name + " holds a block twice");
    for (const cbm::Block& block : file.Chain) FUZZ_CHECK(disk.Holds(block), BlockText(block));
    FUZZ_CHECK(file.Size >= 0 && file.Size <= std::int64_t{cbm::kBlockData} * static_cast<std::int64_t>(chain.size()),
               std::to_string(file.Size));
    const Bytes bytes = cbm::ReadFile(disk, file);
    FUZZ_CHECK(static_cast<std::int64_t>(bytes.size()) == file.Size, file.Name);
    const std::string cpmName = exchange::CpmNameFor(file.Name, file.TypeCode);
    FUZZ_CHECK(!cpm::NameProblem(cpmName), cpmName);
    FUZZ_CHECK(!cbm::NameProblem(exchange::CbmNameFor(cpmName)), cpmName);
    const exchange::Converted text = exchange::PetsciiToCpmText(bytes, cbm::Charset::UpperLower);
    FUZZ_CHECK(text.Bytes.size() % exchange::kCpmRecord == 0 && text.Missing.Count <= bytes.size(), file.Name);
    const exchange::Converted back = exchange::CpmTextToPetscii(text.Bytes, cbm::Charset::UpperGraphics);
    FUZZ_CHECK(back.Bytes.size() == bytes.size(), file.Name + " changes its length across and back");
  }
}

void CheckFindings(const cbm::Disk& disk, const cbm::Directory& directory, const std::vector<cbm::Finding>& findings) {
  for (const cbm::Finding& finding : findings) {
    FUZZ_CHECK(!finding.Text.empty() && finding.Text.find('\n') == std::string::npos, finding.Text);
  }
  if (cbm::AnyDamage(findings)) return;
  std::set<cbm::Block> held;
  const auto hold = [&](const std::vector<cbm::Block>& blocks) {
    for (const cbm::Block& block : blocks) {
      FUZZ_CHECK(held.insert(block).second, "a clean check with " + BlockText(block) + " held twice");
      if (block.Track <= disk.MapTracks())
        FUZZ_CHECK(!disk.IsFree(block), "a clean check with " + BlockText(block) + " free");
    }
  };
  hold(cbm::SystemBlocks(disk));
  hold(directory.Blocks);
  for (const cbm::File& file : directory.Files) {
    hold(file.Chain);
    hold(file.SideSectors);
  }
}

void CheckWrite(const cbm::Disk& disk, const cbm::Directory& directory, bool clean, std::uint8_t blocks) {
  const Bytes bytes = [blocks] {
    Bytes made(static_cast<std::size_t>(blocks) * 254 - blocks % 3);
    for (std::size_t i = 0; i < made.size(); ++i) made[i] = static_cast<std::uint8_t>(i * 13 + blocks);
    return made;
  }();
  const std::string name = "ZZFUZZ";
  cbm::Disk changed = disk;
  try {
    cbm::Write(changed, {name, cbm::FileType::Seq, bytes});
  } catch (const cbm::WriteError& error) {
    FUZZ_CHECK(std::equal(changed.Bytes().begin(), changed.Bytes().end(), disk.Bytes().begin()),
               std::string("a refused write changed the disk: ") + error.what());
    return;
  }
  const std::vector<cbm::Block> system = cbm::SystemBlocks(disk);
  std::set<cbm::Block> held(system.begin(), system.end());
  held.insert(directory.Blocks.begin(), directory.Blocks.end());
  for (const cbm::File& file : directory.Files) {
    held.insert(file.Chain.begin(), file.Chain.end());
    held.insert(file.SideSectors.begin(), file.SideSectors.end());
  }
  const cbm::Directory after = cbm::ReadDirectory(changed);
  const cbm::File* written = nullptr;
  for (const cbm::File& file : after.Files) {
    if (file.Name == name) written = &file;
  }
  FUZZ_CHECK(written != nullptr, "the file written is not there");
  for (const cbm::Block& block : written->Chain) {
    FUZZ_CHECK(block.Track <= disk.MapTracks() && disk.IsFree(block) && held.count(block) == 0,
               "the write took " + BlockText(block));
  }
  FUZZ_CHECK(cbm::ReadFile(changed, *written) == bytes, "the file written reads back otherwise");
  if (!clean) return;
  std::map<int, Bytes> before;
  for (const cbm::File& file : directory.Files) before[file.Slot] = cbm::ReadFile(disk, file);
  for (const cbm::File& file : after.Files) {
    if (&file == written) continue;
    FUZZ_CHECK(before.count(file.Slot) != 0 && before[file.Slot] == cbm::ReadFile(changed, file),
               file.Name + " changed by the write");
  }
  FUZZ_CHECK(!cbm::AnyDamage(cbm::Check(changed, after)), "the write damaged a disk without damage");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Bytes image = fuzzing::CbmImageOf(data, size);
  if (!cbm::Disk::AcceptsSize(image.size())) {
    try {
      cbm::Disk::Load(image);
      FUZZ_CHECK(false, "an image of " + std::to_string(image.size()) + " bytes loaded");
    } catch (const cbm::ImageError&) {
    }
    return 0;
  }
  const cbm::Disk disk = cbm::Disk::Load(image);
  (void)disk.ReadHeader();
  FUZZ_CHECK(disk.BlocksFree() >= 0, std::to_string(disk.BlocksFree()));
  const cbm::Directory directory = cbm::ReadDirectory(disk);
  CheckFiles(disk, directory);
  const std::vector<cbm::Finding> findings = cbm::Check(disk, directory);
  CheckFindings(disk, directory, findings);
  CheckWrite(disk, directory, !cbm::AnyDamage(findings), size > 1 ? data[1] : 0);
  return 0;
}
