#pragma once
// The files open through a mount (volume/MountTree.h): their handles,
// the room the ones being written will take, and how one is saved.
//
// Read-only handles of a file nobody writes share a copy of its bytes
// taken at their open; the handles of a file open for writing share the
// one copy that is saved, and it is shown under its name while open.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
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

  // Whether a close or sync has something to save.
  bool HasChanges() const { return Failed == 0 && (BytesChanged || OtherChanges); }
};

class OpenFiles {
 public:
  using Writers = std::map<cpm::FileName, std::shared_ptr<OpenFile>>;

  // A new handle of `file`, counted among its handles.
  std::uint64_t NewHandle(std::shared_ptr<OpenFile> file);
  // The file of `handle`, or null.
  std::shared_ptr<OpenFile> FileOf(std::uint64_t handle) const;
  // Drops `handle`; its file, or null when there was none.
  std::shared_ptr<OpenFile> Close(std::uint64_t handle);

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

  // The units and entries the file `name` with `size` bytes takes on
  // `disk` beyond what its file there (in `files`) holds now.
  static cpm::Room ExtraRoom(const cpm::Disk& disk, const std::vector<cpm::File>& files, const cpm::FileName& name,
                             std::int64_t size);
  // The same for every file open for writing but `except`.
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
  Writers writing_;
  std::map<std::uint64_t, std::shared_ptr<OpenFile>> handles_;
  std::uint64_t nextHandle_ = 1;
};

}  // namespace volume
