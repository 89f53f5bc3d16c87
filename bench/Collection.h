#pragma once
// The images the command-line measures work on, all written by cpmtools
// (mkfs.cpm and cpmcp on flat images) and packed into image files: a
// collection of thousands of D64 images, one of D81 images, and a full
// disk. Each is made once,
// on first use, in the benchmark folder and kept for the whole run.

#include <string>
#include <vector>

#include "CpmOracle.h"
#include "TestLayouts.h"

namespace bench {

// The programs the measures run.
inline const std::string kMorvakCli = MORVAK_CLI;
inline const std::string kLsFloor = MORVAK_LS_FLOOR;
inline const std::string kPeakRss = MORVAK_PEAK_RSS;

// A folder of numbered images ("disk00001.d64" ...): a few distinct disks
// of 1 to 16 files each, of several sizes and in user areas 0 to 2,
// repeated under new names up to the largest count a measure asks for. The
// shared one holds C64 disks (D64); the D81 one C128 CP/M disks of a 1581,
// labelled and with time stamps, as mkfs.cpm makes them with the tests'
// disk definition.
class Collection {
 public:
  static constexpr int kMaxImages = 10000;
  static constexpr int kMaxD81Images = 1000;

  static const Collection& Shared();
  static const Collection& SharedD81();

  const std::string& Folder() const { return folder_.Path(); }
  // The names, relative to Folder(), of the first `count` images.
  std::vector<std::string> Names(int count) const;
  // cpmtools with its disk definition, for the peer measures.
  const testing_support::CpmOracle& Oracle() const { return oracle_; }

 private:
  Collection(const testing_support::TestLayout& layout, int count);
  std::string ImageName(int index) const;

  testing_support::CpmOracle oracle_;
  testing_support::ScratchDir folder_;
  int count_;
};

// A disk whose files fill all 134 units: 41 files of 1 to 28 units, in
// user 0, most of them ending inside a unit. Both forms of it: the D64
// file and the flat image cpmtools reads.
class FullDisk {
 public:
  static const FullDisk& Shared();

  const std::string& D64() const { return d64_; }
  const std::string& Flat() const { return flat_; }
  const testing_support::CpmOracle& Oracle() const { return oracle_; }

 private:
  FullDisk();

  testing_support::CpmOracle oracle_;
  testing_support::ScratchDir folder_;
  std::string d64_;
  std::string flat_;
};

// A folder of the benchmark's own for the files a measure writes.
const testing_support::ScratchDir& WorkFolder();

// Empties `folder` (making it where it is missing) and returns it.
const std::string& EmptyFolder(const std::string& folder);

// The bytes of a file, read whole in large pieces (the test support's
// reader goes byte by byte); throws on failure.
std::vector<std::uint8_t> ReadBytes(const std::string& path);

}  // namespace bench
