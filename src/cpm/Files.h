#pragma once
// The files of a CP/M disk, as CP/M 2.2 and cpmtools read them.
//
// A file is every directory entry of one user area with the same name and
// type (FileName). An entry's extent number counts logical extents of 16 KB;
// an entry holds ExtentsPerEntry of them (its 16 or 8 unit numbers) and its
// extent number is that of the last one it holds, so the entry for file
// bytes from k x 16 KB x ExtentsPerEntry on is the one whose extent number
// divided by ExtentsPerEntry is k. The file's length comes from its
// highest extent, the way cpmtools computes it: extent number x 128 + that
// entry's RC records of 128 bytes, the last record cut to byte 13's count
// when that is not 0.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "cpm/Disk.h"
#include "cpm/Names.h"

namespace cpm {

inline constexpr int kRecordSize = 128;
inline constexpr int kRecordsPerExtent = 128;
inline constexpr std::int64_t kLogicalExtentSize = std::int64_t{kRecordSize} * kRecordsPerExtent;  // 16 KB

struct File {
  FileName Name;
  // Its directory entries, by extent number (directory order where two
  // entries have the same number).
  std::vector<int> Slots;
  // The highest extent's number x 128 + its RC.
  int Records = 0;
  std::int64_t Size = 0;
  // Bit 7 of the type bytes of its lowest extent, as cpmtools shows them.
  bool ReadOnly = false;
  bool System = false;
  bool Archived = false;
  // The unit numbers of its entries in the same order, 0 left out.
  std::vector<int> Units;
  // The time stamps of its lowest extent, as cpmtools reads them, where
  // the disk keeps them (CP/M 3).
  std::optional<image::Stamp> FirstStamp;  // create, or access where the label says so
  std::optional<image::Stamp> UpdateStamp;
};

// Whether a directory slot holds an extent of a file: user 0 to 15. Every
// other slot is free (0xE5) or no part of any file; the units a file
// entry names are the only units in use.
bool IsFileEntry(image::DirEntryView entry);

// The bytes one entry's unit numbers cover: ExtentsPerEntry logical
// extents, the file's bytes from k x EntryCapacity on lying in the entry
// whose extent number divided by ExtentsPerEntry is k.
std::int64_t EntryCapacity(const image::CpmParameters& p);

// The files of every user area, ordered by user, then name and type.
std::vector<File> Files(const Disk& disk);

// The file of `files` named `name` (user, name and type exactly, as CP/M
// compares them), or null.
const File* FindFile(const std::vector<File>& files, const FileName& name);

// The entries in `slots` read as one file named `name`, as Files reads the
// entries of one name: for what a removed file left in the directory.
File FileOfEntries(const Disk& disk, const FileName& name, const std::vector<int>& slots);

// Which units are in use, by unit number, 0 to UnitCount - 1: the
// directory's and every data unit a file entry names.
std::vector<bool> UnitsInUse(const Disk& disk);

// Data units that the files' entries name (each counted once) and those
// that none names; together they are the disk's data units.
struct UnitUsage {
  int Used = 0;
  int Free = 0;
};
UnitUsage CountUnits(const Disk& disk);

// Receives a file's bytes piece by piece, in order.
using ByteSink = std::function<void(std::span<const std::uint8_t>)>;

// Hands the `file.Size` bytes of the file to `sink`, as cpmtools reads
// them: data beyond the units an entry names (a missing extent, a 0 unit
// number) reads as zeros. A unit number outside the data area reads as
// zeros too; those units are returned, each once, so that the caller can
// say that the bytes are not the file's.
std::vector<int> ReadFile(const Disk& disk, const File& file, const ByteSink& sink);

// Receives the length of a stretch of a file that no unit holds (an
// extent that is not there, a unit number 0), which reads as zeros.
using HoleSink = std::function<void(std::int64_t length)>;
// As ReadFile, but hands those stretches to `holes` in place of zeros, so
// that a file whose entries claim far more than the image holds costs a
// host that can leave holes no more than the image holds.
std::vector<int> ReadFile(const Disk& disk, const File& file, const ByteSink& sink, const HoleSink& holes);

}  // namespace cpm
