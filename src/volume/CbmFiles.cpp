/*
 * Works on parsed directory entries and keeps no state between calls. Matching and host naming
 * both start from cbm::ShownName, but only naming replaces characters, so a pattern is tested
 * against the listed name, not the host name. The trouble report runs no check itself: it filters
 * the findings passed in, which must come from the same disk as the file.
 */
#include "volume/CbmFiles.h"

#include <cctype>
#include <optional>
#include <set>
#include <span>

#include "cbm/Petscii.h"
#include "text/Text.h"

namespace volume {

namespace {

std::string Upper(std::string text) {
  // std::toupper is undefined for negative values, which a plain char above 0x7F can be.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string HostStem(const cbm::File& file) {
  std::string stem = cbm::ShownName(file.Name);
  for (char& c : stem) {
    if (c == '/' || c == '?') c = '_';
  }
  return stem.empty() ? "_" : stem;
}

}  // namespace

bool CbmPatternMatches(std::string_view pattern, const cbm::File& file) {
  const std::string glob = Upper(std::string(pattern));
  const std::string shown = Upper(cbm::ShownName(file.Name));
  return text::GlobMatches(glob, shown) || text::GlobMatches(glob, shown + "." + std::string(file.Type()));
}

std::vector<std::string> CbmHostNames(const std::vector<const cbm::File*>& files) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const cbm::File* file : files) {
    const std::string stem = HostStem(*file);
    std::string type(1, '.');
    type += file->Type();
    std::string name = stem + type;
    // Names already given out count too: SEQ files A, A_2, A become A.SEQ, A_2.SEQ, A_3.SEQ.
    for (int n = 2; taken.contains(name); ++n) name = stem + "_" + std::to_string(n) + type;
    taken.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> CbmTroubleOf(const cbm::Disk& disk, const std::vector<cbm::Finding>& findings,
                                      const cbm::File& file) {
  using Kind = cbm::Finding::Kind;
  std::vector<std::string> trouble;
  // Where the chain was cut off: the last block it reached, and the block
  // that one links to (the first block where it reached none).
  std::optional<cbm::Block> last;
  cbm::Block next = file.First;
  if (!file.Chain.empty()) {
    last = file.Chain.back();
    const std::span<const std::uint8_t> sector = disk.Sector(*last);
    // The first two bytes link to the next block; track 0 ends the chain, which rules out a cut.
    next = {sector[0], sector[1]};
  }
  const bool ended = next.Track == 0;
  const std::set<cbm::Block> chain(file.Chain.begin(), file.Chain.end());
  for (const cbm::Finding& finding : findings) {
    if (finding.Blocks.empty()) continue;
    const bool cutHere = !ended && ((finding.What == Kind::BlockOutsideDisk && finding.Blocks.front() == next) ||
                                    (finding.What == Kind::ChainLoop && last && finding.Blocks.front() == *last));
    // Tested even for a chain that ended, since a complete chain can still share a block.
    const bool shared = finding.What == Kind::BlockClaimedTwice && chain.contains(finding.Blocks.front());
    if (cutHere || shared) trouble.push_back(finding.Text);
  }
  return trouble;
}

}  // namespace volume
