#pragma once
// Changing the CP/M file system of a disk in memory: files put on, removed,
// renamed, given attributes, brought back, and an empty disk made.
//
// Every change is all or nothing: it is worked out on a copy of the disk,
// which takes the place of the disk only when every step has worked; a
// refusal throws WriteError and leaves the disk as it was. Only directory
// entries and data units change, through the layout's sector map, so every
// byte outside the CP/M area stays as it is.
//
// Files are written as cpmtools writes them, in the layout's parameters:
// units from the lowest free one up, each entry with the next 16 of them,
// or 8 where unit numbers take two bytes (EntryCapacity bytes,
// ExtentsPerEntry logical extents), free slots from
// the first one on; an entry's extent number (EX + 32 x S2) is that of the
// last logical extent it holds, its RC the records of that extent, and the
// last entry's byte 13 the bytes of the last record (0 for a whole one).
// A file of 0 bytes is one entry without units. The rest of a file's last
// unit is zeros.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cpm/Disk.h"
#include "cpm/Files.h"
#include "cpm/Names.h"

namespace cpm {

class WriteError : public std::runtime_error {
 public:
  enum class Kind {
    Exists,      // a file of the name is there
    ReadOnly,    // the file to be changed is read-only
    SameName,    // a file renamed to its own name
    NoRoom,      // too few free units or directory entries
    NoSuchFile,  // nothing to bring back
    NotWhole,    // what is left of a removed file cannot be brought back
    Several,     // more than one removed file of the name, and none chosen
  };
  WriteError(Kind kind, const std::string& text, std::string reason = {})
      : std::runtime_error(text), kind_(kind), reason_(reason.empty() ? text : std::move(reason)) {}
  Kind Refusal() const { return kind_; }
  // The reason alone, where the text also names the file it is about.
  const std::string& Reason() const { return reason_; }

 private:
  Kind kind_;
  std::string reason_;
};

// A file for Put to write: its name, its bytes, the attributes its
// entries are given, and where asked the update stamp it keeps on a disk
// with time-stamp entries in place of the time of the put.
struct FileToPut {
  FileName Name;
  std::vector<std::uint8_t> Bytes;
  bool ReadOnly = false;
  bool System = false;
  bool Archived = false;
  std::optional<image::Stamp> Updated = std::nullopt;
};

// Units and directory entries: what a file takes, or what a disk has free.
struct Room {
  int Units = 0;
  int Entries = 0;
};
Room RoomFor(const image::CpmParameters& p, std::int64_t size);
// The largest file the entries of the layout can record: CP/M 2.2 counts
// 512 logical extents of 16 KB (EX and four bits of S2), CP/M 3 all six
// bits of S2, 2,048 of them.
std::int64_t LargestFile(const image::CpmParameters& p);
// The data units no entry names (a file's or a damaged one), and the free
// directory slots.
Room FreeRoom(const Disk& disk);

// Whether a directory slot may take a new entry: byte 0 is 0xE5.
bool IsFreeSlot(image::DirEntryView entry);

// Puts `files` (of distinct names) onto the disk, in their order, each
// with its attributes, in one pass. A file of one of the names is refused
// (Exists) unless `replace`, which frees it first, in the same change; a
// read-only one is refused all the same (ReadOnly). NoRoom says what the
// files need and what there is. On a disk with time-stamp entries (CP/M
// 3) every entry written gets `stamp` as its create (or access) stamp and
// as its update stamp unless the file names its own (Updated), as
// cpmtools does; the label, password and time-stamp entries keep their
// slots. The disk is changed in place: every refusal comes before the
// first change, or undoes what was changed.
void Put(Disk& disk, const std::vector<FileToPut>& files, bool replace, image::Stamp stamp = {});

// Frees every entry of the files (0xE5 in byte 0; the rest of the entry
// stays, for Undelete); their units become free. A file's password entry
// (CP/M 3) is freed with it, every byte 0xE5. ReadOnly for a read-only
// one, and then none is removed.
void Remove(Disk& disk, const std::vector<const File*>& files);

// Gives the file another name, in its user area or another: Exists when
// a file of the new name is there, SameName for its own name, ReadOnly.
// The attribute bits of its entries stay; its password entry (CP/M 3)
// takes the new name too.
void Rename(Disk& disk, const File& file, const FileName& to);

struct AttributeChange {
  image::Attribute Which;
  bool On;
};
// Sets or clears attributes in every entry of the file.
void SetAttributes(Disk& disk, const File& file, const std::vector<AttributeChange>& changes);

// Sets the update stamp the disk keeps for every entry of the file to
// `stamp`; the create (or access) stamps stay. On a disk without
// time-stamp entries (or where the file's entries have none) nothing
// changes.
void SetUpdateStamp(Disk& disk, const File& file, image::Stamp stamp);

// Brings back the removed file whose entries hold the name and type of
// `name`, into user area `name.User` (a removal leaves no user number).
// Only when its entries are still whole: every extent from the first to
// the highest is there, once, each entry but the last full, each naming
// the units its records need and no others, and none of its units since
// given to another file; otherwise NotWhole says why, and NoSuchFile when
// no removed entry holds the name. Exists when a file of the name is there.
// Where several removed files of the name are left (two users' files look
// alike once removed), `entry` names the one that starts at that entry
// (RemovedFile::Entry); without it Several lists where they start. One
// whose later entries cannot be told from another's is NotWhole.
void Undelete(Disk& disk, const FileName& name, std::optional<int> entry = std::nullopt);

// What a removed file left in the directory: its entries (byte 0 0xE5,
// the rest as the file had it), read as one file of user 0 since a
// removal keeps no user number.
struct RemovedFile {
  File Remains;
  // The directory entry it starts at: that of its first extent.
  int Entry = 0;
  // Whether every unit its entries name is free still: no file has been
  // given one since, nor does a damaged entry name one.
  bool UnitsFree = false;
  // Why Undelete would not bring it back as it stands, or nothing when it
  // would.
  std::optional<std::string> WhyNot;
};
// Every removed file whose entries are left, by name and type, and of one
// name by the entry it starts at; an entry that was never used (every
// byte 0xE5) is none.
std::vector<RemovedFile> RemovedFiles(const Disk& disk);

// An empty data disk of `size` bytes (a size the layout takes): every byte
// of the CP/M area 0xE5, every other byte 0 but what the layout writes
// outside it (WriteOutside: on the C128's layouts the marks and CBM DOS
// sectors of image/C128Disk.h); no C64 boot mark.
Disk EmptyDisk(const image::DiskFormat& format, std::size_t size);

}  // namespace cpm
