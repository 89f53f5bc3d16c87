#pragma once
// The files open through a mount (volume/MountTree.h): their handles,
// the room the ones being written will take, and how one is saved.
//
// All handles of one file share one copy of its bytes, so that a read
// through any of them gives what was written through another. While
// nobody writes it, the copy follows the file on the disk (an image
// another program changed); the handles of a file open for writing share
// the one copy that is saved, and it is shown under its name while open.
// Scratch files (volume/MountTree.h) are held here too, by user area and
// name, for as long as the mount lives.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cpm/Disk.h"
#include "cpm/Files.h"
#include "cpm/Names.h"
#include "cpm/Write.h"

namespace volume {

struct OpenFile {
  cpm::FileName Name;
  std::vector<std::uint8_t> Bytes;
  bool Writing = false;       // shown under its name while open
  bool BytesChanged = false;  // written or truncated since saved
  bool OtherChanges = false;  // attributes or stamp set since saved
  int Failed = 0;             // the error that ended its changes: nothing is saved
  bool Detached = false;      // removed or renamed over: goes nowhere
  bool ReadOnly = false;      // the attributes it is saved with
  bool System = false;
  bool Archived = false;
  std::optional<image::Stamp> Updated;  // the update stamp it is to have
  std::int64_t Modified = 0;            // nanoseconds since 1970, shown while open
  int Handles = 0;
  int Writers = 0;            // of the handles, those open for writing
  bool Created = false;       // made by this mount, not on the disk before
  bool Saved = false;         // saved at a close or sync since
  bool Scratch = false;       // a scratch file: in memory only, under ScratchName
  std::string ScratchName;

  // Whether a close or sync has something to save.
  bool HasChanges() const { return Failed == 0 && (BytesChanged || OtherChanges); }
};

class OpenFiles {
 public:
  using Writers = std::map<cpm::FileName, std::shared_ptr<OpenFile>>;
  using ScratchKey = std::pair<int, std::string>;
  using Scratches = std::map<ScratchKey, std::shared_ptr<OpenFile>>;

  // A new handle of `file`, counted among its handles (and its writers).
  std::uint64_t NewHandle(std::shared_ptr<OpenFile> file, bool writes);
  // The file of `handle`, or null.
  std::shared_ptr<OpenFile> FileOf(std::uint64_t handle) const;
  // Whether `handle` was opened for writing.
  bool WritesThrough(std::uint64_t handle) const;
  // Drops `handle`; its file, or null when there was none. `wrote` tells
  // whether the handle was one of its writers.
  std::shared_ptr<OpenFile> Close(std::uint64_t handle, bool& wrote);

  // The copy that the handles of a file nobody writes share, or null.
  std::shared_ptr<OpenFile> ReadersOf(const cpm::FileName& name) const;
  const Writers& Reading() const { return reading_; }
  void StartReading(std::shared_ptr<OpenFile> file);
  // The file `name` is no longer what its readers' copy shows: they keep
  // the bytes they hold, and the next open takes a copy of its own.
  void DropReaders(const cpm::FileName& name);
  // The readers' copy of `file`, once its last handle is closed, goes.
  void StopReading(const std::shared_ptr<OpenFile>& file);
  void RenameReaders(const cpm::FileName& from, const cpm::FileName& to);

  const Scratches& Scratch() const { return scratch_; }
  std::shared_ptr<OpenFile> ScratchOf(int user, const std::string& name) const;
  void AddScratch(std::shared_ptr<OpenFile> file);
  // The scratch file of that name goes (its handles keep their bytes).
  void RemoveScratch(int user, const std::string& name);
  // Takes the scratch file out of the table, to be a file of the disk.
  void TakeScratch(const std::shared_ptr<OpenFile>& file);

  // The files open for writing, by name.
  const Writers& Writing() const { return writing_; }
  // The file open for writing of `name`, or null.
  std::shared_ptr<OpenFile> WritingOf(const cpm::FileName& name) const;
  // `file` is written from now on, under its name.
  void StartWriting(std::shared_ptr<OpenFile> file);
  // The file open for writing under `from` takes the name `to`.
  void Rename(const cpm::FileName& from, const cpm::FileName& to);
  // The file goes nowhere any more: removed, renamed over, or closed.
  void Detach(const std::shared_ptr<OpenFile>& file);
  // A file written no more, whose readers remain: their copy is the file
  // as saved, and follows the disk from now on.
  void StopWriting(const std::shared_ptr<OpenFile>& file);

  // The units and entries the file `name` with `size` bytes takes on
  // `disk` beyond what its file there (in `files`) holds now.
  static cpm::Room ExtraRoom(const cpm::Disk& disk, const std::vector<cpm::File>& files, const cpm::FileName& name,
                             std::int64_t size);
  // The same for every file open for writing but `except`, and the units
  // of the scratch files.
  cpm::Room HeldBy(const cpm::Disk& disk, const std::vector<cpm::File>& files, const OpenFile* except) const;
  // Whether the file `name` fits with `size` bytes beside the other open files.
  bool Fits(const cpm::Disk& disk, const std::vector<cpm::File>& files, const cpm::FileName& name, std::int64_t size,
            const OpenFile* except) const;

  // The edit that saves `file` into `disk`: its bytes put (replacing the
  // file of its name) with its attributes and stamp in one pass when they
  // changed or the disk lacks it, else only its attributes and stamp set.
  static void SaveInto(cpm::Disk& disk, const OpenFile& file, image::Stamp now);
  // After a save that ended with `result` (0 or -errno): a failure ends
  // the file's changes (the program is told at this close or sync, and
  // nothing more of it is saved behind its back); a success leaves
  // nothing to save.
  static void Settle(OpenFile& file, int result);

 private:
  struct Handle {
    std::shared_ptr<OpenFile> File;
    bool Writes = false;
  };
  Writers writing_;
  Writers reading_;
  Scratches scratch_;
  std::map<std::uint64_t, Handle> handles_;
  std::uint64_t nextHandle_ = 1;
};

}  // namespace volume
