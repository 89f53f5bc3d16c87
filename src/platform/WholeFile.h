#pragma once
// Whole host files through the host-file layer: reading one, and writing
// one so that it appears complete or not at all. Every new file the
// programs write, a file the window extracts, a file `get` writes and
// every save of an image, takes its place by the one replacement here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/HostFile.h"

namespace platform {

// The steps of putting a whole new file in the place of another, beside
// the files by handle through which it is written.
class WholeFiles : public HostFiles {
 public:
  // Creates a new empty file with a unique name in `folder`, named with
  // `prefix` and six letters or digits, with the permissions a created
  // file gets.
  virtual std::string MakeUniqueFile(const std::string& folder, const std::string& prefix) = 0;
  // Before `path` is replaced by a new file renamed over it: an existing
  // regular file there must be one the user may write, as writing it in
  // place would require; one that is not gives the error a failed create
  // gives (`Cannot create "<path>": Permission denied`). Returns the
  // permission bits of an existing regular file, for its replacement to
  // keep; nothing when the name is free or is no regular file (a symbolic
  // link is replaced as it stands, never followed).
  virtual std::optional<std::uint32_t> PrepareReplace(const std::string& path) = 0;
  // Gives a file the permission bits (the 0777 part of a mode).
  virtual void SetPermissions(const std::string& path, std::uint32_t permissions) = 0;
  // Replaces `to` by `from` in one step.
  virtual void Rename(const std::string& from, const std::string& to) = 0;
  // Gives `from` the name `to` in one step, failing with EEXIST when `to`
  // exists: no file is ever replaced.
  virtual void RenameNoReplace(const std::string& from, const std::string& to) = 0;
  // Hands the names of `folder` to the device, so that a rename into it
  // outlives a crash of the system.
  virtual void SyncFolder(const std::string& folder) = 0;
  // Removes the regular files of `folder` named `prefix` and six letters
  // or digits, as MakeUniqueFile names them; a failure leaves a file as
  // it is and is not reported.
  virtual void RemoveUnique(const std::string& folder, const std::string& prefix) noexcept = 0;
};

// The bytes of `path` up to its end, but no more than `limit` + 1 of them,
// so that a caller with a size in mind sees that a file is longer without
// reading all of it. A folder fails as the system fails reading one.
std::vector<std::uint8_t> ReadFileUpTo(HostFiles& files, const std::string& path, std::size_t limit);
// The same from an open file, from its current position.
std::vector<std::uint8_t> ReadUpTo(File& file, std::size_t limit);

// The first bytes of a file and its size, for a reader that needs only the
// start of it.
struct FileStart {
  std::vector<std::uint8_t> Bytes;
  std::uint64_t Size = 0;
};

// The first `count` bytes of `path` (all of it when it is shorter) and its
// size. Where the system does not tell a size that holds the bytes read (a
// pipe, a device), the file is read on to its end as ReadFileUpTo reads it,
// and the size is the count of bytes read. A folder fails as the system
// fails reading one.
FileStart ReadFileStart(HostFiles& files, const std::string& path, std::size_t count, std::size_t limit);

// How a new file takes the place of its target; what differs between the
// programs' writers.
struct Replacement {
  // An existing target is replaced in one step; without, the call fails
  // with EEXIST and leaves it as it is.
  bool Replace = false;
  // When replacing: an existing target must be a file the user may write,
  // else the call fails before anything is made (PrepareReplace), and the
  // new file gets its permission bits.
  bool KeepPermissions = false;
  // The new file is handed to the device before its rename, and the
  // folder's names after it, so that the file outlives a crash.
  bool Durable = false;
};

// Writes the host file `path` through `write`, which is given the open
// new file: the bytes go into a new file beside `path` (its name follows
// the one rule written down in WholeFile.cpp), which takes the name `path`
// once they are all written and the file is closed. On any failure before
// the rename, `write`'s own included, the new file is removed and an old
// one is left whole; a failure of the folder's sync, after it, leaves the
// new file in place and is reported all the same.
void WriteFileAtomically(WholeFiles& files, const std::string& path, const Replacement& how,
                         const std::function<void(File&)>& write);

// Writes `bytes` as the image `path`, whole and to stay: durable, keeping
// the permission bits of the image it replaces.
void SaveFile(WholeFiles& files, const std::string& path, std::span<const std::uint8_t> bytes, bool replace);

// Removes the new files that replacements of `path` left when their
// process was killed before the rename. Only while holding the image lock
// (ImageLock::OpenForChange) on `path`: no other change of it can be under
// way then.
void RemoveLeftoversOfSave(WholeFiles& files, const std::string& path);

}  // namespace platform
